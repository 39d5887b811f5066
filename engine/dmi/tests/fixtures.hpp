// Snapshot parts with every optional member present, for the JSON tests and the benchmark.
#pragma once

#include <limits>

#include "common/timestamp.hpp"
#include "engine/dmi/snapshot.hpp"

namespace engine::dmi::testing {

// Builds a DmiSnapshot and its parts from fixed literals, so repeated calls give the same values.
// The small helpers wrap a value with its source, confidence, endpoint, the time 1760000000100 and
// 23; the part builders call them, and full_snapshot puts the parts together. Nothing is computed
// between parts: a figure that appears in several of them is typed in each and has to be changed
// in each. Some values are there to strain a serializer, such as NaN, infinity, quotes,
// backslashes and non-ASCII text, and several members stay at their defaults beside the filled
// ones.
inline ObservedNumber observed_number(double v, std::string endpoint) {
  return {v,  ValueSource::TswApi, Confidence::Confirmed, std::move(endpoint), 1760000000100,
          23, Provenance::Observed};
}
// Both strings are taken by value and moved into the result, so a caller may pass a literal or a
// temporary such as hud + "Ammeter" without a further copy.
inline ObservedText observed_text(std::string v, std::string endpoint) {
  return {std::move(v),        ValueSource::TswApi, Confidence::Confirmed,
          std::move(endpoint), 1760000000100,       23,
          Provenance::Observed};
}
inline ObservedFlag observed_flag(bool v, std::string endpoint) {
  return {v,  ValueSource::TswApi, Confidence::Confirmed, std::move(endpoint), 1760000000100,
          23, Provenance::Observed};
}
// The value is a signed 32-bit integer, which lets full_controls pass a negative notch.
inline ObservedWhole observed_whole(std::int32_t v, std::string endpoint) {
  return {v,  ValueSource::TswApi, Confidence::Confirmed, std::move(endpoint), 1760000000100,
          23, Provenance::Observed};
}
// Differs from observed_number in two ways: the confidence is Probable, and the braces end at 23
// because no provenance is given.
inline EndpointNumber endpoint_number(double v, std::string endpoint) {
  return {v, ValueSource::TswApi, Confidence::Probable, std::move(endpoint), 1760000000100, 23};
}
inline EndpointText endpoint_text(std::string v, std::string endpoint) {
  return {std::move(v),        ValueSource::TswApi, Confidence::Probable,
          std::move(endpoint), 1760000000100,       23};
}

// The three leading numbers describe one movement: 88.5 km/h, the same speed signed for reverse,
// and 88.5 / 3.6 = 24.5833 m/s. They are filled by position and share a type, so swapping two of
// them would still compile.
inline DmiSpeed full_speed() {
  return {88.5,
          -88.5,
          24.583333333333332,
          "m/s",
          "CurrentSpeed",
          DmiDirection::Reverse,
          ValueSource::TswApi,
          Confidence::Confirmed,
          "CurrentDrivableActor.Function.HUD_GetSpeed",
          1760000000100,
          23};
}

inline DmiSpeedMeter full_speed_meter() {
  DmiSpeedMeter m;
  m.dial_range_kph = 180;
  // The order here is value, provenance, confidence, endpoint, then a label, unlike the helpers
  // above, which put the source second. The label is nullopt for this plain reading.
  m.current_speed_kph = {88.5, Provenance::Observed, Confidence::Confirmed,
                         "CurrentDrivableActor.Function.HUD_GetSpeed", std::nullopt};
  m.permitted_speed_kph = {100.0, Provenance::Observed, Confidence::Confirmed, "DriverAid.Data",
                           "observed_hud_permitted_speed_kph"};
  // A calculated value has no endpoint, so that slot is nullopt and the label alone tells where
  // the zero comes from.
  m.target_speed_kph = {0.0, Provenance::Calculated, Confidence::Probable, std::nullopt,
                        "stop_signal_as_target_speed_zero"};
  m.target_distance_m = {1250.0, Provenance::Observed, Confidence::Confirmed, "DriverAid.Data",
                         "stop_signal_distance_m_as_target_distance"};
  m.release_speed_kph = {15.0, Provenance::Advisory, Confidence::Probable, std::nullopt,
                         "simulated_release_speed_default_15kph"};
  // Empty braces leave this member at its default, in contrast to the filled readings around it.
  m.advisory_brake_marker_distance_m = {};
  m.supervision = SupervisionState::Tsm;
  m.pointer_color = DmiColor::White;
  m.hub_color = DmiColor::Grey;
  m.digit_color = DmiColor::Black;
  // The two ranges overlap from 15 to 100. The second has no upper end, and JSON has no literal
  // for infinity, so this entry shows what the writer puts in its place.
  m.csg_segments = {
      {CsgSegmentKind::Permitted, 0.0, 100.0, DmiColor::Grey, Provenance::Observed,
       Confidence::Confirmed, std::nullopt},
      {CsgSegmentKind::ReleaseGuidance, 15.0, std::numeric_limits<double>::infinity(),
       DmiColor::Yellow, Provenance::Advisory, Confidence::Probable,
       "rsm_advisory_braking_guidance_no_intervention"},
  };
  // The hook sits at 15.0, the same figure as the release speed and the start of the
  // ReleaseGuidance segment above.
  m.hooks = {
      {DmiHookKind::Vrelease, 15.0, DmiColor::Grey, Provenance::Advisory, Confidence::Probable}};
  m.show_release_digital = true;
  m.show_intervention_icon = false;
  m.distance_visible = true;
  m.distance_scale_m = 2000.0;
  m.advisory_target_guidance = true;
  return m;
}

inline DmiLimits full_limits() {
  return {endpoint_number(100.0, "DriverAid.Data"), endpoint_number(60.0, "DriverAid.Data"),
          endpoint_number(1250.5, "DriverAid.Data"),
          endpoint_text("\"Hp 0\" \\ stop", "DriverAid.Data"),
          endpoint_number(812.0, "DriverAid.Data")};
}

inline DmiBraking full_braking() {
  DmiBraking b;
  b.release_speed_kph = endpoint_number(15.0, "DriverAid.Data");
  b.indication_speed_kph = endpoint_number(95.0, "DriverAid.Data");
  b.permitted_speed_kph = endpoint_number(100.0, "DriverAid.Data");
  b.warning_speed_kph = endpoint_number(104.0, "DriverAid.Data");
  // NaN takes the place of a speed between 104 and 115. JSON cannot express it, and NaN never
  // equals itself, so a comparison of this field by value fails even against an identical copy.
  b.intervention_speed_kph =
      endpoint_number(std::numeric_limits<double>::quiet_NaN(), "DriverAid.Data");
  b.emergency_intervention_speed_kph = endpoint_number(115.0, "DriverAid.Data");
  return b;
}

// The direction is braced by hand because it carries two values, -1 and true, where the helpers
// accept one. The -1 agrees with the reverse direction in full_speed.
inline DmiMotion full_motion() {
  return {
      observed_number(-0.25, "CurrentDrivableActor.Function.HUD_GetAcceleration"),
      {-1, true, ValueSource::TswApi, Confidence::Confirmed,
       "CurrentDrivableActor.Function.HUD_GetDirection", 1760000000100, 23, Provenance::Observed}};
}

inline DmiPlanning full_planning() {
  DmiPlanning p;
  // The outer braces are the list and the inner ones its single entry; the lists below follow the
  // same pattern.
  p.speed_restrictions = {{endpoint_number(60.0, "DriverAid.TrackData"),
                           endpoint_number(1500.0, "DriverAid.TrackData")}};
  p.signals = {{endpoint_text("stop", "DriverAid.TrackData"),
                endpoint_number(812.0, "DriverAid.TrackData")}};
  p.gradient_percent = endpoint_number(-1.2, "DriverAid.TrackData");
  // The closing plain number is a hundred times the 220.0 before it, and the station below repeats
  // the pair. Both are literals, so changing one means changing the other.
  p.markers = {{endpoint_text("Km 12.4", "DriverAid.TrackData"),
                endpoint_text("platform", "DriverAid.TrackData"),
                endpoint_number(2400.0, "DriverAid.TrackData"),
                endpoint_number(220.0, "DriverAid.TrackData"), 22000.0}};
  p.stations = {{endpoint_text("Köln Hbf", "DriverAid.TrackData"),
                 endpoint_number(3100.0, "DriverAid.TrackData"),
                 endpoint_number(220.0, "DriverAid.TrackData"), 22000.0}};
  // Here too the plain number is a hundred times the first: 500.0 gives 50000.0.
  p.track_profile = {{endpoint_number(500.0, "DriverAid.TrackData"), 50000.0,
                      endpoint_number(54.5, "DriverAid.TrackData"), true}};
  p.distance_scale_options_m = {1000, 2000, 4000, 8000, 16000, 32000};
  p.route_monitor.revision = "9f3a0c11d2e4b587";
  p.route_monitor.origin_distance_m = 0.0;
  p.route_monitor.generated_at_ms = 1760000000123;
  // Copies the list filled just above, so it has to stay after that assignment; placed earlier it
  // would copy an empty list.
  p.route_monitor.distance_scale_options_m = p.distance_scale_options_m;
  // One item carries every kind of detail at once, although its type is Platform, so each detail
  // block is written at least once.
  RouteMonitorItem every;
  every.id = "marker-platform:1:km-12.4";
  every.type = RouteItemType::Platform;
  every.distance_start_m = 2400.0;
  // The start is finite and the end is not, which makes a length computed from this item infinite.
  every.distance_end_m = std::numeric_limits<double>::infinity();
  every.speed_limit = RouteItemSpeedLimit{60.0};
  every.signal = RouteItemSignal{"stop"};
  every.marker = RouteItemMarker{"Km 12.4", "platform"};
  every.station = RouteItemStation{"Köln Hbf"};
  every.platform = RouteItemPlatform{"Km 12.4", 220.0};
  every.gradient = RouteItemGradient{-12.0, true};
  every.brake_marker = RouteItemBrakeMarker{"stop_signal"};
  // Sets only the id, type and range. Details stay unset, so a caller adds the one it needs
  // afterwards, and the tunnel item keeps none.
  auto item = [](std::string id, RouteItemType type, double start, double end) {
    RouteMonitorItem i;
    i.id = std::move(id);
    i.type = type;
    i.distance_start_m = start;
    i.distance_end_m = end;
    return i;
  };
  RouteMonitorItem tunnel = item("tunnel:1:sector", RouteItemType::TunnelSector, 100.0, 600.0);
  // Start and end are both 812.0, a point with zero length, while the tunnel runs from 100 to 600.
  RouteMonitorItem signal = item("signal:1:stop", RouteItemType::Signal, 812.0, 812.0);
  signal.signal = RouteItemSignal{"stop"};
  RouteMonitorItem bare_marker = item("marker:1:item", RouteItemType::RouteMarker, 900.0, 900.0);
  // Assigns a marker whose own members are defaults, which is a different case from the tunnel
  // item, where no marker is assigned.
  bare_marker.marker = RouteItemMarker{};
  // The starts run 2400, 100, 812, 900, so the list is not sorted by distance. The braces copy the
  // four locals.
  p.route_monitor.items = {every, tunnel, signal, bare_marker};
  return p;
}

inline DmiControls full_controls() {
  DmiControls c;
  // Shared prefix of the endpoint names; each hud + "..." makes a new string, so hud itself stays
  // intact for the next use.
  const std::string hud = "CurrentDrivableActor.Function.HUD_Get";
  // In the first gauge each small figure is the large one divided by 1,000,000: 500000 gives 0.5
  // and 480000 gives 0.48. The second has an index and four default readings.
  c.brake_gauges = {
      {2, observed_number(500000.0, hud + "BrakeGauge_2"),
       observed_number(480000.0, hud + "BrakeGauge_2"), observed_number(0.5, hud + "BrakeGauge_2"),
       observed_number(0.48, hud + "BrakeGauge_2")},
      {0, {}, {}, {}, {}},
  };
  // Infinity inside an observed reading, whereas the speed meter has it in a plain range bound.
  c.ammeter = observed_number(std::numeric_limits<double>::infinity(), hud + "Ammeter");
  c.effort = {observed_number(152000.0, hud + "TractiveEffort"),
              observed_number(0.0, hud + "TractiveEffort"),
              {}};
  c.power_handle = {observed_number(0.75, hud + "PowerHandle"),
                    observed_flag(true, hud + "PowerHandle"),
                    observed_flag(false, hud + "PowerHandle")};
  // Written out because it holds a mode and a display text beside the number. The 75.0 and "75 %"
  // match the 0.75 of the power handle above, but are not derived from it.
  c.power_display = {
      PowerDisplayMode::Percent, 75.0,          "75 %", ValueSource::TswApi, Confidence::Confirmed,
      hud + "PowerHandle",       1760000000100, 23,     Provenance::Observed};
  c.cruise_control_target_kph = observed_number(120.0, "CurrentDrivableActor/AFB.InputValue");
  c.confirmed_cruise_control_target_kph = {};
  c.electric_brake_handle = {observed_number(0.0, hud + "ElectricBrakeHandle"),
                             observed_flag(false, hud + "ElectricBrakeHandle")};
  c.locomotive_brake_handle = {observed_number(0.1, hud + "LocomotiveBrakeHandle"),
                               observed_flag(true, hud + "LocomotiveBrakeHandle")};
  c.train_brake_handle = {};
  c.traction_lock = observed_flag(false, hud + "IsTractionLocked");
  c.throttle_notch =
      observed_whole(-3, "CurrentDrivableActor/Throttle.Function.GetCurrentNotchIndex");
  c.throttle_status = observed_text("Notch 3", "CurrentDrivableActor/Throttle.DisplayInfo");
  c.reverser_notch = {};
  c.train_brake_notch =
      observed_whole(2, "CurrentDrivableActor/TrainBrakeHandle.Function.GetCurrentNotchIndex");
  c.automatic_brake_status = observed_text("", "CurrentDrivableActor/TrainBrakeHandle.DisplayInfo");
  c.direct_brake_status = {};
  return c;
}

inline DmiIdentity full_identity() {
  DmiIdentity i;
  i.service_name = observed_text("RE 4 Aachen", "DriverAid.PlayerInfo");
  i.player_profile_name = observed_text("Driver", "DriverAid.PlayerInfo");
  i.driver_id_label = {};
  i.current_tile = observed_text("12_-4", "DriverAid.PlayerInfo");
  i.player_object_class = observed_text("BP_Player_C", "Player.ObjectClass");
  i.current_actor_class = observed_text("RVM_DB_BR101_C", "CurrentDrivableActor.ObjectClass");
  i.current_actor_name = observed_text("BR101_1", "CurrentDrivableActor.ObjectName");
  i.train_identifier = {};
  // Only the second coordinate is NaN, so a reader has to check each one and not just whether the
  // position exists.
  i.geolocation = {
      observed_number(50.9432, "DriverAid.PlayerInfo"),
      observed_number(std::numeric_limits<double>::quiet_NaN(), "DriverAid.PlayerInfo")};
  // The leading index matches the number in the endpoint path, 0 with CurrentFormation/0 and 1
  // with CurrentFormation/1. The second vehicle has a class but a default name.
  i.formation_vehicles = {
      {0, observed_text("RVM_DB_BR101_C", "CurrentFormation/0.ObjectClass"),
       observed_text("BR101_1", "CurrentFormation/0.ObjectName")},
      {1, observed_text("RVM_DB_Bpmz_C", "CurrentFormation/1.ObjectClass"), {}},
  };
  i.formation_length_m = observed_number(212.4, "CurrentFormation.FormationLength");
  return i;
}

inline DmiFacts full_facts() {
  DmiFacts f;
  // This fact comes from bundled metadata, not from a live reading, so the endpoint, time and last
  // number are all nullopt.
  f.etcs_level = {
      "2",         ValueSource::BundledMetadata, Confidence::Confirmed, std::nullopt, std::nullopt,
      std::nullopt};
  f.etcs_mode = {};
  f.protection_systems = {{"PZB", ValueSource::BundledMetadata, Confidence::Confirmed, std::nullopt,
                           std::nullopt, std::nullopt}};
  f.matched_metadata_id = "tsw_db_br101_expert_safety_systems";
  f.metadata_citations = {{"tsw_wiki_db_br101", "DB \"BR\" 101",
                           "https://example.org/wiki/DB_BR_101", "Train Sim World Wiki",
                           "2026-05-02"}};
  f.metadata_diagnostics = {"metadata record x has no citations"};
  return f;
}

// The first item fills both optional arguments and the second passes nullopt for both; their texts
// contain quotes and a backslash that need escaping.
inline DmiDiagnostics full_diagnostics() {
  return {true,
          {DiagnosticItem::from_status("current_speed_kph", DiagnosticStatus::Stale,
                                       "CurrentDrivableActor.Function.HUD_GetSpeed", 2500,
                                       "Speed candidate is \"stale\"; supervision is degraded"),
           DiagnosticItem::from_status("release_speed_kph", DiagnosticStatus::Unavailable,
                                       std::nullopt, std::nullopt, "No release speed \\ source")}};
}

// The first id ends in its own timestamp, so the two must be changed together. The second id is
// fixed text, and its message is 123 ms older.
inline std::vector<DmiMessage> full_messages() {
  return {{"dmi-supervision-warning-1760000000123", MessageSeverity::Warning,
           "Warning threshold exceeded", 1760000000123, ValueSource::Derived,
           "backend:dmi_runtime:supervision", Confidence::Confirmed, true},
          {"dmi-wheel-slip", MessageSeverity::Error, "Wheel \"slip\"", 1760000000000,
           ValueSource::Derived, "backend:dmi_runtime", Confidence::Confirmed, false}};
}

inline core::LiveWeatherStatus full_weather() {
  core::LiveWeatherStatus w;
  w.enabled = true;
  w.state = core::LiveWeatherState::Transitioning;
  w.message = "Moving towards live weather";
  // Counted in whole seconds, unlike the millisecond integers elsewhere: 1760000000 s is the same
  // instant as 1760000000000 ms.
  w.last_attempt_at = common::UtcTime{std::chrono::sys_seconds{std::chrono::seconds{1760000000}}};
  w.next_retry_at = w.last_attempt_at;
  w.last_poll_at = w.last_attempt_at;
  w.last_lat = 50.9432;
  w.last_lon = 6.9586;
  // These are floats. 12.5 and 0.75 are exact in binary but 0.1 is not, so widening to double
  // before printing would show extra digits.
  w.last_applied = core::LiveWeatherValues{12.5f, 0.75f, 0.1f, 0.2f, 0.0f, 0.0f, 0.05f};
  w.transition_started_at = w.last_attempt_at;
  w.transition_ends_at = w.last_attempt_at;
  // Set by hand: the transition starts and ends at the same instant, so a share of elapsed time
  // could not be worked out from those two fields.
  w.transition_progress = 0.5f;
  // Called last, so anything it writes replaces the assignments above; moving it up could change
  // the result.
  w.fail(core::LiveWeatherErrorKind::ForecastRefused, "HTTP 503");
  return w;
}

inline DmiRuntime full_runtime() {
  DmiRuntime r;
  r.sim_time_iso = "2026-05-12T08:15:00";
  r.wheel_slip = true;
  r.sifa_status = SifaStatus::FirstWarning;
  r.sifa_enabled =
      dashboard_feed::FeedValue{{dashboard_feed::FreshnessState::Fresh, 1760000000100, 23},
                                "CurrentDrivableActor/Sifa.Enabled",
                                true};
  // Unavailable and without a time or number, yet it still carries a value. The value is a JSON
  // object, since nlohmann::json reads a list of string-led pairs as an object, while sifa_enabled
  // holds a plain boolean.
  r.sifa_cut_in = dashboard_feed::FeedValue{
      {dashboard_feed::FreshnessState::Unavailable, std::nullopt, std::nullopt},
      "CurrentDrivableActor/Sifa.CutIn",
      nlohmann::json{{"IsCutIn", false}, {"Level", 2}}};
  // Built as a local and then copied in, so the fields not named here keep the defaults of
  // PzbState.
  PzbState pzb;
  pzb.system_on = true;
  pzb.mode = PzbMode::M;
  pzb.hz1000 = true;
  pzb.restricted = true;
  pzb.speed_limit_kph = 40.0f;
  r.pzb = pzb;
  r.lzb = LzbState{false, true};
  return r;
}

inline DmiSnapshot full_snapshot() {
  DmiSnapshot s;
  s.sequence = 42;
  // 23 ms later than the readings' 1760000000100, and equal to the time in the route monitor, the
  // first message and both sound intents.
  s.generated_at_ms = 1760000000123;
  s.connection = {core::ConnectionStatus::Connected, "127.0.0.1", 31270, "slow answer"};
  s.freshness = dashboard_feed::FreshnessState::Fresh;
  s.speed = full_speed();
  // Repeats the state set in full_speed_meter; neither is copied from the other, so a change to
  // one needs the same change in the other.
  s.supervision = SupervisionState::Tsm;
  s.speed_meter = full_speed_meter();
  s.limits = full_limits();
  s.braking = full_braking();
  s.motion = full_motion();
  s.controls = full_controls();
  s.planning = full_planning();
  s.identity = full_identity();
  s.facts = full_facts();
  s.diagnostics = full_diagnostics();
  s.messages = full_messages();
  s.sound_intents = {{SoundIntentKind::SinfoOnce, 1760000000123},
                     {SoundIntentKind::S2Start, 1760000000123}};
  s.weather = full_weather();
  s.runtime = full_runtime();
  return s;
}

}  // namespace engine::dmi::testing
