/*
 * Gives engine events and some of their payloads a compact JSON form, and names their kinds and
 * enum values. An event goes through serialize_engine_event, which takes its name from a table
 * indexed by the variant's position and passes it to the Serializer overload for that kind.
 * Helpers that append members or render one list element are shared, so the device monitor and
 * health data look the same inside an event and on their own. The order of the name table must
 * follow the order of the variant.
 */
#include "engine/events.hpp"

#include "codec/write.hpp"
#include "engine/dashboard_feed/snapshot.hpp"
#include "engine/device_monitor_json.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/dmi/values.hpp"
#include "engine/object_text.hpp"
#include "engine/settings/settings.hpp"

namespace engine {
namespace {

// Because "type" goes in before anything else, members chained on by the caller come after it. The
// caller has to call finish() to get the text.
ObjectText typed(std::string_view type) {
  ObjectText o;
  o.member("type", type);
  return o;
}

// "type", then the members of the compact object `object` at the same level.
std::string typed_with_members(std::string_view type, std::string_view object) {
  // Joins two finished objects as text. For example {"type":"settings_changed"} and {"a":1} become
  // {"type":"settings_changed","a":1}: the first gives up its closing brace, a comma follows, and
  // the second comes without its opening brace. Leading white space in the object would break
  // this, because exactly one character is skipped.
  std::string out = typed(type).finish();
  // Covers {} and empty text, which have no members to add; a comma written for them would leave
  // invalid JSON.
  if (object.size() <= 2) return out;
  out.pop_back();
  out.push_back(',');
  out.append(object.substr(1));
  return out;
}

// Appends to an object the caller has already begun, so the connection's fields stand directly
// beside "type" and not under a key of their own.
void connection_members(ObjectText& o, const ConnectionInfo& c) {
  o.member("status", connection_status_name(c.status))
      .member("host", c.host)
      .member("port", c.port)
      .member("error", c.error);
}

// Used for the health event, after "type", and for the plain health object, which has no "type". A
// field added here appears in both.
void health_members(ObjectText& o, const HealthSnapshot& h) {
  o.member("engine_rss_mb", h.engine_rss_mb)
      .member("rtt_ms", h.rtt_ms)
      .member("pending_writes", h.pending_writes)
      .member("input_queue_depth", h.input_queue_depth);
}

// Renders one element for list(). The tick event and device_monitor_snapshot_json both use this
// function and the two after it, so the forms cannot drift apart.
std::string axis_json(const DeviceMonitorAxis& a) {
  return ObjectText()
      .member("device", a.device)
      .member("index", a.index)
      .member("raw", a.raw)
      .member("calibrated", a.calibrated)
      .member("post_mode", a.post_mode)
      .member("in_game", a.in_game)
      .finish();
}
std::string button_json(const DeviceMonitorButton& b) {
  return ObjectText()
      .member("device", b.device)
      .member("index", b.index)
      .member("pressed", b.pressed)
      .member("press_count", b.press_count)
      .finish();
}
std::string hat_json(const DeviceMonitorHat& h) {
  return ObjectText()
      .member("device", h.device)
      .member("index", h.index)
      .member("direction", h.direction)
      .finish();
}
// The element is JSON text already, so list() can take it over without quoting or escaping.
std::string raw_text(const JsonText& t) { return t.text; }

// Here the members are written straight into the open map, so the snapshot is not rendered to a
// separate string first. The snapshot's serializer adds members only; begin_map and end_map belong
// to this function.
std::string dashboard_event(std::string_view type, const engine::DashboardSnapshot& d) {
  codec::JsonTextWriter w;
  w.begin_map();
  w.key("type");
  w.text(type);
  dashboard_feed::serialize_dashboard_snapshot(w, d);
  w.end_map();
  return w.take();
}

// Keeps the status in an object of its own under "status", so its field names cannot clash with
// "type".
std::string status_event(std::string_view type, const JsonText& status) {
  return typed(type).raw("status", status).finish();
}

// Position in this table equals the index of the alternative in EngineEvent: index 0 gives
// "connection", index 2 "telemetry_changed" and index 30 "game_session_error". A new or moved
// alternative needs its name at the same place. The strings have static storage, so views of them
// stay valid after the lookup.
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
// Catches a kind added without a name, or a name without a kind. It compares counts only, so two
// swapped names still compile.
static_assert(std::size(kTypeNames) == std::variant_size_v<EngineEvent>);

// Holds the name for the "type" member and has one overload per kind. A kind without a matching
// overload makes the std::visit call fail to compile.
struct Serializer {
  std::string_view type;

