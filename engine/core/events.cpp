/*
 * Gives events their type names and describes how several payload records and enums map to JSON.
 * Each codec_describe overload builds one description, keeps it for the life of the process and
 * returns a reference to it; its pointer parameter is unnamed and serves only to select the
 * overload by type. The *_json functions hand a record to codec::to_json_text, which works from
 * these descriptions, and a record that holds others, such as the device monitor snapshot, leans
 * on theirs in turn. The quoted names are the JSON contract, so renaming a C++ member is harmless
 * while changing its quoted name is not.
 */
#include "engine/core/events.hpp"

#include "codec/write.hpp"
#include "engine/core/device_monitor_json.hpp"

namespace engine::core {
namespace {

// Position is the only link between a name and its event: entry i names alternative i of
// EngineEvent. TelemetryChanged, for instance, has index 2 and so reads "telemetry_changed", and
// DashboardSnapshot has index 17. A new event needs its name at the same place here as in the
// variant.
constexpr std::string_view kTypeNames[] = {
    "connection",
    "loco_changed",
    "telemetry_changed",
    "device_added",
    "device_removed",
    "device_monitor_tick",
    "binding_triggered",
    "key_action_sent",
    "profile_added",
    "profile_removed",
    "profile_modified",
    "active_profile_changed",
    "active_hardware_layout_changed",
    "control_resolution_changed",
    "calibration_step_update",
    "notification",
    "health_snapshot",
    "dashboard_snapshot",
    "dmi_snapshot",
    "settings_changed",
    "companion_ui_state_changed",
    "companion_display_status_changed",
    "live_weather_updated",
    "runtime_game_changed",
    "game_sessions_changed",
    "game_detection_changed",
    "game_session_starting",
    "game_session_waiting_for_window",
    "game_session_active",
    "game_session_stopped",
    "game_session_error",
};
// Stops the build when a name is missing or left over, which also keeps the lookup by index inside
// the table. It compares counts only, so two swapped names would still compile.
static_assert(std::size(kTypeNames) == std::variant_size_v<EngineEvent>);

}  // namespace

std::string_view notification_kind_name(NotificationKind kind) {
  switch (kind) {
    case NotificationKind::Info:
      return "info";
    case NotificationKind::Success:
      return "success";
    case NotificationKind::Warning:
      return "warning";
    case NotificationKind::Error:
      return "error";
  }
  // Reached only by a value outside the four enumerators, such as a number cast to the type; it
  // then reads as plain information.
  return "info";
}

// The index is used without a check: it is in range for any event that holds a value, because the
// table has one entry per alternative.
std::string_view event_type_name(const EngineEvent& event) { return kTypeNames[event.index()]; }

std::string connection_info_json(const ConnectionInfo& info) { return codec::to_json_text(info); }

// The axes, buttons and hats are written through their own descriptions below, so a change to one
// of those also changes this text.
std::string device_monitor_snapshot_json(const DeviceMonitorSnapshot& snapshot) {
  return codec::to_json_text(snapshot);
}

const codec::Record<DeviceMonitorAxis>& codec_describe(const DeviceMonitorAxis*) {
  using T = DeviceMonitorAxis;
  // A function-local static is built on the first call, and the language makes that safe when
  // several threads arrive together. The calls to field set the order of the members in the JSON.
  static const auto r = codec::Record<T>("DeviceMonitorAxis")
                            .field("device", &T::device)
                            .field("index", &T::index)
                            .field("raw", &T::raw)
                            .field("calibrated", &T::calibrated)
                            .field("post_mode", &T::post_mode)
                            .field("in_game", &T::in_game);
  return r;
}

const codec::Record<DeviceMonitorButton>& codec_describe(const DeviceMonitorButton*) {
  using T = DeviceMonitorButton;
  static const auto r = codec::Record<T>("DeviceMonitorButton")
                            .field("device", &T::device)
                            .field("index", &T::index)
                            .field("pressed", &T::pressed)
                            .field("press_count", &T::press_count);
  return r;
}

const codec::Record<DeviceMonitorHat>& codec_describe(const DeviceMonitorHat*) {
  using T = DeviceMonitorHat;
  // The direction is a plain string member here, not an enum with a description, so no table of
  // permitted names stands behind it.
  static const auto r = codec::Record<T>("DeviceMonitorHat")
                            .field("device", &T::device)
                            .field("index", &T::index)
                            .field("direction", &T::direction);
  return r;
}

const codec::Record<DeviceMonitorSnapshot>& codec_describe(const DeviceMonitorSnapshot*) {
  using T = DeviceMonitorSnapshot;
  static const auto r = codec::Record<T>("DeviceMonitorSnapshot")
                            .field("axes", &T::axes)
                            .field("buttons", &T::buttons)
                            .field("hats", &T::hats);
  return r;
}

std::string health_snapshot_json(const HealthSnapshot& health) {
  return codec::to_json_text(health);
}

const codec::Enum<ConnectionStatus>& codec_describe(const ConnectionStatus*) {
  // Each text is paired with its enumerator by name, so reordering the C++ enum leaves the JSON
  // unchanged, unlike the event names above, which go by position. A new enumerator needs its own
  // pair here.
  static const codec::Enum<ConnectionStatus> e("ConnectionStatus",
                                               {{"connecting", ConnectionStatus::Connecting},
                                                {"connected", ConnectionStatus::Connected},
                                                {"reconnecting", ConnectionStatus::Reconnecting},
                                                {"disconnected", ConnectionStatus::Disconnected}});
  return e;
}

const codec::Enum<ConnectionErrorKind>& codec_describe(const ConnectionErrorKind*) {
  // One of these texts, "http_status", is also the name of a ConnectionInfo member. If the game
  // answers with 503, error_kind holds the text "http_status" and the member http_status holds the
  // number 503.
  static const codec::Enum<ConnectionErrorKind> e(
      "ConnectionErrorKind", {{"key_file_missing", ConnectionErrorKind::KeyFileMissing},
                              {"key_file_unreadable", ConnectionErrorKind::KeyFileUnreadable},
                              {"key_refused", ConnectionErrorKind::KeyRefused},
                              {"connection_refused", ConnectionErrorKind::ConnectionRefused},
                              {"timeout", ConnectionErrorKind::Timeout},
                              {"network", ConnectionErrorKind::Network},
                              {"http_status", ConnectionErrorKind::HttpStatus},
                              {"unexpected_answer", ConnectionErrorKind::UnexpectedAnswer}});
  return e;
}

const codec::Enum<KeyFileFault>& codec_describe(const KeyFileFault*) {
  static const codec::Enum<KeyFileFault> e("KeyFileFault",
                                           {{"access_denied", KeyFileFault::AccessDenied},
                                            {"not_a_file", KeyFileFault::NotAFile},
                                            {"too_large", KeyFileFault::TooLarge},
                                            {"not_utf8", KeyFileFault::NotUtf8},
                                            {"control_character", KeyFileFault::ControlCharacter},
                                            {"read_failed", KeyFileFault::ReadFailed}});
  return e;
}

const codec::Record<HealthSnapshot>& codec_describe(const HealthSnapshot*) {
  using T = HealthSnapshot;
  // T is the engine::core record with the figures, not the event of the same name in namespace
  // events, which only wraps it.
  static const auto r = codec::Record<T>("HealthSnapshot")
                            .field("engine_rss_mb", &T::engine_rss_mb)
                            .field("rtt_ms", &T::rtt_ms)
                            .field("pending_writes", &T::pending_writes)
                            .field("input_queue_depth", &T::input_queue_depth);
  return r;
}

const codec::Record<ConnectionInfo>& codec_describe(const ConnectionInfo*) {
  // The plain fields are always written, while those marked codec::optional disappear when unset.
  // A default ConnectionInfo therefore gives status "disconnected", an empty host, port 0 and
  // error null, and nothing after that. Dropping the mark from one of the last four would add a
  // null member to every record without a value.
  static const auto r =
      codec::Record<ConnectionInfo>("ConnectionInfo")
          .field("status", &ConnectionInfo::status)
          .field("host", &ConnectionInfo::host)
          .field("port", &ConnectionInfo::port)
          .field("error", &ConnectionInfo::error)
          .field("error_kind", &ConnectionInfo::error_kind, codec::optional)
          .field("key_file", &ConnectionInfo::key_file, codec::optional)
          .field("key_file_fault", &ConnectionInfo::key_file_fault, codec::optional)
          .field("http_status", &ConnectionInfo::http_status, codec::optional);
  return r;
}

namespace events {

const codec::Record<LocoChanged>& codec_describe(const LocoChanged*) {
  using T = LocoChanged;
  // The name given to the record differs from the C++ type and from the event's "loco_changed", as
  // the same form also serves outside the event. The "type" member is not part of this
  // description.
  static const auto r = codec::Record<T>("CurrentLoco")
                            .field("object_class", &T::object_class)
                            .field("friendly_name", &T::friendly_name)
                            .field("from_cache", &T::from_cache)
                            .field("resolved_controls", &T::resolved_controls)
                            .field("extras_available", &T::extras_available);
  return r;
}

const codec::Record<ControlResolutionChanged>& codec_describe(const ControlResolutionChanged*) {
  using T = ControlResolutionChanged;
  // adapter_id is not marked codec::optional, so the member stays in the object as null when no
  // adapter is set.
  static const auto r = codec::Record<T>("ControlResolutionTarget")
                            .field("layout_id", &T::layout_id)
                            .field("adapter_id", &T::adapter_id)
                            .field("object_class", &T::object_class);
  return r;
}

const codec::Record<RuntimeGameChanged>& codec_describe(const RuntimeGameChanged*) {
  using T = RuntimeGameChanged;
  // As with adapter_id above, an unset warning is written as null and not left out.
  static const auto r = codec::Record<T>("RuntimeGame")
                            .field("active_game", &T::active_game)
                            .field("running_games", &T::running_games)
                            .field("dashboard_available", &T::dashboard_available)
                            .field("keyboard_output", &T::keyboard_output)
                            .field("warning", &T::warning);
  return r;
}

}  // namespace events

}  // namespace engine::core
