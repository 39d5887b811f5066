/*
 * Pins the JSON text of engine events character for character, and the delivery rules of the event
 * bus. The golden table feeds sample events through serialize_engine_event and marks the kinds it
 * has covered, so that a kind without an expected text makes the test fail. Kinds with a large
 * payload are compared with the output of that payload's own serializer instead. The bus tests
 * send telemetry events that carry a running number, which lets them check order, loss and
 * delivery to several receivers from the number alone.
 */
#include "engine/core/events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/event_bus.hpp"
#include "engine/dashboard_feed/snapshot.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/event_json/event_json.hpp"
#include "engine/settings/settings.hpp"

namespace {

using namespace engine;
using namespace engine::core;
using namespace engine::core::events;
using engine::event_json::serialize_engine_event;

// Gives ids that differ in the last byte only, so the expected texts stay easy to compare:
// uuid(0xc8) prints as 67e55044-10b1-426f-9247-bb680e5fe0c8 and uuid(1) ends in e001.
common::Uuid uuid(std::uint8_t last) {
  std::array<std::uint8_t, 16> b{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                                 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, last};
  return common::Uuid(b);
}

// A connection with its error text filled in. It serves both as a golden case and as part of the
// dashboard snapshot.
const ConnectionInfo kConnection{ConnectionStatus::Disconnected, "127.0.0.1", 31270,
                                 std::string("No active TSW session")};
// JSON has no number for NaN, so the cases that use this value expect null in its place.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// One sample event and the exact text it must give. The text is compared as a string, so a change
// in member order, spacing or number format fails the test even if the JSON means the same.
struct Golden {
  EngineEvent event;
  const char* json;
};

// The event is "type" followed by the members of the snapshot's own JSON object.
TEST(EngineEventJson, DashboardSnapshotIsTypeThenTheSnapshotMembers) {
  // Events hold the snapshot by pointer, so the test builds it as a shared object and can still
  // read it after the event is made.
  auto dashboard = std::make_shared<engine::core::DashboardSnapshot>();
  dashboard->sequence = 7;
  dashboard->connection = kConnection;
  dashboard->unresolved_endpoints = {"A.B"};
  const std::string body = dashboard_feed::dashboard_snapshot_json(*dashboard);
  // The events:: prefix is needed: the using directives bring in both the snapshot struct and the
  // event of the same name, and the bare name would be ambiguous.
  const std::string event = serialize_engine_event(events::DashboardSnapshot{dashboard});
  // substr(1) drops the opening brace of the snapshot's own text, because the expected prefix
  // already supplies one.
  EXPECT_EQ(event, R"({"type":"dashboard_snapshot",)" + body.substr(1));
  // The comparison above would still hold if both texts lost a member. This check looks at the
  // snapshot text itself and shows that an unset loco and health are written as null and not left
  // out.
  EXPECT_NE(body.find(R"("unresolved_endpoints":["A.B"],"loco":null,"health":null)"),
            std::string::npos);
}

TEST(EngineEventJson, GoldenTextOfEveryKind) {
  // The DMI event is compared after the table, against the text of the DMI module, and only needs
  // a few recognisable values.
  auto dmi = std::make_shared<engine::core::DmiSnapshot>();
  dmi->sequence = 1;
  dmi->generated_at_ms = 2;
  dmi->connection = {ConnectionStatus::Connected, "h", 1, std::nullopt};

  // The seventh value, recent_rain_mm_weighted, is NaN and must come out as null while its
  // neighbours stay numbers. The 0.1f values must print as 0.1, not as the longer decimal that
  // widening a float to double would show.
  LiveWeatherConditions conditions{12.5f, 80, 0.1f, 0.0f, 0.0f, 10000.0f, kNan, 0.0f};
  LiveWeatherValues applied{0.5f, 0.8f, 0.1f, 0.2f, 0.0f, 0.0f, 0.05f};

  // Several kinds appear more than once to cover their variants: optional fields set and empty,
  // lists with and without entries, and a notification with and without an action. A refused key
  // adds "error_kind" and "key_file" to the connection, while the other connection cases leave
  // both keys out. The press count 18446744073709551615 is the largest unsigned 64-bit value, so
  // it would change if it passed through a double or a signed integer.
  const Golden cases[] =
      {
          {Connection{kConnection},
           R"({"type":"connection","status":"disconnected","host":"127.0.0.1","port":31270,"error":"No active TSW session"})"},
          {Connection{{ConnectionStatus::Connected, "h", 1, std::nullopt}},
           R"({"type":"connection","status":"connected","host":"h","port":1,"error":null})"},
          {Connection{{ConnectionStatus::Reconnecting, "h", 1,
                       std::string("Authentication failed: check CommAPIKey.txt matches the "
                                   "running game"),
                       engine::core::ConnectionErrorKind::KeyRefused, "/k/CommAPIKey.txt"}},
           R"({"type":"connection","status":"reconnecting","host":"h","port":1,"error":"Authentication failed: check CommAPIKey.txt matches the running game","error_kind":"key_refused","key_file":"/k/CommAPIKey.txt"})"},
          {LocoChanged{"BP_Class66", "Class 66", true, {"throttle"}, {}},
           R"({"type":"loco_changed","object_class":"BP_Class66","friendly_name":"Class 66","from_cache":true,"resolved_controls":["throttle"],"extras_available":[]})"},
          {TelemetryChanged{10, "CurrentDrivableActor.Function.HUD_GetSpeed", nlohmann::json(12.5)},
           R"({"type":"telemetry_changed","group_id":10,"endpoint":"CurrentDrivableActor.Function.HUD_GetSpeed","value":12.5})"},
          {DeviceAdded{"raildriver:05f3:00d2", "RailDriver"},
           R"({"type":"device_added","id":"raildriver:05f3:00d2","display_name":"RailDriver"})"},
          {DeviceRemoved{"sdl:030000"}, R"({"type":"device_removed","id":"sdl:030000"})"},
          {DeviceMonitorTick{{{{"sdl:1", 2, 0.1f, -1.0f, 0.5f, std::nullopt}},
                              {{"sdl:1", 3, true, 18446744073709551615u}},
                              {{"sdl:1", 0, "NE"}}}},
           R"({"type":"device_monitor_tick","axes":[{"device":"sdl:1","index":2,"raw":0.1,"calibrated":-1.0,"post_mode":0.5,"in_game":null}],"buttons":[{"device":"sdl:1","index":3,"pressed":true,"press_count":18446744073709551615}],"hats":[{"device":"sdl:1","index":0,"direction":"NE"}]})"},
          {BindingTriggered{uuid(0xc8), 12, "sdl:1", std::nullopt, "horn", nlohmann::json(true),
                            "interactive"},
           R"({"type":"binding_triggered","profile_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","binding_id":12,"source_device":"sdl:1","canonical_control":null,"action":"horn","value":true,"priority":"interactive"})"},
          {KeyActionSent{"throttle_up", 0.1},
           R"({"type":"key_action_sent","action":"throttle_up","value":0.1})"},
          {ProfileAdded{{R"({"id":"x"})"}}, R"({"type":"profile_added","entry":{"id":"x"}})"},
          {ProfileRemoved{uuid(0xc8)},
           R"({"type":"profile_removed","id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"},
          {ProfileModified{{R"({"id":"y"})"}}, R"({"type":"profile_modified","entry":{"id":"y"}})"},
          {ActiveProfileChanged{std::nullopt}, R"({"type":"active_profile_changed","id":null})"},
          {ActiveHardwareLayoutChanged{uuid(1), "Desk"},
           R"({"type":"active_hardware_layout_changed","layout_id":"67e55044-10b1-426f-9247-bb680e5fe001","name":"Desk"})"},
          {ControlResolutionChanged{uuid(1), std::nullopt, "BP_Class66"},
           R"({"type":"control_resolution_changed","layout_id":"67e55044-10b1-426f-9247-bb680e5fe001","adapter_id":null,"object_class":"BP_Class66"})"},
          {CalibrationStepUpdate{"s1", "capture_min", std::nullopt},
           R"({"type":"calibration_step_update","session":"s1","step":"capture_min","axis":null})"},
          {CalibrationStepUpdate{"s1", "capture_max", std::uint16_t{3}},
           R"({"type":"calibration_step_update","session":"s1","step":"capture_max","axis":3})"},
          {Notification{NotificationKind::Warning, "T", "M", std::nullopt, {}, {}},
           R"({"type":"notification","kind":"warning","title":"T","message":"M","action":null})"},
          {Notification{NotificationKind::Info,
                        "T",
                        "say \"x\"\n",
                        NotificationAction{"Open", "open_logs"},
                        {},
                        {}},
           R"({"type":"notification","kind":"info","title":"T","message":"say \"x\"\n","action":{"label":"Open","command":"open_logs"}})"},
          {events::HealthSnapshot{{0.0f, 12, 0, 0}},
           R"({"type":"health_snapshot","engine_rss_mb":0.0,"rtt_ms":12,"pending_writes":0,"input_queue_depth":0})"},
          {events::HealthSnapshot{{kNan, 0, 1, 2}},
           R"({"type":"health_snapshot","engine_rss_mb":null,"rtt_ms":0,"pending_writes":1,"input_queue_depth":2})"},
          {CompanionUiStateChanged{
               {R"({"selected_planning_target_id":null,"selected_planning_distance_scale_m":4000.0,"selected_speed_dial_range_kph":null,"language":null,"origin":null,"app_messages":[{"id":"m1","text":"Hi","type":"info","timestamp_ms":5}]})"}},
           R"({"type":"companion_ui_state_changed","selected_planning_target_id":null,"selected_planning_distance_scale_m":4000.0,"selected_speed_dial_range_kph":null,"language":null,"origin":null,"app_messages":[{"id":"m1","text":"Hi","type":"info","timestamp_ms":5}]})"},
          {CompanionDisplayStatusChanged{
               {R"({"state":"active","url":"http://192.168.1.2:51160/","token_hint":null,"bound_addr":null,"clients":[{"id":"c1","remote_addr":"192.168.1.3:5000","device_name":null,"connected_at_ms":1,"last_seen_at_ms":2}],"pending_pairings":[{"code":"123456","device_name":"Tablet","requested_at_ms":3,"last_seen_at_ms":4,"re_pairing":true,"trusted_device_name":"Pixel"}],"error":null})"}, {}},
           R"({"type":"companion_display_status_changed","state":"active","url":"http://192.168.1.2:51160/","token_hint":null,"bound_addr":null,"clients":[{"id":"c1","remote_addr":"192.168.1.3:5000","device_name":null,"connected_at_ms":1,"last_seen_at_ms":2}],"pending_pairings":[{"code":"123456","device_name":"Tablet","requested_at_ms":3,"last_seen_at_ms":4,"re_pairing":true,"trusted_device_name":"Pixel"}],"error":null})"},
          {LiveWeatherUpdated{51.5, -0.12, conditions, applied},
           R"({"type":"live_weather_updated","lat":51.5,"lon":-0.12,"conditions":{"temperature_c":12.5,"cloud_cover_pct":80,"precipitation_mm_h":0.1,"rain_mm_h":0.0,"snow_depth_m":0.0,"visibility_m":10000.0,"recent_rain_mm_weighted":null,"recent_snowfall_cm_weighted":0.0},"applied":{"temperature":0.5,"cloudiness":0.8,"precipitation":0.1,"wetness":0.2,"ground_snow":0.0,"piled_snow":0.0,"fog_density":0.05}})"},
          {RuntimeGameChanged{"none", {}, false, "none", std::nullopt},
           R"({"type":"runtime_game_changed","active_game":"none","running_games":[],"dashboard_available":false,"keyboard_output":"none","warning":null})"},
          {GameSessionsChanged{{{R"({"id":"s"})"}}},
           R"({"type":"game_sessions_changed","sessions":[{"id":"s"}]})"},
          {GameDetectionChanged{
               "simrail",
               {"simrail"},
               {{uuid(2), "sim_rail", "SimRail", true}, {uuid(3), "custom", "Mine", false}}},
           R"({"type":"game_detection_changed","active_game":"simrail","running_games":["simrail"],"sessions":[{"session_id":"67e55044-10b1-426f-9247-bb680e5fe002","kind":"sim_rail","display_name":"SimRail","detected":true,"status":"running_now"},{"session_id":"67e55044-10b1-426f-9247-bb680e5fe003","kind":"custom","display_name":"Mine","detected":false,"status":"not_detected"}]})"},
          {GameDetectionChanged{"none", {}, {}},
           R"({"type":"game_detection_changed","active_game":"none","running_games":[],"sessions":[]})"},
          {GameSessionStarting{{R"({"state":"starting"})"}},
           R"({"type":"game_session_starting","status":{"state":"starting"}})"},
          {GameSessionWaitingForWindow{{R"({"state":"waiting_for_window"})"}},
           R"({"type":"game_session_waiting_for_window","status":{"state":"waiting_for_window"}})"},
          {GameSessionActive{{R"({"state":"active"})"}},
           R"({"type":"game_session_active","status":{"state":"active"}})"},
          {GameSessionStopped{{R"({"state":"no_session"})"}},
           R"({"type":"game_session_stopped","status":{"state":"no_session"}})"},
          {GameSessionError{{R"({"state":"error"})"}},
           R"({"type":"game_session_error","status":{"state":"error"}})"},
      };
  // One flag per alternative of the variant, so the list grows by itself when a kind is added, and
  // the loop at the end then reports the new kind until it has a case.
  std::vector<bool> seen(std::variant_size_v<EngineEvent>, false);
  for (const auto& c : cases) {
    // The flag records that a case exists, not that it passed; a wrong text is reported by the
    // next line.
    seen[c.event.index()] = true;
    // EXPECT lets the remaining cases run after a mismatch, and the type name tells which row
    // failed.
    EXPECT_EQ(serialize_engine_event(c.event), c.json) << event_type_name(c.event);
  }
  // The DMI snapshot's members follow "type" at the same level; their golden texts stand with
  // the DMI records.
  const std::string dmi_event = serialize_engine_event(events::DmiSnapshot{dmi});
  // The DMI event is written by a function of its own and not by the splice, so this comparison is
  // what ties it to the plain snapshot text.
  EXPECT_EQ(dmi_event, R"({"type":"dmi_snapshot",)" + dmi::dmi_snapshot_json(*dmi).substr(1));
  // Fixed text guards against both DMI functions changing in the same way, which the comparison
  // above would not notice.
  EXPECT_TRUE(dmi_event.starts_with(
      R"({"type":"dmi_snapshot","sequence":1,"generated_at_ms":2,)"
      R"("connection":{"status":"connected","host":"h","port":1,"error":null},)"));
  // The DMI event is not a row of the table, so its flag is set by hand.
  seen[kDmiSnapshotIndex] = true;
  // The two exceptions are positions in the variant: 17 is the dashboard snapshot and 19 the
  // settings change. A kind inserted before them shifts both numbers, and this condition has to
  // follow.
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (i != 17 && i != 19) {
      EXPECT_TRUE(seen[i]) << "no golden text for kind " << i;  // 17, 19: tests of their own
    }
}

// A notification that the page words itself names it and what it mentions; others leave both out.
TEST(EngineEventJson, NotificationWithACodeCarriesItsNames) {
  // The last two fields, code and games, start empty, which is the form the golden table covers.
  Notification n{NotificationKind::Warning, "T", "M", std::nullopt, {}, {}};
  // The non-empty code is what makes the serializer write both extra members; games alone would
  // not appear.
  n.code = "multiple_games";
  // The quotation marks in the second name check that strings inside a list are escaped too.
  n.games = {"Train Sim World 6", "My \"game\""};
  EXPECT_EQ(serialize_engine_event(n),
            R"({"type":"notification","kind":"warning","title":"T","message":"M","action":null,)"
            R"("code":"multiple_games","games":["Train Sim World 6","My \"game\""]})");
}

// The settings are default-constructed, so besides the splice this test pins a few defaults.
// Changing the schema version or one of the audio defaults named below means updating the expected
// text.
TEST(EngineEventJson, SettingsChangedCarriesTheWholeDocumentAfterType) {
  auto s = std::make_shared<settings::Settings>();
  const std::string text = serialize_engine_event(SettingsChanged{s});
  // The expected document must use the compact layout as well, since the event is built from that
  // form.
  const std::string doc = settings::settings_to_json_text(*s, codec::JsonLayout::Compact);
  EXPECT_EQ(text, R"({"type":"settings_changed",)" + doc.substr(1));
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this prefix.
  EXPECT_EQ(text.rfind(
                R"({"type":"settings_changed","schema_version":18,"tsw6":{"host":"127.0.0.1",)", 0),
            0u);
  // 0.7 has to keep its short form here, just like the float values in the golden table.
  EXPECT_NE(
      text.find(R"("audio":{"enabled":true,"master_volume":0.7,"mute_when_disconnected":false,)"),
      std::string::npos);
}

// Ties the named index constants to the real positions in the variant. Names are looked up by
// position, and other code may compare an index with these constants, so a reordered variant would
// mislabel events without a compile error. The last check fixes GameSessionError at 30, which
// means 31 kinds as long as it stays last.
TEST(EngineEventJson, KindOrderIsTheContract) {
  EXPECT_EQ(event_type_name(EngineEvent{TelemetryChanged{}}), "telemetry_changed");
  EXPECT_EQ(EngineEvent{TelemetryChanged{}}.index(), kTelemetryChangedIndex);
  EXPECT_EQ(EngineEvent{events::DashboardSnapshot{}}.index(), kDashboardSnapshotIndex);
  EXPECT_EQ(EngineEvent{events::DmiSnapshot{}}.index(), kDmiSnapshotIndex);
  EXPECT_EQ(EngineEvent{GameSessionError{}}.index(), 30u);
}

// The running number travels in group_id; the endpoint and the value are left empty because the
// bus tests do not look at them.
EngineEvent numbered(std::uint32_t n) { return TelemetryChanged{n, "", nullptr}; }
// std::get throws if the event is of another kind, so a wrong event cannot pass as a number.
std::uint32_t number_of(const EngineEvent& e) { return std::get<TelemetryChanged>(e).group_id; }

// A send without receivers reports failure, and the event is not kept for later: a receiver that
// subscribes afterwards finds the queue empty and first sees number 2.
TEST(EventBus, AnEventWithoutReceiversReachesNobody) {
  auto bus = EventBus::create();
  EXPECT_EQ(bus.receiver_count(), 0u);
  EXPECT_FALSE(bus.send(numbered(1)));
  auto rx = bus.subscribe();
  EXPECT_EQ(rx.try_recv().error().kind, runtime::ErrorKind::Empty);
  // ASSERT stops the test here if the send failed, because the next line dereferences the received
  // result.
  ASSERT_TRUE(bus.send(numbered(2)));
  EXPECT_EQ(number_of(*rx.try_recv()), 2u);
}

// The bus holds the latest 256 events for a receiver that does not read. Of 300 sent, the oldest
// 300 - 256 = 44 are lost.
TEST(EventBus, ASlowReceiverIsToldHowManyItLost) {
  auto bus = EventBus::create();
  auto rx = bus.subscribe();
  // Sending goes on although nobody reads: a slow receiver loses old events and does not block the
  // sender. The results are dropped because only the receiving side is checked.
  for (std::uint32_t i = 1; i <= 300; ++i) (void)bus.send(numbered(i));
  auto lag = rx.try_recv();
  // The first read must give the loss report and not an event; the test stops otherwise, since the
  // next lines read the error.
  ASSERT_FALSE(lag);
  EXPECT_EQ(lag.error().kind, runtime::ErrorKind::Lagged);
  EXPECT_EQ(lag.error().lagged, 44u);
  // After the report the receiver goes on with the oldest event still held, number 45, and gets
  // the rest up to 300 without gaps.
  for (std::uint32_t i = 45; i <= 300; ++i) EXPECT_EQ(number_of(*rx.try_recv()), i);
  EXPECT_EQ(rx.try_recv().error().kind, runtime::ErrorKind::Empty);
}

// Receivers have separate read positions: b drains all three events between two reads of a, and a
// still continues with 2 and 3.
TEST(EventBus, EachReceiverSeesEveryEventInOrder) {
  auto bus = EventBus::create();
  auto a = bus.subscribe();
  auto b = bus.subscribe();
  // A successful send returns the number of receivers, here 2.
  for (std::uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(*bus.send(numbered(i)), 2u);
  EXPECT_EQ(number_of(*a.try_recv()), 1u);
  for (std::uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(number_of(*b.try_recv()), i);
  EXPECT_EQ(number_of(*a.try_recv()), 2u);
  EXPECT_EQ(number_of(*a.try_recv()), 3u);
}

}  // namespace