  // The builder needs a name here because connection_members takes it by reference.
  std::string operator()(const events::Connection& e) const {
    auto o = typed(type);
    connection_members(o, e.info);
    return o.finish();
  }
  std::string operator()(const events::LocoChanged& e) const {
    return typed(type)
        .member("object_class", e.object_class)
        .member("friendly_name", e.friendly_name)
        .member("from_cache", e.from_cache)
        .member("resolved_controls", e.resolved_controls)
        .member("extras_available", e.extras_available)
        .finish();
  }
  std::string operator()(const events::TelemetryChanged& e) const {
    return typed(type)
        .member("group_id", e.group_id)
        .member("endpoint", e.endpoint)
        .member("value", e.value)
        .finish();
  }
  std::string operator()(const events::DeviceAdded& e) const {
    return typed(type).member("id", e.id).member("display_name", e.display_name).finish();
  }
  std::string operator()(const events::DeviceRemoved& e) const {
    return typed(type).member("id", e.id).finish();
  }
  // The three lists are members of the event itself, in the same order as in
  // device_monitor_snapshot_json.
  std::string operator()(const events::DeviceMonitorTick& e) const {
    return typed(type)
        .list("axes", e.snapshot.axes, axis_json)
        .list("buttons", e.snapshot.buttons, button_json)
        .list("hats", e.snapshot.hats, hat_json)
        .finish();
  }
  std::string operator()(const events::BindingTriggered& e) const {
    return typed(type)
        .member("profile_id", e.profile_id)
        .member("binding_id", e.binding_id)
        .member("source_device", e.source_device)
        .member("canonical_control", e.canonical_control)
        .member("action", e.action)
        .member("value", e.value)
        .member("priority", e.priority)
        .finish();
  }
  std::string operator()(const events::KeyActionSent& e) const {
    return typed(type).member("action", e.action).member("value", e.value).finish();
  }
  // raw() places the stored entry as a nested JSON value. The entry must be valid JSON, because a
  // fault in it would spoil the whole event.
  std::string operator()(const events::ProfileAdded& e) const {
    return typed(type).raw("entry", e.entry).finish();
  }
  std::string operator()(const events::ProfileRemoved& e) const {
    return typed(type).member("id", e.id).finish();
  }
  std::string operator()(const events::ProfileModified& e) const {
    return typed(type).raw("entry", e.entry).finish();
  }
  std::string operator()(const events::ActiveProfileChanged& e) const {
    return typed(type).member("id", e.id).finish();
  }
  std::string operator()(const events::ActiveHardwareLayoutChanged& e) const {
    return typed(type).member("layout_id", e.layout_id).member("name", e.name).finish();
  }
  std::string operator()(const events::ControlResolutionChanged& e) const {
    return typed(type)
        .member("layout_id", e.layout_id)
        .member("adapter_id", e.adapter_id)
        .member("object_class", e.object_class)
        .finish();
  }
  std::string operator()(const events::CalibrationStepUpdate& e) const {
    return typed(type)
        .member("session", e.session)
        .member("step", e.step)
        .member("axis", e.axis)
        .finish();
  }
  // The members have a fixed order, with "action" last.
  std::string operator()(const events::Notification& e) const {
    auto o = typed(type);
    o.member("kind", notification_kind_name(e.kind))
        .member("title", e.title)
        .member("message", e.message);
    // The label and command form a nested object. Without an action, the branch below writes a
    // bare null, so the key is there either way.
    if (e.action) {
      o.raw("action", ObjectText()
                          .member("label", e.action->label)
                          .member("command", e.action->command)
                          .finish());
    } else {
      o.raw("action", "null");
    }
    return o.finish();
  }
  std::string operator()(const events::HealthSnapshot& e) const {
    auto o = typed(type);
    health_members(o, e.snapshot);
    return o.finish();
  }
  // With no snapshot attached, the event shows a default-constructed one, so readers get the usual
  // members and not a null.
  std::string operator()(const events::DashboardSnapshot& e) const {
    return dashboard_event(type, e.snapshot ? *e.snapshot : engine::DashboardSnapshot{});
  }
  // Does not use the visitor's type name, because dmi_snapshot_event_json receives only the
  // snapshot and has to supply "type" itself. The name there and the one in kTypeNames must be
  // kept the same.
  std::string operator()(const events::DmiSnapshot& e) const {
    return dmi::dmi_snapshot_event_json(e.snapshot ? *e.snapshot : engine::DmiSnapshot{});
  }
  // A missing settings pointer gives the default settings. The text must be compact, since the
  // splice tests for an empty object by its length.
  std::string operator()(const events::SettingsChanged& e) const {
    return typed_with_members(
        type, settings::settings_to_json_text(e.settings ? *e.settings : settings::Settings{},
                                              codec::JsonLayout::Compact));
  }
  // The payload arrives as finished JSON, so its members are joined to "type" as text and not
  // built here. The display status below is handled the same way.
  std::string operator()(const events::CompanionUiStateChanged& e) const {
    return typed_with_members(type, e.payload.text);
  }
  std::string operator()(const events::CompanionDisplayStatusChanged& e) const {
    return typed_with_members(type, e.status.text);
  }
  // The coordinates stand at the top level, while the two groups are finished separately and
  // embedded with raw(). Passing their text as strings would give quoted JSON inside JSON.
  std::string operator()(const events::LiveWeatherUpdated& e) const {
    const auto& c = e.conditions;
    const auto& a = e.applied;
    return typed(type)
        .member("lat", e.lat)
        .member("lon", e.lon)
        .raw("conditions", ObjectText()
                               .member("temperature_c", c.temperature_c)
                               .member("cloud_cover_pct", c.cloud_cover_pct)
                               .member("precipitation_mm_h", c.precipitation_mm_h)
                               .member("rain_mm_h", c.rain_mm_h)
                               .member("snow_depth_m", c.snow_depth_m)
                               .member("visibility_m", c.visibility_m)
                               .member("recent_rain_mm_weighted", c.recent_rain_mm_weighted)
                               .member("recent_snowfall_cm_weighted", c.recent_snowfall_cm_weighted)
                               .finish())
        .raw("applied", ObjectText()
                            .member("temperature", a.temperature)
                            .member("cloudiness", a.cloudiness)
                            .member("precipitation", a.precipitation)
                            .member("wetness", a.wetness)
                            .member("ground_snow", a.ground_snow)
                            .member("piled_snow", a.piled_snow)
                            .member("fog_density", a.fog_density)
                            .finish())
        .finish();
  }
  std::string operator()(const events::RuntimeGameChanged& e) const {
    return typed(type)
        .member("active_game", e.active_game)
        .member("running_games", e.running_games)
        .member("dashboard_available", e.dashboard_available)
        .member("keyboard_output", e.keyboard_output)
        .member("warning", e.warning)
        .finish();
  }
  // The sessions are stored as rendered JSON, which raw_text passes on unchanged.
  std::string operator()(const events::GameSessionsChanged& e) const {
    return typed(type).list("sessions", e.sessions, raw_text).finish();
  }
  std::string operator()(const events::GameDetectionChanged& e) const {
    return typed(type)
        .member("active_game", e.active_game)
        .member("running_games", e.running_games)
        .list("sessions", e.sessions,
              [](const GameDetectionEntry& s) {
                // "status" repeats detected in words: a session with detected true reads
                // "running_now", one with false "not_detected". The cast gives member() a
                // string_view, since a conditional over two literals of different length yields a
                // char pointer.
                return ObjectText()
                    .member("session_id", s.session_id)
                    .member("kind", s.kind)
                    .member("display_name", s.display_name)
                    .member("detected", s.detected)
                    .member("status", std::string_view(s.detected ? "running_now" : "not_detected"))
                    .finish();
              })
        .finish();
  }
  // The five session overloads differ in the event's type alone. The name from the table is what
  // tells the reader which change took place.
  std::string operator()(const events::GameSessionStarting& e) const {
    return status_event(type, e.status);
  }
  std::string operator()(const events::GameSessionWaitingForWindow& e) const {
    return status_event(type, e.status);
  }
  std::string operator()(const events::GameSessionActive& e) const {
    return status_event(type, e.status);
  }
  std::string operator()(const events::GameSessionStopped& e) const {
    return status_event(type, e.status);
  }
  std::string operator()(const events::GameSessionError& e) const {
    return status_event(type, e.status);
  }
};

}  // namespace

// The names are part of the JSON text, so renaming one changes what readers of the events receive.
// The switch has no default, which lets a compiler warn when a new enumerator is not handled.
std::string_view connection_status_name(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Connecting:
      return "connecting";
    case ConnectionStatus::Connected:
      return "connected";
    case ConnectionStatus::Reconnecting:
      return "reconnecting";
    case ConnectionStatus::Disconnected:
      return "disconnected";
  }
  // Reached only by a value outside the four enumerators, such as one made by a cast; it is
  // reported as disconnected.
  return "disconnected";
}

