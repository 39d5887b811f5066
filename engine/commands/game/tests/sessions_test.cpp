// The game session operations: kind slugs and defaults, the patch rules, ids, the session list
// events, detection, and a stock session started and stopped against the fake game.
#include "engine/commands/game/sessions.hpp"

#include <algorithm>
#include <set>

#include "engine/commands/devices/devices.hpp"
#include "game_fixture.hpp"
#include "game_sessions/store.hpp"

namespace {

namespace game = engine::commands::game;
using game_sessions::GameSessionPatch;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
using engine::core::events::GameSessionsChanged;
using game_test::kStockTsw;

// Runs the session commands and checks their answers, their exact error texts and the events they
// publish. A session is created, changed by JSON patches, started with one of its profiles and
// stopped; the engine's single active session is read back through status and state. Fake windows
// and a fake game supply the outside world, and since their effects arrive some time later, those
// tests poll with eventually. What a running session has in force is read from the rule monitor
// and the device calibration, not from the stored session, which would show a patch even if it
// never took effect.
class SessionCommands : public game_test::GameCommandTest {
 protected:
  // For creations that must succeed; tests of a refused name or kind call the command directly
  // through error_of.
  ojson create(const std::string& name, const std::string& kind = "custom") {
    return ok(game::create_game_session(engine(), name, kind, std::nullopt));
  }
  // The patch is written as JSON so that a test can tell a field that is left out, which keeps its
  // value, from one that is null, which clears it.
  ojson update(const std::string& id, const json& patch) {
    return ok(game::update_game_session(engine(), id, game_test::decoded<GameSessionPatch>(patch)));
  }
  std::string update_error(const std::string& id, const json& patch) {
    return error_of(
        game::update_game_session(engine(), id, game_test::decoded<GameSessionPatch>(patch)));
  }
  ojson get(const std::string& id) { return ok(game::get_game_session(engine(), id)); }
  ojson list() { return ok(game::list_game_sessions(engine())); }
  ojson status() { return ok(game::get_active_game_session(engine())); }
  std::string state() { return status()["state"]; }
  // Without a profile id the command chooses the profile itself; with one, it must belong to the
  // session.
  ojson start(const std::string& id, std::optional<std::string> profile = std::nullopt) {
    return ok(game::start_game_session(engine(), id, std::move(profile)));
  }
  // The output taps "vb1", the input that virtual_inputs() declares, so the tests patch both into
  // a session together before they start it.
  static json rule(const std::string& id) {
    return {{"id", id},
            {"name", "Rule " + id},
            {"source", {{"device", "sdl:rules"}, {"button", 3}}},
            {"trigger", {{"type", "button_pressed"}}},
            {"output", {{"type", "tap_virtual_button"}, {"virtual_input_id", "vb1"}}}};
  }
  // A profile made through the store, for the sessions that need one.
  std::string add_profile(const std::string& session_id, const std::string& name) {
    // Goes to the library directly and not through a command. The session id must be a valid UUID,
    // since value() is called on the parse result unchecked; a failed creation is reported and
    // gives an empty id.
    auto made = game_sessions::create_profile(game_session_library(),
                                              common::Uuid::parse(session_id).value(), name);
    EXPECT_TRUE(made) << made.error().to_string();
    return made ? made->profile.id.to_string() : std::string();
  }
  static json virtual_inputs() {
    return json::array({{{"id", "vb1"}, {"name", "Virtual"}, {"type", "button"}}});
  }
  std::vector<std::string> monitor_rule_ids() {
    std::vector<std::string> ids;
    // Keeps the order of the monitor's answer, so comparing the lists also checks the order of the
    // rules.
    for (const auto& row : ok(game::get_input_rule_monitor_state(engine())))
      ids.push_back(row.at("rule_id"));
    return ids;
  }
  // The answer is null when no calibration is in force for the device.
  ojson calibration_of(const std::string& guid) {
    return ok(engine::commands::devices::get_device_calibration(engine(), guid));
  }
  // A fake window of Train Sim World, which the window tracker reports as tsw6.
  void show_train_sim_world() { windows_->add({0x77, "UnrealWindow", "Train Sim World 6"}); }
};

TEST_F(SessionCommands, KindSlugsAndTheirDefaults) {
  // The slug is what create accepts and the kind is what is stored and answered. They can differ:
  // "simrail" becomes "sim_rail" and "run-8" becomes "run8". The other columns are the defaults
  // each kind brings.
  struct Row {
    const char* slug;
    const char* kind;
    bool window_detection;
    const char* catalog;
    const char* dashboard;
    const char* backend;
  } rows[] = {
      {"tsw6", "tsw6", true, "tsw_catalog", "tsw_dmi", "post_message"},
      {"running-train", "running_train", false, "none", "control_monitor", "post_message"},
      {"simrail", "sim_rail", true, "none", "control_monitor", "post_message"},
      {"derail_valley", "derail_valley", true, "none", "control_monitor", "post_message"},
      {"tsc", "train_simulator_classic", true, "tsc_rail_driver", "tsc_control_monitor",
       "rail_driver_dll"},
      {"run-8", "run8", false, "run8_udp", "run8_monitor", "run8_udp"},
      {"open-rails", "open_rails", true, "open_rails_http", "open_rails_dmi", "open_rails_http"},
      {"custom", "custom", false, "none", "control_monitor", "post_message"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.slug);
    auto s = create("  Route  ", row.slug);
    EXPECT_EQ(s["display_name"], "Route");
    EXPECT_EQ(s["kind"], row.kind);
    // Both sides are compared as text, so the order of the fields is checked as well as their
    // values.
    EXPECT_EQ(s["capabilities"].dump(), ojson({{"keyboard_output", true},
                                               {"window_detection", row.window_detection},
                                               {"endpoint_catalog", row.catalog},
                                               {"dashboard_provider", row.dashboard}})
                                            .dump());
    EXPECT_EQ(s["dashboard_provider"], row.dashboard);
    EXPECT_EQ(s["output_backend"], row.backend);
    EXPECT_FALSE(s.contains("window_match"));
    EXPECT_FALSE(s.contains("stock_id"));
    EXPECT_TRUE(s["can_delete"].get<bool>());
    EXPECT_FALSE(s["can_reset"].get<bool>());
  }
  // Slugs are matched exactly. Even "sim_rail", the spelling the answers use, is refused here, and
  // so are other case and a leading blank.
  for (const char* refused : {"sim_rail", "TSW6", " tsw6"}) {
    EXPECT_EQ(error_of(game::create_game_session(engine(), "X", refused, std::nullopt)),
              std::string("invalid data: unknown GameSessionKind '") + refused + "'");
  }
  // Counted around the refused creation to show that a blank name, here a tab between spaces,
  // stores nothing.
  const auto before = list().size();
  EXPECT_EQ(error_of(game::create_game_session(engine(), " \t ", "custom", std::nullopt)),
            "invalid data: GameSession display_name must not be empty");
  EXPECT_EQ(list().size(), before);

  auto keys = list()[0];
  std::vector<std::string> names;
  // The ordered JSON type keeps members in the order they were written, so the first and last name
  // can be checked.
  for (auto it = keys.begin(); it != keys.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names.front(), "id");
  EXPECT_EQ(names.back(), "can_delete");
}

TEST_F(SessionCommands, WindowMatchRuleIsKeptAsGiven) {
  EXPECT_FALSE(create("No rule").contains("window_match"));
  // A null title counts as not given: the rule is kept with its executable name alone, and the
  // null does not come back.
  auto s = ok(game::create_game_session(
      engine(), "Rule", "custom",
      game_test::decoded<game_sessions::WindowMatchRule>(
          {{"executable_name", "Game.exe"}, {"title_contains", nullptr}})));
  EXPECT_EQ(s["window_match"].dump(), R"({"executable_name":"Game.exe"})");
}

TEST_F(SessionCommands, IdsAreReadInEveryTextFormAndAnsweredInOne) {
  const std::string id = create("Ids")["id"];
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string simple = id;
  simple.erase(std::remove(simple.begin(), simple.end(), '-'), simple.end());
  // Upper case, braces, the urn prefix and the form without hyphens must all find the same
  // session, and the answer uses the lower-case hyphenated form.
  for (const std::string& form : {upper, "{" + id + "}", "urn:uuid:" + id, simple}) {
    EXPECT_EQ(get(form)["id"], id) << form;
  }
  // Written in upper case on purpose: the error text below quotes it in lower case, so the message
  // is built from the parsed id and not from the text sent.
  const std::string absent = "0F1E2D3C-4B5A-4678-9ABC-DEF012345678";
  EXPECT_TRUE(get(absent).is_null());
  EXPECT_EQ(error_of(game::reset_game_session(engine(), absent)),
            "game session not found: 0f1e2d3c-4b5a-4678-9abc-def012345678");
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {"abc", "invalid length: expected length 32 for simple format, found 3"},
      {"", "invalid length: expected length 32 for simple format, found 0"},
  };
  // Each command that takes a session id must fail with the same parse message, before it looks at
  // its other arguments. An empty id is 0 characters long and fails like any other wrong length.
  for (const auto& b : bad) {
    EXPECT_EQ(error_of(game::get_game_session(engine(), b.text)), b.message);
    EXPECT_EQ(error_of(game::reset_game_session(engine(), b.text)), b.message);
    EXPECT_EQ(error_of(game::delete_game_session(engine(), b.text)), b.message);
    EXPECT_EQ(update_error(b.text, json::object()), b.message);
    EXPECT_EQ(error_of(game::start_game_session(engine(), b.text, std::nullopt)), b.message);
  }
  // An empty profile id is no UUID either; it is not taken as none.
  EXPECT_EQ(error_of(game::start_game_session(engine(), id, std::string())),
            "invalid length: expected length 32 for simple format, found 0");
}

