// The JSON answers of the game file commands: the three summaries (optional texts always
// present, as null when absent), the blueprint import result, the stored forms written
// compactly, and the options record of the session game profile import. Desktop answers are
// compact JSON text in the order given here; companion answers are JSON value trees, whose
// objects hold their keys in ascending order.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "profiles/game/exchange.hpp"
#include "profiles/game/store.hpp"

namespace profiles::game {

const codec::Record<GameDefinitionSummary>& codec_describe(const GameDefinitionSummary*);
const codec::Record<MappingProfileSummary>& codec_describe(const MappingProfileSummary*);
const codec::Record<GameProfileSummary>& codec_describe(const GameProfileSummary*);

// Options of the session game profile import; snake_case keys only, others skipped.
struct GameProfileImportArgument {
  bool import_control_profile = true;
  bool import_mapping_profile = true;
  std::optional<common::Uuid> target_profile_id;
  bool clear_unsupported_endpoints = false;
  friend bool operator==(const GameProfileImportArgument&,
                         const GameProfileImportArgument&) = default;
};
const codec::Record<GameProfileImportArgument>& codec_describe(const GameProfileImportArgument*);

// The failure text of an answer whose file path is not UTF-8.
inline constexpr const char* kInvalidPathText = "path contains invalid UTF-8 characters";

// Compact answers. The summary forms fail with kInvalidPathText for a file path that is not
// UTF-8; a lookup that found nothing answers "null".
common::Result<std::string, std::string> answer_text(
    const std::vector<GameDefinitionSummary>& list);
common::Result<std::string, std::string> answer_text(
    const std::vector<MappingProfileSummary>& list);
common::Result<std::string, std::string> answer_text(const MappingProfileSummary& summary);
common::Result<std::string, std::string> answer_text(const GameProfileSummary& summary);
std::string answer_text(const std::optional<GameDefinition>& definition);
std::string answer_text(const std::optional<MappingProfile>& profile);
std::string answer_text(const BlueprintImportResult& result);

// Companion answers, as value trees.
nlohmann::json companion_answer(const std::optional<GameDefinition>& definition);
nlohmann::json companion_answer(const std::optional<MappingProfile>& profile);
common::Result<nlohmann::json, std::string> companion_answer(
    const std::vector<MappingProfileSummary>& list);

}  // namespace profiles::game
