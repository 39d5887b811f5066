// Pieces shared by the game files (game profiles, game definitions, mapping profiles and their
// export documents): their enumerations and small records with their JSON forms, the reader of
// one game file, file modification times, and the two lookups in the embedded control catalog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "common/atomic_file.hpp"
#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "profiles/profile_error.hpp"

namespace profiles::game {

enum class ProfileSource : std::uint8_t { Stock, User, Imported };
enum class DashboardProvider : std::uint8_t {
  TswDmi,
  ControlMonitor,
  TscControlMonitor,
  Run8Monitor,
  OpenRailsDmi
};
enum class OutputBackend : std::uint8_t {
  PostMessage,
  SendInput,
  RailDriverDll,
  Run8Udp,
  OpenRailsHttp
};
enum class ExportType : std::uint8_t { GameBlueprint, ReadyGameProfile, MappingProfile };
enum class TelemetryMode : std::uint8_t { None, Api };
enum class EndpointMapping : std::uint8_t { None, KnownCatalog };
enum class MappingActionType : std::uint8_t { Button, ButtonPair };
enum class MappingOutputKind : std::uint8_t { Keyboard };
enum class KeyboardPreset : std::uint8_t {
  Tsw6DefaultEn,
  Tsw6DefaultDe,
  RunningTrainDefault,
  Custom
};
enum class GameActionKind : std::uint8_t { Axis, Button };

const codec::Enum<ProfileSource>& codec_describe(const ProfileSource*);
const codec::Enum<DashboardProvider>& codec_describe(const DashboardProvider*);
const codec::Enum<OutputBackend>& codec_describe(const OutputBackend*);
const codec::Enum<ExportType>& codec_describe(const ExportType*);
const codec::Enum<TelemetryMode>& codec_describe(const TelemetryMode*);
const codec::Enum<EndpointMapping>& codec_describe(const EndpointMapping*);
const codec::Enum<MappingActionType>& codec_describe(const MappingActionType*);
const codec::Enum<MappingOutputKind>& codec_describe(const MappingOutputKind*);
const codec::Enum<KeyboardPreset>& codec_describe(const KeyboardPreset*);
const codec::Enum<GameActionKind>& codec_describe(const GameActionKind*);

// What a game supports; every member is always written, in this order. Named apart from the game
// session's capabilities; reading errors still call it "GameCapabilities", as the interface shows
// them.
struct GameFileCapabilities {
  bool keyboard_output = false;
  bool window_detection = false;
  TelemetryMode telemetry = TelemetryMode::None;
  EndpointMapping endpoint_mapping = EndpointMapping::None;
  bool live_weather_sync = false;
  bool target_tools = false;
  friend bool operator==(const GameFileCapabilities&, const GameFileCapabilities&) = default;
};
const codec::Record<GameFileCapabilities>& codec_describe(const GameFileCapabilities*);

// How the game's window is found (`window_match`, `default_window_match`). Named apart from the
// game session's rule; reading errors still call it "WindowMatchRule".
struct GameFileWindowMatchRule {
  std::string title_contains;
  std::optional<std::string> executable_name;
  friend bool operator==(const GameFileWindowMatchRule&, const GameFileWindowMatchRule&) = default;
};
const codec::Record<GameFileWindowMatchRule>& codec_describe(const GameFileWindowMatchRule*);

// Which built-in file a stock copy came from (`stock`).
struct StockMetadata {
  std::string id;
  std::string version;
  friend bool operator==(const StockMetadata&, const StockMetadata&) = default;
};
const codec::Record<StockMetadata>& codec_describe(const StockMetadata*);

// The key that a mapping action sends (`output`, `first`, `second`).
struct MappingOutput {
  MappingOutputKind kind = MappingOutputKind::Keyboard;
  std::string key;
  std::string target;
  friend bool operator==(const MappingOutput&, const MappingOutput&) = default;
};
const codec::Record<MappingOutput>& codec_describe(const MappingOutput*);

// One action of a mapping category: a single key (`output`) or a pair (`first`, `second`).
// Absent outputs are left out.
struct MappingActionBinding {
  std::string id;
  std::string name;
  MappingActionType type = MappingActionType::Button;
  std::optional<MappingOutput> output;
  std::optional<MappingOutput> first;
  std::optional<MappingOutput> second;
  friend bool operator==(const MappingActionBinding&, const MappingActionBinding&) = default;
};
const codec::Record<MappingActionBinding>& codec_describe(const MappingActionBinding*);

struct MappingCategory {
  std::string id;
  std::string name;
  std::vector<MappingActionBinding> actions;
  friend bool operator==(const MappingCategory&, const MappingCategory&) = default;
};
const codec::Record<MappingCategory>& codec_describe(const MappingCategory*);

// The actions of one catalog tab, grouped as the tab's groups are.
struct MappingSection {
  std::string id;
  std::string name;
  std::vector<MappingCategory> categories;
  friend bool operator==(const MappingSection&, const MappingSection&) = default;
};
const codec::Record<MappingSection>& codec_describe(const MappingSection*);

// One entry of a game definition's `action_catalog`.
struct GameAction {
  std::string id;
  std::string name;
  GameActionKind kind = GameActionKind::Button;
  std::optional<std::string> category;
  std::optional<std::string> key_hint;
  std::optional<std::string> input_identifier;
  std::optional<std::string> increase_output;
  std::optional<std::string> decrease_output;
  friend bool operator==(const GameAction&, const GameAction&) = default;
};
const codec::Record<GameAction>& codec_describe(const GameAction*);

// Reads one game file as the record T (any codec record): Io {path} when it cannot be read or
// is not UTF-8; SchemaValidation("<path>: <the JSON reader's message with line and column>")
// when it is not one JSON document of that record (nesting deeper than 128 levels and
// anything but white space after the document included).
template <class T>
common::Result<T, ProfileError> read_game_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return common::unexpected(std::move(text).error());
  auto record = codec::from_json_text<T>(*text);
  if (!record) {
    return common::unexpected(
        ProfileError::schema_validation(path.string() + ": " + record.error().to_string()));
  }
  return std::move(*record);
}

// The file's last modification time, to the nanosecond; the current time when the file
// system cannot tell.
common::UtcTime file_modified_at(const std::filesystem::path& path);

// Lookups in the parsed embedded control catalog.
struct ControlCatalog {
  // The tabs of one stock game, in catalog order: the "running_train" tab alone, or every
  // other tab. Elements without a text `id` are skipped. SchemaValidation("control catalog
  // tabs missing") when the catalog has no `tabs` array.
  static common::Result<std::vector<const nlohmann::json*>, ProfileError> select_tabs(
      const nlohmann::json& catalog, bool running_train_only);
};

struct CatalogControl {
  // The control's (key_hint, id); SchemaValidation("control catalog key_hint missing") or
  // ("control catalog id missing") when either is not a text.
  static common::Result<std::pair<std::string, std::string>, ProfileError> key_hint_and_id(
      const nlohmann::json& control);
};

}  // namespace profiles::game
