// The records of game sessions and session game profiles: the session of one simulator, its
// capabilities, window rule and device calibration, the profiles with their controls, the
// export document of a profile and the reason an import is refused.
//
// Each record is declared once for the codec, so session.yaml, the profile files, the export
// document, JSON command arguments and results and companion replies all read and write the
// same keys, defaults and enumeration names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "calibration/session_calibration.hpp"
#include "codec/codec.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "game_sessions/key_chord.hpp"
#include "games/game_codec.hpp"
#include "profiles/game_file_json.hpp"

namespace game_sessions {

// ---- Enumerations ------------------------------------------------------------------------------

// The game a session drives, a row of the table of games; stored by the row's stored name
// (tsw6, running_train, sim_rail, derail_valley, train_simulator_classic, run8, open_rails,
// custom).
using GameSessionKind = games::Game;

// The same names as in the game profile files: post_message, send_input, rail_driver_dll,
// run8_udp, open_rails_http; and tsw_dmi, control_monitor, tsc_control_monitor, run8_monitor,
// open_rails_dmi.
using OutputBackend = profiles::game::OutputBackend;
using DashboardProvider = profiles::game::DashboardProvider;

enum class EndpointCatalogKind : std::uint8_t {
  None,
  TswCatalog,
  TscRailDriver,
  Run8Udp,
  OpenRailsHttp
};
const codec::Enum<EndpointCatalogKind>& codec_describe(const EndpointCatalogKind*);

enum class GameProfileControlType : std::uint8_t { Button, Axis };
const codec::Enum<GameProfileControlType>& codec_describe(const GameProfileControlType*);

enum class ExportKind : std::uint8_t { GameProfile, ControlProfile, MappingProfile, Bundle };
const codec::Enum<ExportKind>& codec_describe(const ExportKind*);

// The stored name of a value ("sim_rail").
template <class E>
std::string_view name_of(E value) {
  return codec::detail::describe<E>().name_of(value);
}

// The game kind of the session-creation command, by its own list of spellings; fails with
// "unknown GameSessionKind '{}'".
common::Result<GameSessionKind, std::string> parse_game_kind(std::string_view text);

// ---- Session -----------------------------------------------------------------------------------

// An empty rule (neither text) is a rule of its own, not the absence of one.
struct WindowMatchRule {
  std::optional<std::string> title_contains;
  std::optional<std::string> executable_name;
  friend bool operator==(const WindowMatchRule&, const WindowMatchRule&) = default;
};
const codec::Record<WindowMatchRule>& codec_describe(const WindowMatchRule*);

struct GameCapabilities {
  bool keyboard_output = false;
  bool window_detection = false;
  EndpointCatalogKind endpoint_catalog = EndpointCatalogKind::None;
  // Equal to the session's own dashboard_provider; the library checks that, not the readers.
  DashboardProvider dashboard_provider = DashboardProvider::ControlMonitor;
  friend bool operator==(const GameCapabilities&, const GameCapabilities&) = default;
};
const codec::Record<GameCapabilities>& codec_describe(const GameCapabilities*);

// A session's own calibration of one device (the calibration store's record is another type).
using AxisCalibration = calibration::SessionAxisCalibration;
using DeviceCalibrationEntry = calibration::DeviceCalibrationEntry;

// One game session, stored as session.yaml. virtual_inputs and input_rules are kept as given
// and read as typed records only when they are checked or run.
struct GameSession {
  common::Uuid id;
  GameSessionKind kind = GameSessionKind::Custom;
  std::string display_name;
  std::optional<WindowMatchRule> window_match;
  GameCapabilities capabilities;
  DashboardProvider dashboard_provider = DashboardProvider::ControlMonitor;
  OutputBackend output_backend = OutputBackend::PostMessage;
  std::vector<DeviceCalibrationEntry> device_calibration;
  std::vector<nlohmann::json> virtual_inputs;
  std::vector<nlohmann::json> input_rules;
  std::optional<common::Uuid> preferred_profile_id;
  std::optional<std::string> stock_id;
  common::UtcTime created_at;
  common::UtcTime modified_at;
  friend bool operator==(const GameSession&, const GameSession&) = default;
};
const codec::Record<GameSession>& codec_describe(const GameSession*);

// ---- Session game profiles ---------------------------------------------------------------------

struct AxisKeys {
  KeyChord increase;
  KeyChord decrease;
  std::string increase_target;
  std::string decrease_target;
  float step_size = 0.1f;
  float deadzone = 0.01f;
  bool operator==(const AxisKeys& o) const;  // bitwise on floats
};
const codec::Record<AxisKeys>& codec_describe(const AxisKeys*);

struct GameProfileControl {
  std::string id;
  std::string name;
  GameProfileControlType control_type = GameProfileControlType::Button;
  std::optional<std::string> endpoint;
  std::optional<KeyChord> key;
  // Absent stays absent; keyboard output sends such a key as a tap.
  std::optional<KeyboardButtonBehavior> behavior;
  std::optional<AxisKeys> keys;
  friend bool operator==(const GameProfileControl&, const GameProfileControl&) = default;
};
const codec::Record<GameProfileControl>& codec_describe(const GameProfileControl*);

struct GameProfile {
  common::Uuid id;
  common::Uuid session_id;
  std::string name;
  std::vector<GameProfileControl> controls;
  // Never interpreted here; null when the file has none.
  nlohmann::json bindings;
  std::optional<nlohmann::json> mapping_blueprint;
  std::optional<std::string> stock_id;
  std::optional<std::string> based_on;
  common::UtcTime created_at;
  common::UtcTime modified_at;
  friend bool operator==(const GameProfile&, const GameProfile&) = default;
};
const codec::Record<GameProfile>& codec_describe(const GameProfile*);

// ---- Summaries ---------------------------------------------------------------------------------

// A loaded session with what the library works out for it.
struct GameSessionSummary {
  GameSession session;
  // Relative to the game sessions root, or the full path when outside it.
  std::filesystem::path file_path;
  std::uint64_t profile_count = 0;
  bool can_reset = false;   // stock_id present
  bool can_delete = false;  // stock_id absent
};
const codec::Record<GameSessionSummary>& codec_describe(const GameSessionSummary*);

struct GameProfileSummary {
  GameProfile profile;
  std::filesystem::path file_path;
  bool can_reset = false;
  bool can_delete = false;
};
const codec::Record<GameProfileSummary>& codec_describe(const GameProfileSummary*);

// The loaded library as library.json lists it.
struct GameSessionLibrary {
  std::uint32_t schema_version = 1;
  std::vector<GameSessionSummary> sessions;
  std::vector<GameProfileSummary> profiles;
};
const codec::Record<GameSessionLibrary>& codec_describe(const GameSessionLibrary*);

// ---- Session patch -----------------------------------------------------------------------------

// The change set of a session update; an unset member leaves the session's value as it is.
struct GameSessionPatch {
  std::optional<std::string> display_name;
  std::optional<GameSessionKind> kind;
  // Set to an empty optional: the rule is removed.
  std::optional<std::optional<WindowMatchRule>> window_match;
  std::optional<GameCapabilities> capabilities;
  std::optional<DashboardProvider> dashboard_provider;
  std::optional<OutputBackend> output_backend;
  std::optional<std::vector<DeviceCalibrationEntry>> device_calibration;
  std::optional<std::vector<nlohmann::json>> virtual_inputs;
  std::optional<std::vector<nlohmann::json>> input_rules;
  // Set to an empty optional: the session has no preferred profile any more.
  std::optional<std::optional<common::Uuid>> preferred_profile_id;
  friend bool operator==(const GameSessionPatch&, const GameSessionPatch&) = default;
};
const codec::Record<GameSessionPatch>& codec_describe(const GameSessionPatch*);

// ---- Export document ---------------------------------------------------------------------------

struct GameControlProfileExport {
  std::vector<GameProfileControl> controls;
  nlohmann::json mapping_blueprint;  // may be null
  friend bool operator==(const GameControlProfileExport&,
                         const GameControlProfileExport&) = default;
};
const codec::Record<GameControlProfileExport>& codec_describe(const GameControlProfileExport*);

struct GameMappingProfileExport {
  nlohmann::json bindings;  // may be null
  friend bool operator==(const GameMappingProfileExport&,
                         const GameMappingProfileExport&) = default;
};
const codec::Record<GameMappingProfileExport>& codec_describe(const GameMappingProfileExport*);

// A session game profile carried out of a session, whole or in part. The three last members
// are an older place for the parts: read, never written.
struct GameProfileExport {
  std::uint32_t schema_version = 1;
  ExportKind export_kind = ExportKind::Bundle;
  GameSessionKind game_session_kind = GameSessionKind::Custom;
  std::string profile_name;
  common::UtcTime exported_at;
  std::optional<GameControlProfileExport> control_profile;
  std::optional<GameMappingProfileExport> mapping_profile;
  std::vector<GameProfileControl> controls;
  nlohmann::json mapping_blueprint = nlohmann::json::object();
  nlohmann::json bindings = nlohmann::json::array();
  friend bool operator==(const GameProfileExport&, const GameProfileExport&) = default;
};
const codec::Record<GameProfileExport>& codec_describe(const GameProfileExport*);

// ---- Import refusals ---------------------------------------------------------------------------

namespace import_issue {
struct GameKindMismatch {
  GameSessionKind file_kind = GameSessionKind::Custom;
  GameSessionKind session_kind = GameSessionKind::Custom;
  friend bool operator==(const GameKindMismatch&, const GameKindMismatch&) = default;
};
struct UnsupportedEndpoints {
  std::vector<std::string> controls;
  friend bool operator==(const UnsupportedEndpoints&, const UnsupportedEndpoints&) = default;
};
struct Invalid {
  std::string message;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
const codec::Record<GameKindMismatch>& codec_describe(const GameKindMismatch*);
const codec::Record<UnsupportedEndpoints>& codec_describe(const UnsupportedEndpoints*);
const codec::Record<Invalid>& codec_describe(const Invalid*);
}  // namespace import_issue

using GameProfileImportIssue =
    std::variant<import_issue::GameKindMismatch, import_issue::UnsupportedEndpoints,
                 import_issue::Invalid>;

}  // namespace game_sessions