TEST_F(SessionCommands, PatchRules) {
  const std::string id = create("Patch")["id"];
  const std::string created_modified = get(id)["modified_at"];

  // An empty patch is still a change: no value differs, but modified_at moves.
  auto same = update(id, json::object());
  EXPECT_EQ(same["display_name"], "Patch");
  EXPECT_NE(same["modified_at"], created_modified);

  // Patches use the stored spelling "open_rails", not the slug "open-rails" that create takes.
  auto open_rails = update(id, {{"kind", "open_rails"}});
  EXPECT_EQ(
      open_rails["capabilities"].dump(),
      R"({"keyboard_output":true,"window_detection":true,"endpoint_catalog":"open_rails_http","dashboard_provider":"open_rails_dmi"})");
  EXPECT_EQ(open_rails["output_backend"], "open_rails_http");

  // A given kind brings its defaults, also when it is the session's own.
  update(id, {{"capabilities",
               {{"keyboard_output", false},
                {"window_detection", false},
                {"endpoint_catalog", "none"},
                {"dashboard_provider", "open_rails_dmi"}}}});
  // The kind's defaults are applied first and the patch's own fields after them. The switched-off
  // window detection from the patch before is therefore back on, while the backend is "send_input"
  // and not the default "open_rails_http".
  auto reset = update(id, {{"kind", "open_rails"}, {"output_backend", "send_input"}});
  EXPECT_TRUE(reset["capabilities"]["window_detection"].get<bool>());
  EXPECT_EQ(reset["capabilities"]["endpoint_catalog"], "open_rails_http");
  EXPECT_EQ(reset["output_backend"], "send_input");

  // Without a kind each given field replaces its own; the capabilities always carry the
  // session's dashboard provider.
  auto caps = update(id, {{"capabilities",
                           {{"keyboard_output", true},
                            {"window_detection", false},
                            {"endpoint_catalog", "none"},
                            {"dashboard_provider", "tsw_dmi"}}}});
  // The patch asked for "tsw_dmi" inside the capabilities, but the session's own provider wins, so
  // the two copies of the value cannot drift apart.
  EXPECT_EQ(caps["capabilities"]["dashboard_provider"], "open_rails_dmi");
  EXPECT_EQ(caps["output_backend"], "send_input");
  EXPECT_EQ(caps["kind"], "open_rails");

  // Here "sim_rail" is accepted, although create refuses it as a slug.
  EXPECT_EQ(update(id, {{"kind", "sim_rail"}})["kind"], "sim_rail");

  EXPECT_EQ(update(id, {{"window_match", {{"title_contains", "SimRail"}}}})["window_match"].dump(),
            R"({"title_contains":"SimRail"})");
  // A patch that does not mention the window rule keeps it; the explicit null on the next line
  // removes it.
  EXPECT_TRUE(update(id, {{"display_name", "Kept rule"}}).contains("window_match"));
  EXPECT_FALSE(update(id, {{"window_match", nullptr}}).contains("window_match"));

  EXPECT_EQ(update_error(id, {{"display_name", "  "}}),
            "invalid data: GameSession display_name must not be empty");
  // One character over the limit of 256. Create and update must enforce the same limit.
  EXPECT_EQ(update_error(id, {{"display_name", std::string(257, 'n')}}),
            "invalid data: GameSession display_name must not be longer than 256 characters");
  EXPECT_EQ(
      error_of(game::create_game_session(engine(), std::string(257, 'n'), "custom", std::nullopt)),
      "invalid data: GameSession display_name must not be longer than 256 characters");
  // The last accepted name is still there, so neither refused patch was stored.
  EXPECT_EQ(get(id)["display_name"], "Kept rule");

  // A preferred profile must be one of this session's own.
  const std::string other = create("Other")["id"];
  // A real profile, but of another session. It is reported as not found, just as one that does not
  // exist would be.
  const std::string foreign = add_profile(other, "Foreign");
  EXPECT_EQ(update_error(id, {{"preferred_profile_id", foreign}}),
            "game profile not found: " + foreign);
  const std::string own = add_profile(id, "Own");
  EXPECT_EQ(update(id, {{"preferred_profile_id", own}})["preferred_profile_id"], own);
  EXPECT_FALSE(update(id, {{"preferred_profile_id", nullptr}}).contains("preferred_profile_id"));
}