// Follows the same pattern as connection_status_name.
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
  // A value outside the enumerators falls back to the mildest kind.
  return "info";
}

// The event must hold an alternative. A variant left valueless by an exception has no position in
// the table.
std::string_view event_type_name(const EngineEvent& event) { return kTypeNames[event.index()]; }

// The name is looked up before the visit because an overload sees only the payload and not the
// index it came from.
std::string serialize_engine_event(const EngineEvent& event) {
  return std::visit(Serializer{event_type_name(event)}, event);
}

// Goes through the codec and not through connection_members, so a change to the connection's
// fields has to be checked in both places.
std::string connection_info_json(const ConnectionInfo& info) { return codec::to_json_text(info); }

// The tick event without its "type" member, for callers that want the snapshot alone. Empty lists
// still keep their keys.
std::string device_monitor_snapshot_json(const DeviceMonitorSnapshot& snapshot) {
  return ObjectText()
      .list("axes", snapshot.axes, axis_json)
      .list("buttons", snapshot.buttons, button_json)
      .list("hats", snapshot.hats, hat_json)
      .finish();
}

// Fills a fresh object by way of health_members, so the text equals the health event's without
// "type".
std::string health_snapshot_json(const HealthSnapshot& health) {
  ObjectText o;
  health_members(o, health);
  return o.finish();
}

}  // namespace engine
