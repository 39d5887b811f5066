// The JSON forms of sessions and session game profiles: the text form for command results,
// the session status and engine events (members in declared order), the tree form for
// companion replies (members sorted by key, single-precision numbers widened); and the readers
// of the record arguments of the session commands.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "game_sessions/records.hpp"

namespace game_sessions {

// Writing fails only for a file_path that is not UTF-8: "path contains invalid UTF-8
// characters".
inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

common::Result<std::string, std::string> to_json_text(const GameSessionSummary& summary);
common::Result<std::string, std::string> to_json_text(const std::vector<GameSessionSummary>& list);
common::Result<std::string, std::string> to_json_text(const GameProfileSummary& summary);
common::Result<std::string, std::string> to_json_text(const std::vector<GameProfileSummary>& list);

common::Result<nlohmann::json, std::string> to_json_tree(const GameSessionSummary& summary);
common::Result<nlohmann::json, std::string> to_json_tree(
    const std::vector<GameSessionSummary>& list);
common::Result<nlohmann::json, std::string> to_json_tree(const GameProfileSummary& summary);
common::Result<nlohmann::json, std::string> to_json_tree(
    const std::vector<GameProfileSummary>& list);

// library.json: pretty-printed, two spaces a level, no final line break.
common::Result<std::string, std::string> library_json_text(const GameSessionLibrary& library);

// {"game_kind_mismatch":{"file_kind":"tsw6","session_kind":"run8"}}
std::string import_issue_json_text(const GameProfileImportIssue& issue);

// Command arguments, each read from its own JSON value; the failure is the reader's message.
// Null gives no rule.
common::Result<std::optional<WindowMatchRule>, std::string> read_window_match_argument(
    const nlohmann::json& value);
common::Result<GameSessionPatch, std::string> read_session_patch_argument(
    const nlohmann::json& value);
common::Result<GameProfile, std::string> read_game_profile_argument(const nlohmann::json& value);

}  // namespace game_sessions