TEST_F(SessionCommands, ChangesAreAnnouncedWithTheWholeList) {
  // Opened before the session is created, so that the creation is the first event in the log.
  auto log = bus();
  const std::string id = create("Announced")["id"];
  update(id, {{"display_name", "Renamed"}});
  // These two refused commands sit between the successful ones. Four events are expected in all:
  // create, rename, delete and reset, in that order.
  EXPECT_EQ(error_of(game::reset_game_session(engine(), id)), "stock item required");
  EXPECT_EQ(error_of(game::delete_game_session(engine(), kStockTsw)), "custom item required");
  ASSERT_TRUE(ok(game::delete_game_session(engine(), id)).is_null());
  ASSERT_TRUE(ok(game::reset_game_session(engine(), kStockTsw)).is_null());
  // Waits for at least four events and then requires exactly four, so that an extra event already
  // in the log fails the test and does not leave it waiting.
  ASSERT_TRUE(
      game_test::eventually([&] { return log.published<GameSessionsChanged>().size() >= 4; }));
  const auto events = log.published<GameSessionsChanged>();
  ASSERT_EQ(events.size(), 4u) << "a failed command publishes nothing";
  auto names = [](const GameSessionsChanged& e) {
    std::set<std::string> out;
    // Each session in the event is carried as JSON text and has to be parsed before its name can
    // be read.
    for (const auto& s : e.sessions) out.insert(json::parse(s.text)["display_name"]);
    return out;
  };
  EXPECT_TRUE(names(events[0]).contains("Announced"));
  EXPECT_TRUE(names(events[1]).contains("Renamed"));
  EXPECT_FALSE(names(events[2]).contains("Renamed"));
  // Resetting one session still sends the full list, as long as the one the list command answers.
  EXPECT_EQ(events[3].sessions.size(), list().size());
  EXPECT_TRUE(get(id).is_null());
}

