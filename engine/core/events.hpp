// EngineEvent: the one event type of the engine's event bus; its JSON form is written by
// engine/event_json/. Every change that the interface or a companion client may show is published
// as one of these 31 kinds; the kind's index in the variant is part of the contract (the shell's
// forwarder drops telemetry_changed and throttles the two snapshots by it).
//
// Payload records that belong to components not in the engine are carried as their owner's
// rendered JSON object (JsonText), written as it stands; the three large payloads (dashboard
// and DMI snapshots, the settings document) are held out of line behind shared pointers.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/record.hpp"
#include "common/shared_text.hpp"
#include "common/uuid.hpp"
#include "engine/core/live_weather_status.hpp"

// Records owned by higher engine folders, held here behind shared pointers.
namespace engine::settings {
struct Settings;
}
namespace engine::dashboard_feed {
struct DashboardSnapshot;
}
namespace engine::dmi {
struct DmiSnapshot;
}

namespace engine::core {

// A JSON object or value rendered as compact text by the component that owns its record.
struct JsonText {
  std::string text;
};

enum class ConnectionStatus : std::uint8_t { Connecting, Connected, Reconnecting, Disconnected };

// Why the link cannot reach the game, which the page says in the window's language: the key's
// failures, which only the user can mend, and the game's or the network's. UnexpectedAnswer is an
// answer that is not the game's (one that cannot be read, or a verdict the probe never gets).
enum class ConnectionErrorKind : std::uint8_t {
  KeyFileMissing,
  KeyFileUnreadable,
  KeyRefused,
  ConnectionRefused,
  Timeout,
  Network,
  HttpStatus,
  UnexpectedAnswer,
};
// Why a key file that is there cannot be read, which the page says in its own words.
enum class KeyFileFault : std::uint8_t {
  AccessDenied,
  NotAFile,
  TooLarge,
  NotUtf8,
  ControlCharacter,
  ReadFailed,
};

struct ConnectionInfo {
  ConnectionStatus status = ConnectionStatus::Disconnected;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> error;
  // Set with every `error` of the link's; with a kind of the key's, the key file (never the key)
  // when one is known.
  std::optional<ConnectionErrorKind> error_kind = std::nullopt;
  std::optional<std::string> key_file = std::nullopt;
  // Set with the kind key_file_unreadable.
  std::optional<KeyFileFault> key_file_fault = std::nullopt;
  // Set with the kind http_status: the status the game answered with.
  std::optional<std::uint16_t> http_status = std::nullopt;
};

// {"status", "host", "port", "error", "error_kind", "key_file", "key_file_fault", "http_status"};
// an absent error is null, an absent kind, file, fault or status is left out, so a record without
// them reads as it always did.
const codec::Enum<ConnectionStatus>& codec_describe(const ConnectionStatus*);
const codec::Enum<ConnectionErrorKind>& codec_describe(const ConnectionErrorKind*);
const codec::Enum<KeyFileFault>& codec_describe(const KeyFileFault*);
const codec::Record<ConnectionInfo>& codec_describe(const ConnectionInfo*);

struct HealthSnapshot {
  float engine_rss_mb = 0.0f;
  std::uint32_t rtt_ms = 0;
  std::uint64_t pending_writes = 0;
  std::uint64_t input_queue_depth = 0;
};
// The form health_snapshot and the dashboard snapshot write.
const codec::Record<HealthSnapshot>& codec_describe(const HealthSnapshot*);

enum class NotificationKind : std::uint8_t { Info, Success, Warning, Error };
std::string_view notification_kind_name(NotificationKind kind);

struct NotificationAction {
  std::string label;
  std::string command;
};

struct DeviceMonitorAxis {
  std::string device;
  std::uint16_t index = 0;
  float raw = 0.0f;
  float calibrated = 0.0f;
  float post_mode = 0.0f;
  std::optional<float> in_game;
};
struct DeviceMonitorButton {
  std::string device;
  std::uint16_t index = 0;
  bool pressed = false;
  std::uint64_t press_count = 0;
};
struct DeviceMonitorHat {
  std::string device;
  std::uint16_t index = 0;
  std::string direction;  // "N", "NE", ..., "Center"
};
struct DeviceMonitorSnapshot {
  std::vector<DeviceMonitorAxis> axes;
  std::vector<DeviceMonitorButton> buttons;
  std::vector<DeviceMonitorHat> hats;
};
// Every member written, in field order; an unset in_game as null.
const codec::Record<DeviceMonitorAxis>& codec_describe(const DeviceMonitorAxis*);
const codec::Record<DeviceMonitorButton>& codec_describe(const DeviceMonitorButton*);
const codec::Record<DeviceMonitorHat>& codec_describe(const DeviceMonitorHat*);
const codec::Record<DeviceMonitorSnapshot>& codec_describe(const DeviceMonitorSnapshot*);

// The dashboard snapshot, defined with the dashboard feed (engine/dashboard_feed/snapshot.hpp).
using DashboardSnapshot = dashboard_feed::DashboardSnapshot;

// The DMI snapshot, defined with the DMI records (engine/dmi/snapshot.hpp).
using DmiSnapshot = dmi::DmiSnapshot;

struct LiveWeatherConditions {
  float temperature_c = 0.0f;
  std::uint8_t cloud_cover_pct = 0;
  float precipitation_mm_h = 0.0f;
  float rain_mm_h = 0.0f;
  float snow_depth_m = 0.0f;
  float visibility_m = 0.0f;
  float recent_rain_mm_weighted = 0.0f;
  float recent_snowfall_cm_weighted = 0.0f;
};

// One game session's entry in game_detection_changed.
struct GameDetectionEntry {
  common::Uuid session_id;
  std::string kind;  // the session's game kind name ("tsw6", "sim_rail", ...)
  std::string display_name;
  bool detected = false;  // "status" follows: "running_now" or "not_detected"
};

namespace events {

struct Connection {
  ConnectionInfo info;
};
struct LocoChanged {
  std::string object_class;
  std::string friendly_name;
  bool from_cache = false;
  std::vector<std::string> resolved_controls;
  std::vector<std::string> extras_available;
};
struct TelemetryChanged {
  std::uint32_t group_id = 0;
  std::string endpoint;
  nlohmann::json value;
};
struct DeviceAdded {
  std::string id;
  std::string display_name;
};
struct DeviceRemoved {
  std::string id;
};
struct DeviceMonitorTick {
  DeviceMonitorSnapshot snapshot;
};
// The texts are the action's own shared ones: announcing an action copies none.
struct BindingTriggered {
  common::Uuid profile_id;
  std::uint32_t binding_id = 0;
  common::SharedText source_device;
  std::optional<common::SharedText> canonical_control;
  common::SharedText action;
  nlohmann::json value;
  std::string priority;  // "interactive", "bulk" or "emergency"
};
struct KeyActionSent {
  common::SharedText action;
  double value = 0.0;
};
struct ProfileAdded {
  JsonText entry;  // the profile library's ProfileEntry object
};
struct ProfileRemoved {
  common::Uuid id;
};
struct ProfileModified {
  JsonText entry;
};
struct ActiveProfileChanged {
  std::optional<common::Uuid> id;
};
struct ActiveHardwareLayoutChanged {
  common::Uuid layout_id;
  std::string name;
};
struct ControlResolutionChanged {
  common::Uuid layout_id;
  std::optional<common::Uuid> adapter_id;
  std::string object_class;
};
struct CalibrationStepUpdate {
  std::string session;
  std::string step;  // "capture_min", "capture_max" or "capture_center"
  std::optional<std::uint16_t> axis;
};
struct Notification {
  NotificationKind kind = NotificationKind::Info;
  std::string title;
  std::string message;
  std::optional<NotificationAction> action;
  // For a page that words the notification in its own language: which one it is ("multiple_games")
  // and the names it mentions. Empty for a notification that is shown as it is.
  std::string code;
  std::vector<std::string> games;
};
struct HealthSnapshot {
  engine::core::HealthSnapshot snapshot;
};
// Shared, never changed: every receiver reads the one published snapshot.
struct DashboardSnapshot {
  std::shared_ptr<const engine::core::DashboardSnapshot> snapshot;
};
struct DmiSnapshot {
  std::shared_ptr<const engine::core::DmiSnapshot> snapshot;
};
struct SettingsChanged {
  std::shared_ptr<const settings::Settings> settings;
};
// The companion display's records are the companion's own, carried as its rendered objects.
struct CompanionUiStateChanged {
  JsonText payload;
};
// `status` as the desktop sees it; `companion_view` as paired devices may see it.
struct CompanionDisplayStatusChanged {
  JsonText status;
  JsonText companion_view;
};
struct LiveWeatherUpdated {
  double lat = 0.0;
  double lon = 0.0;
  LiveWeatherConditions conditions;
  LiveWeatherValues applied;
};
struct RuntimeGameChanged {
  std::string active_game;
  std::vector<std::string> running_games;
  bool dashboard_available = false;
  std::string keyboard_output;
  std::optional<std::string> warning;
};
struct GameSessionsChanged {
  std::vector<JsonText> sessions;  // each in the game session's own JSON form
};
struct GameDetectionChanged {
  std::string active_game;
  std::vector<std::string> running_games;
  std::vector<GameDetectionEntry> sessions;
};
// The five session states carry the session runtime's GameSessionStatus object.
struct GameSessionStarting {
  JsonText status;
};
struct GameSessionWaitingForWindow {
  JsonText status;
};
struct GameSessionActive {
  JsonText status;
};
struct GameSessionStopped {
  JsonText status;
};
struct GameSessionError {
  JsonText status;
};

// The forms these events write after their "type" member, which the current train's answer, the
// control resolution's answer and the page's declarations share.
const codec::Record<LocoChanged>& codec_describe(const LocoChanged*);
const codec::Record<ControlResolutionChanged>& codec_describe(const ControlResolutionChanged*);
const codec::Record<RuntimeGameChanged>& codec_describe(const RuntimeGameChanged*);

}  // namespace events

using EngineEvent = std::variant<
    events::Connection, events::LocoChanged, events::TelemetryChanged, events::DeviceAdded,
    events::DeviceRemoved, events::DeviceMonitorTick, events::BindingTriggered,
    events::KeyActionSent, events::ProfileAdded, events::ProfileRemoved, events::ProfileModified,
    events::ActiveProfileChanged, events::ActiveHardwareLayoutChanged,
    events::ControlResolutionChanged, events::CalibrationStepUpdate, events::Notification,
    events::HealthSnapshot, events::DashboardSnapshot, events::DmiSnapshot, events::SettingsChanged,
    events::CompanionUiStateChanged, events::CompanionDisplayStatusChanged,
    events::LiveWeatherUpdated, events::RuntimeGameChanged, events::GameSessionsChanged,
    events::GameDetectionChanged, events::GameSessionStarting, events::GameSessionWaitingForWindow,
    events::GameSessionActive, events::GameSessionStopped, events::GameSessionError>;

inline constexpr std::size_t kTelemetryChangedIndex = 2;
inline constexpr std::size_t kDashboardSnapshotIndex = 17;
inline constexpr std::size_t kDmiSnapshotIndex = 18;

// "connection", "loco_changed", ...: the "type" of the event's JSON form.
std::string_view event_type_name(const EngineEvent& event);

// ConnectionInfo and HealthSnapshot as compact JSON objects, for the owners of records that
// embed them.
std::string connection_info_json(const ConnectionInfo& info);
std::string health_snapshot_json(const HealthSnapshot& health);

}  // namespace engine::core
