// The three kinds of game file: game definitions (a game and its catalog of actions), mapping
// profiles (the keys of a game's actions) and game profiles (a definition, a controller profile
// and a mapping profile tied together). Each is one pretty-printed JSON object; readers take
// members in any order, skip unknown ones, refuse a repeated or missing required member and
// take null as absent for optional members.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "profiles/game_file_json.hpp"
#include "profiles/profile_error.hpp"

namespace profiles::game {

// The one schema version of every game file and export document.
inline constexpr std::uint32_t kGameFileSchemaVersion = 1;

struct GameDefinition {
  std::uint32_t schema_version = kGameFileSchemaVersion;
  std::string id;
  std::string name;
  std::optional<std::string> description;
  GameFileWindowMatchRule default_window_match;
  GameFileCapabilities capabilities;
  DashboardProvider dashboard_provider = DashboardProvider::ControlMonitor;
  OutputBackend output_backend = OutputBackend::SendInput;
  std::vector<GameAction> action_catalog;
  ProfileSource source = ProfileSource::User;
  std::optional<StockMetadata> stock;
  friend bool operator==(const GameDefinition&, const GameDefinition&) = default;
};
const codec::Record<GameDefinition>& codec_describe(const GameDefinition*);

// A game profile file: a game definition with a controller and a mapping profile. Named apart
// from a game session's profile; reading errors still call it "GameProfile".
struct GameFileProfile {
  std::uint32_t schema_version = kGameFileSchemaVersion;
  common::Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::string game_definition_id;
  common::Uuid controller_profile_id;
  common::Uuid mapping_profile_id;
  GameFileWindowMatchRule window_match;
  GameFileCapabilities capabilities;
  DashboardProvider dashboard_provider = DashboardProvider::ControlMonitor;
  OutputBackend output_backend = OutputBackend::SendInput;
  ProfileSource source = ProfileSource::User;
  std::optional<StockMetadata> stock;
  friend bool operator==(const GameFileProfile&, const GameFileProfile&) = default;
};
const codec::Record<GameFileProfile>& codec_describe(const GameFileProfile*);

struct MappingProfile {
  std::uint32_t schema_version = kGameFileSchemaVersion;
  common::Uuid id;
  std::string name;
  std::string game_definition_id;
  KeyboardPreset keyboard_preset = KeyboardPreset::Custom;
  std::vector<MappingSection> sections;
  ProfileSource source = ProfileSource::User;
  std::optional<StockMetadata> stock;
  friend bool operator==(const MappingProfile&, const MappingProfile&) = default;
};
const codec::Record<MappingProfile>& codec_describe(const MappingProfile*);

// The stored text of a record: two spaces per level, no final line break.
template <class T>
std::string game_file_text(const T& record) {
  return codec::to_json_text(record, codec::JsonLayout::Indented);
}

// Times of the answers and export documents: RFC 3339 in UTC with "Z", a fraction of 3, 6 or
// 9 digits only when the sub-second part is not zero; read with any offset.
codec::Status decode_game_time(const codec::Value& v, codec::Ctx& ctx, common::UtcTime& out);
void encode_game_time(codec::Sink& s, const common::UtcTime& t);

// One record from a whole JSON text; the codec's message ends with the line and column.
common::Result<GameDefinition, codec::Error> read_game_definition(std::string_view text);
common::Result<GameFileProfile, codec::Error> read_game_profile(std::string_view text);
common::Result<MappingProfile, codec::Error> read_mapping_profile(std::string_view text);

// One stored file, not validated: Io {path}, or SchemaValidation("<path>: <reader message>").
common::Result<GameDefinition, ProfileError> read_game_definition_file(
    const std::filesystem::path& path);
common::Result<GameFileProfile, ProfileError> read_game_profile_file(
    const std::filesystem::path& path);
common::Result<MappingProfile, ProfileError> read_mapping_profile_file(
    const std::filesystem::path& path);

// Content checks; the first rule that fails gives SchemaValidation with its fixed message.
common::Result<void, ProfileError> validate_game_definition(const GameDefinition& definition);
common::Result<void, ProfileError> validate_game_profile(const GameFileProfile& profile);
common::Result<void, ProfileError> validate_mapping_profile(const MappingProfile& profile);

// The file-name stem of an imported file: ASCII letters lower-cased, digits and "-" kept,
// everything else a separator "_" (never leading, trailing or doubled); "profile" when empty.
std::string slugify(std::string_view text);

// A UUID in the hyphenated or the 32-digit form (and the braced and URN forms);
// SchemaValidation with the parser's reason otherwise.
common::Result<common::Uuid, ProfileError> parse_uuid(std::string_view text);

}  // namespace profiles::game