TEST_F(SessionCommands, StatusStartsWithNoSession) {
  auto s = status();
  EXPECT_EQ(s["state"], "no_session");
  for (const char* key : {"session", "profile", "capabilities", "dashboard_provider",
                          "output_backend", "window", "started_at", "error"}) {
    EXPECT_TRUE(s[key].is_null()) << key;
  }
  // The time of the last state change is set even though no session has been started yet.
  EXPECT_TRUE(s["state_changed_at"].is_string());
}

TEST_F(SessionCommands, StartFailures) {
  const std::string empty = create("No profiles")["id"];
  const std::string absent = common::Uuid::new_v4().to_string();
  // An unknown session is refused with plain text, while the session without profiles below gets a
  // JSON object as its error text.
  EXPECT_EQ(error_of(game::start_game_session(engine(), absent, std::nullopt)),
            "Runtime session error: Game not found: " + absent);
  // A session without a profile is named by its name, with a code the page translates.
  EXPECT_EQ(json::parse(error_of(game::start_game_session(engine(), empty, std::nullopt))),
            json({{"code", "no_game_profiles"},
                  {"session_id", empty},
                  {"session_name", "No profiles"},
                  {"message", "Runtime session error: Game No profiles has no Game Profiles"}}));
  const std::string foreign = "11111111-1111-4111-8111-111111111111";  // a profile of the stock TSW
  // The session has no profiles at all, yet the answer names the profile: an id that is given is
  // looked up first, and the "no_game_profiles" answer is for a start without one.
  EXPECT_EQ(error_of(game::start_game_session(engine(), empty, foreign)),
            "Runtime session error: Game Profile not found: " + foreign);
  EXPECT_EQ(state(), "no_session");
}

