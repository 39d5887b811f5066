/*
 * Turns an engine event into one compact JSON object whose first member is "type".
 * serialize_engine_event looks up the name of the event's kind and visits the variant with a
 * Serializer that carries that name. Some overloads build the object member by member, others
 * splice the members of an already rendered object in after "type", and the dashboard and DMI
 * snapshots go through the writers of their own modules. Snapshots and settings held by pointer
 * fall back to a default value when the pointer is null, so these events still give a complete
 * object.
 */
#include "engine/event_json/event_json.hpp"

#include "codec/write.hpp"
#include "engine/core/device_monitor_json.hpp"
#include "engine/core/object_text.hpp"
#include "engine/dashboard_feed/snapshot.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/dmi/values.hpp"
#include "engine/settings/settings.hpp"

namespace engine::event_json {
namespace {

// Puts "type" in first, so that members chained on later follow it. The object is returned
// unfinished; the caller gets the text from finish().
core::ObjectText typed(std::string_view type) {
  core::ObjectText o;
  o.member("type", type);
  return o;
}

// "type", then the members of the compact object `object` at the same level.
std::string typed_with_members(std::string_view type, std::string_view object) {
  // The splice works on text alone, without parsing: {"type":"a"} loses its closing brace, gains a
  // comma and takes {"b":1} without its opening brace, giving {"type":"a","b":1}. The object must
  // therefore have its brace as the very first character, and a "type" member of its own would
  // appear twice.
  std::string out = typed(type).finish();
  // An empty object {} is two characters long and adds no members, so "type" stands alone; going
  // on would leave a comma before the closing brace. Empty text takes the same way out.
  if (object.size() <= 2) return out;
  out.pop_back();
  out.push_back(',');
  out.append(object.substr(1));
  return out;
}

// Hands list() the stored JSON of an element as it is, so that a session rendered earlier becomes
// a nested value and not an escaped string.
std::string raw_text(const core::JsonText& t) { return t.text; }

// Writes "type" into a map that is still open and lets the snapshot's serializer add its members
// to that same map, which spares rendering the snapshot to a string and splicing it. The
// serializer must not wrap its members in a map of its own.
std::string dashboard_event(std::string_view type, const engine::core::DashboardSnapshot& d) {
  codec::JsonTextWriter w;
  w.begin_map();
  w.key("type");
  w.text(type);
  dashboard_feed::serialize_dashboard_snapshot(w, d);
  w.end_map();
  return w.take();
}

// Nests the rendered status under a "status" key, where typed_with_members would put its fields
// beside "type".
std::string status_event(std::string_view type, const core::JsonText& status) {
  return typed(type).raw("status", status).finish();
}

// Visitor with one overload per event kind. std::visit compiles only if each alternative of
// EngineEvent is accepted, so a new kind needs an overload here. The type name is a borrowed view,
// so its characters must outlive the visit.
struct Serializer {
  std::string_view type;

