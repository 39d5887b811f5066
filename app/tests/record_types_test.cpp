/*
 * Compares the JSON that the engine, the companion server and the catalog code write with the
 * forms declared for the page in app::record_types, so that the two cannot drift apart unnoticed.
 * Sample builders fill events, which are serialized, parsed again and matched against the declared
 * payload of the same type name. Answers to commands are matched in the same way against a form
 * looked up by record name. In these checks codec::shape_mismatch gives nothing when the form fits
 * and a value when it does not. Two tests also spoil a written answer on purpose, to show that the
 * comparison can fail.
 */
#include "app/record_types.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "companion/records.hpp"
#include "companion/state.hpp"
#include "engine/commands/settings/settings.hpp"
#include "engine/dashboard_feed/snapshot.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/event_json/event_json.hpp"
#include "engine/session_runtime/detection.hpp"
#include "engine/session_status/status.hpp"
#include "engine/settings/settings.hpp"
#include "game_sessions/json_forms.hpp"
#include "input_keyboard/control_catalog.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "profiles/library_index_json.hpp"

namespace {

using app::record_types::events;

// A dashboard snapshot with every optional part filled: the train, the health figures, the
// feed's lists and groups and a typed value of each list kind.
std::shared_ptr<engine::core::DashboardSnapshot> dashboard_sample() {
  namespace feed = engine::dashboard_feed;
  // Lists get at least one entry here because an empty array holds no element whose form could be
  // compared. The bare snapshot among the sample events covers the opposite state, with nothing
  // filled in.
  auto d = std::make_shared<engine::core::DashboardSnapshot>();
  d->unresolved_endpoints = {"CurrentDrivableActor/Horn"};
  d->unresolved_needs = {"speed"};
  d->freshness_reasons = {"stale"};
  d->loco = feed::LocoInfo{"RVM_BR_Class66", "Class 66", false, 3, {"throttle"}, {"pzb"}};
  d->health = engine::core::HealthSnapshot{20.0f, 7, 1, 2};
  // One boolean value serves both as a speed candidate and as the PZB enabled value. The form is
  // what gets compared, so the figures need not make sense for a real train.
  const feed::FeedValue value{{feed::FreshnessState::Fresh, 10, 0}, "PZB.Property.Enabled", true};
  d->feed.speed_candidates = {value};
  d->feed.subscription_statuses = {tsw_subs::SubscriptionStatus::fresh(1, "a")};
  d->feed.pzb_enabled = value;
  // Unlike the plain true above, this value is nested: a Mode entry holding 2. Together they show
  // the declared value form two different kinds of content.
  d->feed.pzb_program_mode = feed::FeedValue{{}, "PZB.Function.GetProgramMode", {{"Mode", 2}}};
  auto& typed = d->feed.typed;
  typed.controls.passenger_doors.push_back(
      {feed::PassengerDoorValue{1, feed::DoorSide::Right, 1.0, true},
       "Doors",
       {},
       feed::Confidence::Confirmed,
       feed::Provenance::Observed});
  // A default gauge is enough, since an entry has to exist for its members to be written and
  // compared at all. The default power display and formation vehicle below serve the same end.
  typed.controls.brake_gauges.push_back({});
  typed.controls.power_display.value = feed::PowerDisplayValue{};
  typed.route.route_markers.value = std::vector<feed::RouteMarker>{{"A", "signal", 100, {}, {}}};
  typed.identity.service_name.value = "1A23";
  typed.identity.formation_vehicles.value = std::vector<feed::FormationVehicle>{{}};
  return d;
}

// An active sharing status with one client and one pending pairing, so that the element forms of
// both lists are checked. The pairing leaves its second member empty while its last one carries a
// name. The default status in the event list covers the state without any of this.
companion::CompanionDisplayStatus companion_status_sample() {
  companion::CompanionDisplayStatus s;
  s.state = companion::CompanionDisplayState::Active;
  s.url = "http://127.0.0.1:8080/?token=t";
  s.token_hint = "t…";
  s.bound_addr = "127.0.0.1:8080";
  s.clients.push_back({"c1", "127.0.0.1", "Phone", 1, 2});
  s.pending_pairings.push_back({"123456", std::nullopt, 3, 4, true, "Tablet"});
  return s;
}

// Events as the engine writes them, among them the hand-written envelopes and members.
std::vector<engine::core::EngineEvent> sample_events() {
  // The pair covers both states of the optional last member: the connected one has no error text,
  // the reconnecting one carries "refused".
  engine::core::ConnectionInfo up{engine::core::ConnectionStatus::Connected, "127.0.0.1", 31270,
                                  std::nullopt};
  engine::core::ConnectionInfo failed{engine::core::ConnectionStatus::Reconnecting, "h", 1,
                                      "refused"};
  auto settings = std::make_shared<engine::settings::Settings>();
  // Assigning through the key creates the entry, so the map is written with one dashboard under
  // "d" instead of empty, and the form of a map value is compared too.
  settings->ui.custom_dashboards["d"] = {};
  auto dmi = std::make_shared<engine::core::DmiSnapshot>();
  companion::CompanionUiStatePayload ui_state;
  ui_state.language = "de";
  ui_state.selected_speed_dial_range_kph = 180;
  // Two messages differ in their optional last member, 12 in the first and none in the second, so
  // one list shows an element in both states.
  ui_state.app_messages.push_back({"m", "text", "info", 12});
  ui_state.app_messages.push_back({"n", "text", "warning", std::nullopt});

  game_sessions::GameSession session;
  session.id = common::Uuid::parse("5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d").value();
  session.window_match = game_sessions::WindowMatchRule{"Run 8", std::nullopt};
  // The copy is taken after the window rule is set, so the rule has to be reset here. The two
  // sessions then complement each other: the first has a window rule and no stock id, the second a
  // stock id and a preferred profile but no rule.
  game_sessions::GameSession stock = session;
  stock.window_match.reset();
  stock.stock_id = "run8";
  stock.preferred_profile_id = session.id;
  // Both trailing flags follow from the stock id: the stock session gives true and false, the
  // other one false and true. The session is taken by value, so the samples stay as they are for
  // the statuses built later.
  auto summary_text = [](game_sessions::GameSession s) {
    return engine::core::JsonText{
        game_sessions::to_json_text(game_sessions::GameSessionSummary{s, "run8/session.yaml", 1,
                                                                      s.stock_id.has_value(),
                                                                      !s.stock_id.has_value()})
            .value()};
  };
  profiles::library::ProfileEntry entry;
  entry.id = session.id;
  entry.name = "Cab";
  entry.version = "1.0.0";
  entry.file_path = "user/cab.yaml";
  // Copied from the plain entry, then given a group, a source, a base and a tag. The added event
  // carries the plain entry and the modified event this one, so the optional members are seen both
  // left at their defaults and set.
  profiles::library::ProfileEntry imported = entry;
  imported.group = "Freight";
  imported.source = profiles::library::ProfileEntrySource::Imported;
  imported.based_on = "stock";
  imported.tags = {"a"};
  using engine::session_status::GameSessionState;
  using engine::session_status::GameSessionStatus;
  game_sessions::GameProfile profile;
  // Ties the profile to the session it is passed with in each status below.
  profile.session_id = session.id;
  auto status_text = [](const GameSessionStatus& status) {
    return engine::core::JsonText{status.to_json_text()};
  };
  // Session and profile are captured by reference and the lambda is used within this function
  // alone, so they outlive each call. The window and the error are the parts that vary between the
  // states.
  auto status_of = [&](GameSessionState state,
                       std::optional<engine::session_status::SessionWindowStatus> window,
                       std::optional<std::string> error) {
    return status_text(GameSessionStatus::create(state, session, profile, std::move(window),
                                                 std::nullopt, std::move(error)));
  };
  // Several types appear twice, once filled and once with null, empty or absent parts, because a
  // declared form has to accept both. A DMI snapshot, for instance, comes with an object and with
  // a null pointer. An event newly added to the declarations needs a sample here, or the count at
  // the end of the test below fails.
  return {
      engine::core::events::GameSessionStarting{status_of(GameSessionState::Starting, {}, {})},
      engine::core::events::GameSessionWaitingForWindow{status_of(
          GameSessionState::WaitingForWindow, {{false, "run8", "Waiting for Run 8"}}, {})},
      engine::core::events::GameSessionActive{
          status_of(GameSessionState::Active, {{true, "run8", std::nullopt}}, {})},
      engine::core::events::GameSessionStopped{status_text(GameSessionStatus::no_session())},
      engine::core::events::GameSessionError{status_of(GameSessionState::Error, {}, "failed")},
      engine::core::events::Connection{up},
      engine::core::events::Connection{failed},
      engine::core::events::SettingsChanged{settings},
      engine::core::events::SettingsChanged{nullptr},
      engine::core::events::DmiSnapshot{dmi},
      engine::core::events::DmiSnapshot{nullptr},
      companion::ui_state_changed(ui_state),
      companion::ui_state_changed(companion::CompanionUiStatePayload{}),
      engine::core::events::GameSessionsChanged{{summary_text(session), summary_text(stock)}},
      engine::core::events::GameSessionsChanged{},
      engine::core::events::ProfileAdded{{codec::to_json_text(entry)}},
      engine::core::events::ProfileModified{{codec::to_json_text(imported)}},
      engine::core::events::ProfileRemoved{entry.id},
      engine::core::events::ActiveProfileChanged{entry.id},
      engine::core::events::ActiveProfileChanged{std::nullopt},
      engine::core::events::ControlResolutionChanged{entry.id, std::nullopt, "BP_Class66"},
      engine::core::events::ControlResolutionChanged{entry.id, session.id, ""},
      engine::core::events::GameDetectionChanged{
          "sim_rail",
          {"sim_rail"},
          {{session.id, "sim_rail", "SimRail", true}, {entry.id, "tsw6", "TSW", false}}},
      engine::core::events::GameDetectionChanged{"none", {}, {}},
      engine::core::events::LocoChanged{"RVM_BR_Class66", "Class 66", true, {"throttle"}, {}},
      engine::core::events::HealthSnapshot{{12.5f, 4, 0, 1}},
      engine::core::events::RuntimeGameChanged{"tsw", {"tsw"}, true, "window", std::nullopt},
      engine::core::events::RuntimeGameChanged{"none", {}, false, "none", "no game"},
      engine::core::events::DashboardSnapshot{dashboard_sample()},
      engine::core::events::DashboardSnapshot{std::make_shared<engine::core::DashboardSnapshot>()},
      companion::status_changed(companion_status_sample()),
      companion::status_changed(companion::CompanionDisplayStatus{}),
      engine::core::events::DeviceMonitorTick{
          {{{"sdl:1", 2, 0.1f, -1.0f, 0.5f, std::nullopt}, {"sdl:1", 3, 0.0f, 0.0f, 0.0f, 0.25f}},
           {{"sdl:1", 3, true, 7}},
           {{"sdl:1", 0, "Center"}}}},
      engine::core::events::DeviceMonitorTick{},
  };
}

// A renamed key, a key the writer adds or drops, a new enumeration name or union tag: the
// written event no longer has the declared form.
TEST(RecordTypes, EveryDeclaredEventHasTheFormTheEngineWrites) {
  // Holds views, not copies. What goes in is the name from the declaration, since the local type
  // string is destroyed at the end of each round and would leave a dangling view.
  std::set<std::string_view> seen;
  for (const auto& event : sample_events()) {
    const nlohmann::json written =
        nlohmann::json::parse(engine::event_json::serialize_engine_event(event));
    const std::string type = written.at("type").get<std::string>();
    const app::record_types::EventRecord* declared = nullptr;
    // The pointer found here is used after the loop, so the records that events() hands out must
    // outlive it.
    for (const auto& e : events()) {
      if (e.type == type) declared = &e;
    }
    // Stops the test instead of merely noting the failure, as the next lines dereference the
    // pointer. It fires when the engine writes a type name that has no declaration.
    ASSERT_NE(declared, nullptr) << type;
    seen.insert(declared->type);
    // The type name picks the declaration and is not part of the declared payload, so it is
    // removed before the comparison. Working on a copy keeps the whole event for the failure
    // message.
    nlohmann::json payload = written;
    payload.erase("type");
    EXPECT_EQ(codec::shape_mismatch(declared->payload, payload), std::nullopt)
        << type << ": " << written.dump();
  }
  // Names in the set all come from the declarations and repeats collapse, so equal sizes mean that
  // each declared event had a sample. The two connection samples, for example, count once.
  EXPECT_EQ(seen.size(), events().size()) << "an event is declared without a sample";
}

// Looks for the opening text of a few declarations in the generated TypeScript. It notices a
// renamed or dropped record, while the members are left to the form checks.
TEST(RecordTypes, TheDeclarationsNameTheRecordsThePageReads) {
  const std::string text = app::record_types::typescript();
  for (const char* name : {"export type Settings = {", "export type DmiSnapshot = {",
                           "export type ConnectionStatus = ", "export type SettingsChangedEvent = ",
                           "export type GameSession = {"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

// The detection answer for one game, several games and none; a running-windows row with and
// without its program.
TEST(RecordTypes, GameWindowDetectionAndRunningWindowsHaveTheDeclaredForm) {
  using engine::session_runtime::detect_game_windows_state;
  const codec::ShapeFn detection = app::record_types::declared("GameWindowDetection");
  const codec::ShapeFn row = app::record_types::declared("ActiveGameProcess");
  ASSERT_NE(detection, nullptr);
  ASSERT_NE(row, nullptr);
  game_sessions::GameSession tsw;
  tsw.id = common::Uuid::new_v4();
  tsw.kind = game_sessions::GameSessionKind::Tsw6;
  tsw.display_name = "TSW";
  // Copied from the first session, then given its own id and kind; the display name stays "TSW",
  // which does not matter to the form.
  game_sessions::GameSession run8 = tsw;
  run8.id = common::Uuid::new_v4();
  run8.kind = game_sessions::GameSessionKind::Run8;
  const std::vector<game_sessions::GameSession> sessions{tsw, run8};
  // Each pair is a detection result and the number passed along with it. That number is 0 except
  // in the last pair, where 1 << 8 gives 256, so Multiple is tried with and without a bit set.
  for (auto [detected, found] :
       {std::pair{games::detected(games::Game::Tsw6), 0}, std::pair{games::Detected::None, 0},
        std::pair{games::Detected::Unknown, 0}, std::pair{games::Detected::Multiple, 0},
        std::pair{games::Detected::Multiple, 1 << 8}}) {
    const auto state =
        detect_game_windows_state(sessions, static_cast<std::uint8_t>(detected), found);
    const nlohmann::json written = nlohmann::json::parse(state.to_json().dump());
    EXPECT_EQ(codec::shape_mismatch(detection, written), std::nullopt) << written.dump();
  }
  nlohmann::json wrong = nlohmann::json::parse(
      detect_game_windows_state(sessions,
                                static_cast<std::uint8_t>(games::detected(games::Game::Tsw6)), 0)
          .to_json()
          .dump());
  // Puts a text where the first session's detected value stood. Without this counter-check, a
  // comparison that accepted anything would pass the loop above.
  wrong["sessions"][0]["detected"] = "yes";
  EXPECT_NE(codec::shape_mismatch(detection, wrong), std::nullopt);

  const std::vector<engine::session_runtime::ActiveGameProcess> rows{
      {"Alpha", "Game.exe", "/opt/Game.exe", 4242}, {"Unknown program", {}, {}, 77}};
  const nlohmann::json written =
      nlohmann::json::parse(engine::session_runtime::to_json(rows).dump());
  // The declared form describes one row, so the elements of the written array are compared one by
  // one.
  for (const auto& r : written) EXPECT_EQ(codec::shape_mismatch(row, r), std::nullopt) << r;
}

// The current train's answer: from the cache and not, with and without controls and extras,
// and texts that need escaping or are not ASCII.
TEST(RecordTypes, TheCurrentLocoAnswerHasTheDeclaredForm) {
  using engine::core::events::LocoChanged;
  const codec::ShapeFn declared = app::record_types::declared("CurrentLoco");
  ASSERT_NE(declared, nullptr);
  const LocoChanged cases[] = {
      {"RVM_BR_Class66", "BR Class66", true, {"afb_speed", "throttle"}, {"afb_speed"}},
      {"RVM_BR_Class66", "BR Class66", false, {"throttle"}, {}},
      {"", "", true, {}, {}},
      {"RVM_\"Quoted\"\\Loco", "\"Quoted\"", true, {"a\"b"}, {}},
      {"RVM_DB_Baureihe_146\u00b2_\u00c4", "Baureihe 146\u00b2 \u00c4", false, {}, {"\u00fc"}},
  };
  for (const LocoChanged& loco : cases) {
    const std::string text = engine::commands::settings::current_loco_text(loco);
    const nlohmann::json written = nlohmann::json::parse(text);
    EXPECT_EQ(codec::shape_mismatch(declared, written), std::nullopt) << text;
    // Form alone would not notice a damaged text. Comparing the parsed value with the input shows
    // that quotes, backslashes and non-ASCII letters come back unchanged, as in the quoted class
    // name among the cases.
    EXPECT_EQ(written.at("object_class"), loco.object_class) << text;
    EXPECT_EQ(written.at("from_cache"), loco.from_cache) << text;
  }
  // Bytes that are not UTF-8 still make a text the page can read.
  const std::string broken =
      engine::commands::settings::current_loco_text({"RVM_\xff", "\xff", true, {}, {}});
  // A byte 0xFF cannot occur in UTF-8 and the JSON parser throws on it, so getting through the
  // parse already shows that the writer did not pass the byte on raw.
  EXPECT_EQ(codec::shape_mismatch(declared, nlohmann::json::parse(broken)), std::nullopt) << broken;
}

// The built-in catalog as get_control_catalog answers it, and a small one with what the built-in
// one may lack: no tabs, an empty group, controls the reader filled with defaults, split targets
// that split again and texts that are not ASCII.
TEST(RecordTypes, TheControlCatalogViewHasTheDeclaredForm) {
  using namespace input_keyboard::action_map;
  const codec::ShapeFn tab = app::record_types::declared("CatalogTabView");
  ASSERT_NE(tab, nullptr);
  // In a raw string the backslashes reach the JSON parser untouched, so it is the parser that
  // decodes the escaped letter and quotes. Control c has an explicit null identifier; d splits
  // into e, which names no identifier and splits again into f.
  const auto small = parse_control_catalog(R"({"tabs": [
    {"id": "t", "name": "Zug \u00e4", "groups": [{"id": "e", "name": "E", "controls": []},
      {"id": "g", "name": "G", "default_open": true, "controls": [
        {"id": "c", "name": "C", "kind": "button", "input_identifier": null},
        {"id": "d", "name": "D \"x\"", "kind": "axis", "key_hint": "Q", "step_size": 1,
         "input_identifier": "Throttle", "split_targets": [{"id": "e", "name": "E",
         "kind": "axis", "split_targets": [{"id": "f", "name": "F", "kind": "button",
         "input_identifier": "Horn"}]}]}]}]}]})");
  ASSERT_TRUE(small) << small.error().message();
  const auto none = parse_control_catalog(R"({"tabs": []})");
  ASSERT_TRUE(none);
  for (const std::string& text :
       {control_catalog_view_text(), catalog_view(*small).dump(), catalog_view(*none).dump()}) {
    const nlohmann::json written = nlohmann::json::parse(text);
    // Checked before the walk because iterating over a JSON object would visit its values without
    // complaint. For the catalog without tabs this is the one check that applies, as the loop then
    // has nothing to visit.
    ASSERT_TRUE(written.is_array()) << text;
    for (const auto& t : written) EXPECT_EQ(codec::shape_mismatch(tab, t), std::nullopt) << t;
  }
  // A control without its input identifier, where the page reads it as null.
  nlohmann::json wrong = nlohmann::json::parse(catalog_view(*small).dump());
  // The path leads to control c: group 0 is the empty one, so group 1 is g, and c is its first
  // control. Its identifier was null, and removing the key shows that null is accepted where a
  // missing key is not.
  wrong[0]["groups"][1]["controls"][0].erase("input_identifier");
  EXPECT_NE(codec::shape_mismatch(tab, wrong[0]), std::nullopt);
}

}  // namespace