// A launch whose game's web interface does not answer names its address with a code the page
// says in its own words, and the running session runs on. Nothing answers Open Rails' port
// here; whatever else might listen there answers no list of cab controls.
TEST_F(SessionCommands, AStartWhoseGameDoesNotAnswerNamesItsAddressAndKeepsTheRunningSession) {
  const std::string running_train = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  const std::string open_rails = "88888888-8888-4888-8888-888888888888";
  // The stock session of this kind uses no window detection, so it is active at once and no fake
  // window is needed.
  ASSERT_EQ(start(running_train)["state"], "active");
  // Open Rails does use window detection. Its window has to be seen first, or the start could
  // simply wait for it, as the Train Sim World one does, and never try the connection.
  windows_->add({0x52, "WindowsForms10.Window", "Open Rails"});
  ASSERT_TRUE(game_test::eventually(
      [&] { return ok(game::detect_game_windows(engine()))["active_game"] == "open_rails"; },
      std::chrono::seconds(20)));

  const std::string text = error_of(game::start_game_session(engine(), open_rails, std::nullopt));
  // The failed start must leave both the state and the identity of the running session as they
  // were.
  EXPECT_EQ(state(), "active");
  EXPECT_EQ(status()["session"]["id"], running_train);
  // Checked before parsing, since parse throws on text that is not JSON and the test would lose
  // the message it prints here.
  ASSERT_TRUE(json::accept(text)) << text;
  auto refused = json::parse(text);
  ASSERT_TRUE(refused["message"].is_string());
  EXPECT_TRUE(
      refused["message"].get<std::string>().starts_with("Runtime session error: http error: "))
      << refused["message"];
  // The end of the message depends on how the connection failed, so only its beginning is checked;
  // with it removed, the rest can be compared exactly.
  refused.erase("message");
  EXPECT_EQ(refused, json({{"code", "game_not_answering"},
                           {"session_id", open_rails},
                           {"session_name", "Open Rails"},
                           {"host", "127.0.0.1"},
                           {"port", 2150}}));
}