  std::string operator()(const core::events::Connection& e) const {
    return typed_with_members(type, core::connection_info_json(e.info));
  }
  // The codec renders the event's fields as an object, so the names and order of these members are
  // decided there and not here.
  std::string operator()(const core::events::LocoChanged& e) const {
    return typed_with_members(type, codec::to_json_text(e));
  }
  std::string operator()(const core::events::TelemetryChanged& e) const {
    return typed(type)
        .member("group_id", e.group_id)
        .member("endpoint", e.endpoint)
        .member("value", e.value)
        .finish();
  }
  std::string operator()(const core::events::DeviceAdded& e) const {
    return typed(type).member("id", e.id).member("display_name", e.display_name).finish();
  }
  std::string operator()(const core::events::DeviceRemoved& e) const {
    return typed(type).member("id", e.id).finish();
  }
  std::string operator()(const core::events::DeviceMonitorTick& e) const {
    return typed_with_members(type, core::device_monitor_snapshot_json(e.snapshot));
  }
  std::string operator()(const core::events::BindingTriggered& e) const {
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
  std::string operator()(const core::events::KeyActionSent& e) const {
    return typed(type).member("action", e.action).member("value", e.value).finish();
  }
  // The entry is JSON text already. raw() embeds it as a nested value; treating it as a string
  // member would quote and escape it.
  std::string operator()(const core::events::ProfileAdded& e) const {
    return typed(type).raw("entry", e.entry).finish();
  }
  std::string operator()(const core::events::ProfileRemoved& e) const {
    return typed(type).member("id", e.id).finish();
  }
  std::string operator()(const core::events::ProfileModified& e) const {
    return typed(type).raw("entry", e.entry).finish();
  }
  // An empty id is written as "id":null; the key is not dropped.
  std::string operator()(const core::events::ActiveProfileChanged& e) const {
    return typed(type).member("id", e.id).finish();
  }
  std::string operator()(const core::events::ActiveHardwareLayoutChanged& e) const {
    return typed(type).member("layout_id", e.layout_id).member("name", e.name).finish();
  }
  std::string operator()(const core::events::ControlResolutionChanged& e) const {
    return typed_with_members(type, codec::to_json_text(e));
  }
  std::string operator()(const core::events::CalibrationStepUpdate& e) const {
    return typed(type)
        .member("session", e.session)
        .member("step", e.step)
        .member("axis", e.axis)
        .finish();
  }
  std::string operator()(const core::events::Notification& e) const {
    // The builder is kept in a variable because the members after "message" depend on what the
    // event holds.
    auto o = typed(type);
    o.member("kind", core::notification_kind_name(e.kind))
        .member("title", e.title)
        .member("message", e.message);
    if (e.action) {
      o.raw("action", core::ObjectText()
                          .member("label", e.action->label)
                          .member("command", e.action->command)
                          .finish());
    } else {
      // The key is present even without an action, as a bare null and not as the string "null".
      o.raw("action", "null");
    }
    // The code decides for both members: when it is empty, neither "code" nor "games" is written,
    // even if games has entries.
    if (!e.code.empty()) o.member("code", e.code).member("games", e.games);
    return o.finish();
  }
  std::string operator()(const core::events::HealthSnapshot& e) const {
    return typed_with_members(type, core::health_snapshot_json(e.snapshot));
  }
  std::string operator()(const core::events::DashboardSnapshot& e) const {
    // The conditional mixes an existing object with a temporary, so its result is a copy of the
    // snapshot that lives until the call returns.
    return dashboard_event(type, e.snapshot ? *e.snapshot : engine::core::DashboardSnapshot{});
  }
  std::string operator()(const core::events::DmiSnapshot& e) const {
    // The DMI module writes the complete event, "type" included, so the name held by this visitor
    // is not used. Renaming the kind means changing it there as well.
    return dmi::dmi_snapshot_event_json(e.snapshot ? *e.snapshot : engine::core::DmiSnapshot{});
  }
  std::string operator()(const core::events::SettingsChanged& e) const {
    // The compact layout is needed because typed_with_members recognises an empty object by its
    // length and appends the rest of the text unchanged.
    return typed_with_members(
        type, settings::settings_to_json_text(e.settings ? *e.settings : settings::Settings{},
                                              codec::JsonLayout::Compact));
  }
  std::string operator()(const core::events::CompanionUiStateChanged& e) const {
    // The payload was rendered before it reached this event, so its text has to be a compact
    // object already; its members end up next to "type".
    return typed_with_members(type, e.payload.text);
  }
  std::string operator()(const core::events::CompanionDisplayStatusChanged& e) const {
    return typed_with_members(type, e.status.text);
  }
  std::string operator()(const core::events::LiveWeatherUpdated& e) const {
    const auto& c = e.conditions;
    const auto& a = e.applied;
    // Both groups are finished as objects of their own and embedded raw, which keeps the weather
    // readings in "conditions" apart from the values in "applied".
    return typed(type)
        .member("lat", e.lat)
        .member("lon", e.lon)
        .raw("conditions", core::ObjectText()
                               .member("temperature_c", c.temperature_c)
                               .member("cloud_cover_pct", c.cloud_cover_pct)
                               .member("precipitation_mm_h", c.precipitation_mm_h)
                               .member("rain_mm_h", c.rain_mm_h)
                               .member("snow_depth_m", c.snow_depth_m)
                               .member("visibility_m", c.visibility_m)
                               .member("recent_rain_mm_weighted", c.recent_rain_mm_weighted)
                               .member("recent_snowfall_cm_weighted", c.recent_snowfall_cm_weighted)
                               .finish())
        .raw("applied", core::ObjectText()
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
  std::string operator()(const core::events::RuntimeGameChanged& e) const {
    return typed_with_members(type, codec::to_json_text(e));
  }
  std::string operator()(const core::events::GameSessionsChanged& e) const {
    return typed(type).list("sessions", e.sessions, raw_text).finish();
  }
  std::string operator()(const core::events::GameDetectionChanged& e) const {
    return typed(type)
        .member("active_game", e.active_game)
        .member("running_games", e.running_games)
        .list("sessions", e.sessions,
              [](const core::GameDetectionEntry& s) {
                // The status text is derived from detected, so the two members cannot disagree.
                // The explicit string_view is there because the two literals differ in length, and
                // the conditional would otherwise yield a plain char pointer.
                return core::ObjectText()
                    .member("session_id", s.session_id)
                    .member("kind", s.kind)
                    .member("display_name", s.display_name)
                    .member("detected", s.detected)
                    .member("status", std::string_view(s.detected ? "running_now" : "not_detected"))
                    .finish();
              })
        .finish();
  }
  // This and the four overloads below share one shape, so a reader tells the session kinds apart
  // by "type" and not by the layout.
  std::string operator()(const core::events::GameSessionStarting& e) const {
    return status_event(type, e.status);
  }
  std::string operator()(const core::events::GameSessionWaitingForWindow& e) const {
    return status_event(type, e.status);
  }
  std::string operator()(const core::events::GameSessionActive& e) const {
    return status_event(type, e.status);
  }
  std::string operator()(const core::events::GameSessionStopped& e) const {
    return status_event(type, e.status);
  }
  std::string operator()(const core::events::GameSessionError& e) const {
    return status_event(type, e.status);
  }
};

}  // namespace

std::string serialize_engine_event(const core::EngineEvent& event) {
  // The name and the overload are both chosen from the same event, so they match as long as the
  // names follow the order of the variant's alternatives.
  return std::visit(Serializer{core::event_type_name(event)}, event);
}

}  // namespace engine::event_json