// A custom session reads as running while a window its rule finds is open, before it is
// launched: in the detection answer and in the event the monitor publishes; and no longer once
// that window closes.
TEST_F(SessionCommands, ACustomSessionReadsAsRunningWhileItsWindowIsOpenBeforeItIsLaunched) {
  auto bus_log = bus();
  // The custom kind has window detection off by default, so only the session's own rule can find
  // the window. Its text "Zusi 3" is part of the title "Zusi 3 - Fahrplan" used below.
  const std::string zusi = ok(game::create_game_session(
      engine(), "Zusi", "custom", game_sessions::WindowMatchRule{"Zusi 3", std::nullopt}))["id"];
  const auto row_of = [&](const ojson& sessions) -> ojson {
    for (const auto& row : sessions)
      if (row.at("session_id") == zusi) return row;
    // A null row means that the session is missing from the answer. Its status then equals neither
    // expected text, so a missing row cannot pass for "not_detected".
    return ojson();
  };
  const auto answered = [&] { return row_of(ok(game::detect_game_windows(engine()))["sessions"]); };
  EXPECT_EQ(answered()["status"], "not_detected");

  windows_->add({0x91, "Window", "Zusi 3 - Fahrplan"});
  ASSERT_TRUE(game_test::eventually([&] { return answered()["status"] == "running_now"; }));
  // Being detected is not being started: the row says "running_now" while the engine still has no
  // active session.
  EXPECT_EQ(state(), "no_session");
  EXPECT_EQ(ok(game::detect_game_windows(engine()))["active_game"], "none")
      << "the window of a session that does not run is no game of the tracker's";
  // Whether the latest detection event tells the session as running.
  const auto published = [&](bool detected) {
    // Only the newest event counts. With no event, or no row for this session, the result is false
    // whichever value was asked for, so waiting for "not detected" needs a real event that says
    // so.
    const auto events = bus_log.published<engine::core::events::GameDetectionChanged>();
    if (events.empty()) return false;
    for (const auto& row : events.back().sessions)
      if (row.session_id.to_string() == zusi) return row.detected == detected;
    return false;
  };
  ASSERT_TRUE(game_test::eventually([&] { return published(true); }));

  // The window is named by the handle it was added with. The answer and the event are then both
  // polled, because the tracker notices the closing some time later.
  windows_->remove(0x91);
  ASSERT_TRUE(game_test::eventually([&] { return answered()["status"] == "not_detected"; }));
  EXPECT_TRUE(game_test::eventually([&] { return published(false); }));
}

// Each way a game's link can refuse a start has its own code, so that the page words a game that
// answered with an error (503 while it is not ready) apart from one that does not answer.
TEST(LinkRefusedAnswer, EachRefusalHasItsCodeAndAddress) {
  using Kind = engine::session_runtime::LinkRefusal::Kind;
  game_sessions::GameSession session;
  session.id = common::Uuid::parse("88888888-8888-4888-8888-888888888888").value();
  session.display_name = "Open Rails";
  // Each refusal is paired with the fields that are its own. Only the game that answered with an
  // error has a "status", here 503; in the others the 0 is not passed on. The differing hosts and
  // ports show that the address is taken from the refusal.
  const struct {
    engine::session_runtime::LinkRefusal link;
    json answer;
  } cases[] = {
      {{Kind::GameNotAnswering, "127.0.0.1", 2150, 0},
       {{"code", "game_not_answering"}, {"host", "127.0.0.1"}, {"port", 2150}}},
      {{Kind::GameAnsweredError, "127.0.0.1", 2150, 503},
       {{"code", "game_answered_error"}, {"host", "127.0.0.1"}, {"port", 2150}, {"status", 503}}},
      {{Kind::LinkUnavailable, "localhost", 18888, 0},
       {{"code", "game_link_unavailable"}, {"host", "localhost"}, {"port", 18888}}},
  };
  for (const auto& c : cases) {
    const auto answer = game::link_refused_answer(session, c.link, "the engine's text");
    // The answer is a failure by design: its error text is the JSON object that is parsed and
    // compared below.
    ASSERT_FALSE(answer);
    json expected = c.answer;
    // Session id, name and message are common to all cases, so they are added here and not
    // repeated in the table.
    expected["session_id"] = session.id.to_string();
    expected["session_name"] = "Open Rails";
    expected["message"] = "the engine's text";
    EXPECT_EQ(json::parse(answer.error()), expected) << c.answer.at("code");
  }
}

// The stock Train Sim World session waits for its window, activates when the tracker sees the
// game, runs against the fake game and stops again.
TEST_F(SessionCommands, StockTrainSimWorldSessionStartsAndStops) {
  // No window has been added yet, so the start succeeds but only waits.
  auto waiting = start(kStockTsw);
  EXPECT_EQ(waiting["state"], "waiting_for_window");
  EXPECT_EQ(
      waiting["window"].dump(),
      R"({"detected":false,"game_id":"tsw6","message":"Waiting for Train Sim World 6 window"})");
  // The profile is already settled while the session waits, although the start named none.
  EXPECT_EQ(waiting["profile"]["id"], "11111111-1111-4111-8111-111111111111");

  show_train_sim_world();
  // Nothing calls start again: the waiting session becomes active by itself once the window is
  // seen. The longer limit leaves the tracker time for that.
  ASSERT_TRUE(game_test::eventually([&] { return state() == "active"; }, std::chrono::seconds(20)));
  auto detection = ok(game::detect_game_windows(engine()));
  EXPECT_EQ(detection["active_game"], "tsw6");
  for (const auto& row : detection["sessions"]) {
    // Detection goes by kind, so a session of the kind "tsw6" reads as running and every other one
    // as not detected.
    EXPECT_EQ(row.at("status"), row.at("kind") == "tsw6" ? "running_now" : "not_detected")
        << row.at("display_name");
  }
  // The session's runtime subscribes to the game.
  ASSERT_TRUE(game_test::eventually([&] {
    for (const auto& r : game_.requests())
      if (r.method == "POST" && r.path.starts_with("/subscription")) return true;
    return false;
  }));

  auto stopped = ok(game::stop_game_session(engine()));
  EXPECT_EQ(stopped["state"], "no_session");
  EXPECT_EQ(state(), "no_session");
  // Read once and without polling, so the DELETE has to be sent before the stop answers.
  const auto requests = game_.requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) {
    return r.method == "DELETE" && r.path == "/subscription";
  })) << "the stop removes the session's subscription groups";
}

// Updating the running session re-applies what the patch touched; a reset re-applies both.
TEST_F(SessionCommands, TheRunningSessionTakesNewRulesAtOnce) {
  const std::string id = create("Running", "custom")["id"];
  // A session without a profile cannot be started, so one is added although the test never looks
  // at it.
  add_profile(id, "Keys");
  // The rule and the virtual input it taps are stored before the start, so they have to come into
  // force with it.
  update(id, {{"virtual_inputs", virtual_inputs()}, {"input_rules", json::array({rule("r1")})}});
  const std::string other = create("Not running")["id"];
  ASSERT_EQ(start(id)["state"], "active");
  EXPECT_EQ(monitor_rule_ids(), std::vector<std::string>{"r1"});

  // A patch without rules must not clear the ones in force.
  update(id, {{"display_name", "Running still"}});
  EXPECT_EQ(monitor_rule_ids(), std::vector<std::string>{"r1"});
  // The virtual input is not sent again: it is already stored in the session, and the patch
  // replaces only the rules.
  update(id, {{"input_rules", json::array({rule("r1"), rule("r2")})}});
  EXPECT_EQ(monitor_rule_ids(), (std::vector<std::string>{"r1", "r2"}));
  // Another session's rules never reach the running one.
  update(other, {{"virtual_inputs", virtual_inputs()}, {"input_rules", json::array({rule("x")})}});
  EXPECT_EQ(monitor_rule_ids(), (std::vector<std::string>{"r1", "r2"}));

  // A calibration patched into the running session is in force at once; one patched into
  // another session is not, and a patch without calibrations keeps what is in force.
  const auto calibration = [](double min) {
    // Only the axis minimum varies, so its value shows which of the patches is in force.
    return json::array({{{"device_guid", "sdl:rules"},
                         {"axes", json::array({{{"index", 0},
                                                {"min", min},
                                                {"max", 0.5},
                                                {"center", 0.0},
                                                {"noise_floor", 0.0},
                                                {"deadzone", 0.1},
                                                {"sprung", true},
                                                {"inverted", false},
                                                {"user_reviewed", true}}})}}});
  };
  // The axis minimum in force for the device, none without a calibration.
  const auto min_in_force = [&]() -> std::optional<double> {
    const auto c = calibration_of("sdl:rules");
    if (c.is_null()) return std::nullopt;
    // The patch lists the axes with an index, while the answer keys them by that index as text,
    // hence "0".
    return c.at("axes").at("0").at("min").get<double>();
  };
  ASSERT_EQ(min_in_force(), std::nullopt);
  update(id, {{"device_calibration", calibration(-0.25)}});
  // Exact comparison works because -0.25, like -0.75 below, has an exact binary form.
  EXPECT_EQ(min_in_force(), -0.25);
  // If the other session's patch leaked into the running one, the minimum would now read -0.75.
  update(other, {{"device_calibration", calibration(-0.75)}});
  EXPECT_EQ(min_in_force(), -0.25);
  update(id, {{"display_name", "Running again"}});
  EXPECT_EQ(min_in_force(), -0.25);
  // An empty list is a given value and removes the calibration, unlike the patch above that did
  // not mention calibrations at all.
  update(id, {{"device_calibration", json::array()}});
  EXPECT_EQ(min_in_force(), std::nullopt);

  // The stop sequence removes the rules it resets.
  ok(game::stop_game_session(engine()));
  EXPECT_TRUE(monitor_rule_ids().empty());
}

// A reset of the running stock session puts its stock form in force at once: its rules and its
// calibrations (none) replace the edited ones.
TEST_F(SessionCommands, AResetOfTheRunningSessionPutsItsStockFormInForce) {
  std::string id;
  // The stock session is searched for by kind and stock_id, since a custom session can have the
  // same kind but no stock_id.
  for (const auto& s : list())
    if (s.at("kind") == "running_train" && s.contains("stock_id") && s.at("stock_id").is_string())
      id = s.at("id");
  ASSERT_FALSE(id.empty());
  add_profile(id, "Keys");
  // Rules, their virtual input and a calibration are changed together, so that one reset can be
  // seen to undo them.
  update(id, {{"virtual_inputs", virtual_inputs()},
              {"input_rules", json::array({rule("edited")})},
              {"device_calibration",
               json::array({{{"device_guid", "sdl:reset"},
                             {"axes", json::array({{{"index", 0},
                                                    {"min", -1.0},
                                                    {"max", 1.0},
                                                    {"center", 0.0},
                                                    {"noise_floor", 0.0},
                                                    {"deadzone", 0.2},
                                                    {"sprung", false},
                                                    {"inverted", false},
                                                    {"user_reviewed", true}}})}}})}});
  ASSERT_EQ(start(id)["state"], "active");
  // Makes sure that the edits are really in force; without that, the empty results after the reset
  // would prove nothing.
  ASSERT_EQ(monitor_rule_ids(), std::vector<std::string>{"edited"});
  ASSERT_FALSE(calibration_of("sdl:reset").is_null());

  ASSERT_TRUE(ok(game::reset_game_session(engine(), id)).is_null());
  EXPECT_TRUE(monitor_rule_ids().empty());
  EXPECT_TRUE(calibration_of("sdl:reset").is_null());
  // The reset swaps the settings under the running session and must not stop it.
  EXPECT_EQ(state(), "active");
}

TEST_F(SessionCommands, RunningWindowsWithTheirPrograms) {
  // Shared by three windows below, so that several windows of one program can be told from several
  // programs.
  platform::ProcessInfo game_process{4242, "Game.exe", "game", "/opt/games/Game.exe"};
  windows_->add({0x10, "c", "zeta", true, 0, game_process});
  windows_->add({0x11, "c", "Alpha", true, 0, game_process});
  // The only window marked as not visible; it must be missing from the answer.
  windows_->add({0x12, "c", "Hidden", false, 0, game_process});
  // A process with empty strings for its name and path, which the answer has to give as null.
  windows_->add({0x13, "c", "Unknown program", true, 0, platform::ProcessInfo{77, "", "", ""}});
  auto rows = ok(game::list_active_game_processes(engine()));
  // Four windows were added and the hidden one drops out. The two visible windows of process 4242
  // each keep a row, so rows stand for windows and not for processes.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(
      rows[0].dump(),
      R"({"pid":77,"executable_name":null,"executable_path":null,"window_title":"Unknown program"})");
  // "Alpha" was added after "zeta" but is listed before it, so the rows do not follow the order in
  // which the windows were added.
  EXPECT_EQ(
      rows[1].dump(),
      R"({"pid":4242,"executable_name":"Game.exe","executable_path":"/opt/games/Game.exe","window_title":"Alpha"})");
  EXPECT_EQ(rows[2]["window_title"], "zeta");
}

}  // namespace
