// The companion command path on the shared engine: the classes of names, the argument readers
// at the dispatcher, the value answers, the settings update of a paired device, and every group
// of commands run by a phone paired over loopback through the real server.
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "companion/commands/invoke.hpp"
#include "companion_remote_fixture.hpp"
#include "engine/core/log_store.hpp"
#include "engine/engine.hpp"
#include "logging/logging.hpp"
#include "testing/temp_dir.hpp"
#include "tsw_client/error.hpp"

namespace {

using app_test::CompanionRemote;
using app_test::CompanionRemoteLoopback;
using app_test::shared_engine;
using companion::commands::Reach;
using nlohmann::json;

// The number 5 is no argument object, so getting the refusal rather than a complaint about the
// arguments shows that the name is judged first.
TEST_F(CompanionRemote, DesktopOnlyRowsAreRefusedByNameAndOtherNamesAreUnknown) {
  for (const auto& route : app::commands::companion_routes()) {
    if (route.reach.kind != Reach::Kind::DesktopOnly) continue;
    const std::string name(route.name);
    EXPECT_EQ(remote_error(name, json(5)), name + " is desktop-only");
  }
  // Names are matched exactly: a capital letter or a trailing space makes a different name, and
  // the empty name is answered like the others.
  for (std::string_view name : {"Get_settings", "get_settings ", "poll_learn", ""}) {
    EXPECT_EQ(remote_error(std::string(name), json::object()), "command not available on companion")
        << name;
  }
}

TEST_F(CompanionRemote, ArgumentsAreReadInOrderUnderTheirKeysAndNothingRunsOnAFailure) {
  struct Case {
    const char* cmd;
    json args;
    std::string want;
  };
  // A well-formed id that no stored session has, so a case that gets past the id reader fails at
  // the argument after it.
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // A key is taken in snake case or in camel case, and the snake case one wins when both are
  // there. With session_id null and sessionId valid the answer is about the null: a null counts as
  // given and does not fall back to the other spelling. In the start_game_session case the valid
  // sessionId passes and the reader stops at the first letter of "p1".
  const Case cases[] = {
      {"get_game_session", json::array(), "command args must be an object"},
      {"get_game_session", json::object(), "missing argument id"},
      {"get_game_profile", {{"sessionId", 5}}, "invalid type: integer `5`, expected a string"},
      {"get_game_profile",
       {{"session_id", nullptr}, {"sessionId", id}},
       "invalid type: null, expected a string"},
      {"get_game_profile", {{"sessionId", id}}, "missing argument profile_id"},
      {"get_virtual_accumulator", json::object(), "missing argument bindingId"},
      {"get_virtual_accumulator",
       {{"binding_id", -1}},
       "invalid value: integer `-1`, expected u32"},
      {"get_log_tail", json::object(), "missing argument lines"},
      {"get_mapping_profile", {{"id", "tsw6"}}, "invalid character: found `t` at 1"},
      {"preview_control_resolution", json::object(), "missing argument layoutId"},
      {"acknowledge_dmi_message", json::object(), "missing argument message_id"},
      {"update_endpoint_investigation_status", {{"id", "x"}}, "missing argument status"},
      {"get_game_definition", json::object(), "missing argument id"},
      {"start_game_session",
       {{"sessionId", id}, {"profileId", "p1"}},
       "invalid character: found `p` at 1"},
      {"filter_logs", {{"filter", "x"}}, "invalid type: string \"x\", expected struct LogFilter"},
      // The session guard comes before the command's own arguments.
      {"get_endpoint_value", json::object(), "No active TSW session"},
      {"list_nodes", json::object(), "No active TSW session"},
      {"scan_endpoint_investigation_candidates", json::object(), "No active TSW session"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remote_error(c.cmd, c.args), c.want) << c.cmd << " " << c.args.dump();
  }
  // Commands without arguments never look at them; keys no argument names are ignored.
  EXPECT_TRUE(remote_ok("list_profiles", json()).is_array());
  EXPECT_TRUE(remote_ok("list_game_sessions", json{{"junk", json::array({1})}}).is_array());
}

TEST_F(CompanionRemote, AnswersAreValueTreesWithSortedKeys) {
  const json status = remote_ok("get_active_game_session");
  EXPECT_EQ(status.at("state"), "no_session");
  EXPECT_TRUE(status.at("session").is_null());
  const json settings = remote_ok("get_settings");
  std::vector<std::string> keys;
  // nlohmann::json walks an object in key order, so the list can be compared as it stands. A
  // section added to the settings or taken away fails this comparison until the list follows.
  for (auto it = settings.begin(); it != settings.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"audio", "companion_display", "input", "live_weather",
                                            "logging", "performance", "run8", "schema_version",
                                            "tsw6", "ui"}));
  // A well-formed id without a session is answered with null, not with an error.
  EXPECT_EQ(remote_ok("get_game_session", {{"id", "67e55044-10b1-426f-9247-bb680e5fe0c8"}}),
            json());
  // An x of 2 lies past the end of the linear curve and gives 1.0, not 2.
  EXPECT_EQ(remote_ok("preview_curve", {{"def", "linear"}, {"x", 2}}), json(1.0));
  EXPECT_TRUE(remote_ok("get_log_tail", {{"lines", 3}}).is_array());
  // The companion sees the status without the token or pending codes.
  const json companion = remote_ok("get_companion_display_status");
  EXPECT_TRUE(companion.contains("state"));
  EXPECT_TRUE(companion.at("token_hint").is_null());
}

// A phone reads no file paths: the engine status it is given says why the key fails, but not
// which file, which the desktop's names.
TEST_F(CompanionRemote, APhonesEngineStatusNamesNoKeyFile) {
  // Puts a connection record into the engine's slot under its mutex and returns the one it
  // replaced; without a record it would only read. This lets the test set up a failure without a
  // game to refuse a connection.
  const auto record = [](std::optional<engine::core::ConnectionInfo> put) {
    return shared_engine()
        .rt
        ->spawn([](engine::core::AsyncMutex<engine::core::ConnectionInfo> slot,
                   std::optional<engine::core::ConnectionInfo> put)
                    -> runtime::Task<engine::core::ConnectionInfo> {
          // The lock is held over both the copy and the replacement, so the returned record is the
          // one that this call displaced.
          auto guard = co_await slot->mutex.lock();
          auto was = slot->value;
          if (put) slot->value = std::move(*put);
          co_return was;
        }(engine().tsw_link.connection, std::move(put)))
        .wait_for(std::chrono::seconds(60))
        .value_or(engine::core::ConnectionInfo{});
  };
  // The record found here goes back at the end of the test, because the engine is shared with the
  // tests that follow.
  const auto before = record(engine::core::ConnectionInfo{
      engine::core::ConnectionStatus::Reconnecting, "127.0.0.1", 31270,
      std::string("Authentication failed: check CommAPIKey.txt matches the running game"),
      engine::core::ConnectionErrorKind::KeyRefused, "/home/driver/Documents/CommAPIKey.txt"});
  // Both answers are built from the same record, so a difference between them comes from the way
  // the phone's answer is made.
  const json phone = remote_ok("get_engine_status")["connection"];
  const auto desktop = ok("get_engine_status")["connection"];
  EXPECT_EQ(phone.at("error_kind"), "key_refused");
  EXPECT_FALSE(phone.contains("key_file")) << phone.dump();
  EXPECT_EQ(desktop.at("key_file"), "/home/driver/Documents/CommAPIKey.txt");

  // Nor do the texts of a key file's failure, which name it: each answer that holds the record
  // says the rest.
  const std::string file = "/home/driver/Documents/My Games/TrainSimWorld6/CommAPIKey.txt";
  using tsw_client::TswError;
  // The member rest is what has to follow the placeholder in the phone's text. "failed to read",
  // the path and ": Permission denied" become "failed to read <key file>: Permission denied". The
  // third case gives only the start of its remainder, which is enough because the text is
  // searched.
  const struct {
    std::string error;
    engine::core::ConnectionErrorKind kind;
    std::string rest;
  } cases[] = {
      {TswError::api_key_missing(file).message(), engine::core::ConnectionErrorKind::KeyFileMissing,
       " \xE2\x80\x94 launch TSW6 once with -HTTPAPI"},
      {TswError::api_key_unreadable("failed to read " + file + ": Permission denied").message(),
       engine::core::ConnectionErrorKind::KeyFileUnreadable, ": Permission denied"},
      {TswError::api_key_unreadable(
           file + ": the key holds a control character, which no request can carry")
           .message(),
       engine::core::ConnectionErrorKind::KeyFileUnreadable, ": the key holds a control character"},
  };
  for (const auto& c : cases) {
    (void)record(engine::core::ConnectionInfo{engine::core::ConnectionStatus::Reconnecting,
                                              "127.0.0.1", 31270, c.error, c.kind, file});
    // Three commands carry the connection record, and the path has to be gone from the whole
    // answer of each, not only from the error member.
    for (const char* cmd : {"get_engine_status", "get_dmi_snapshot", "get_dashboard_snapshot"}) {
      const json answer = remote_ok(cmd);
      // The path has no quote or backslash, so it would stand in the dumped JSON unescaped and a
      // plain search finds it. The space in it matters too: cutting a path at its first blank
      // would leave a part behind.
      EXPECT_EQ(answer.dump().find(file), std::string::npos) << cmd << ": " << c.error;
      const std::string said = answer.at("connection").at("error").get<std::string>();
      EXPECT_NE(said.find("<key file>" + c.rest), std::string::npos) << cmd << ": " << said;
    }
    // The stored record keeps its full text: the desktop reads it unchanged after the phone's
    // three answers.
    EXPECT_EQ(ok("get_engine_status")["connection"]["error"], c.error);
  }
  (void)record(before);
}

// The log rows a phone reads name no key file that the engine looked for, in a field of its own
// or in another text; the desktop's rows still do.
TEST_F(CompanionRemote, APhonesLogRowsNameNoKeyFile) {
  // The file must not exist, since the rows are built from the error that reading it gives.
  const std::string file = "/home/driver/keys/CommAPIKey-phone-test.txt";
  engine::settings::Tsw6Config tsw6;
  tsw6.api_key_path_override = file;
  // The text comes from the engine's own key reader instead of a literal, so the rows hold the
  // wording that a real failure has.
  const auto read = engine::api_key_of(tsw6);
  ASSERT_FALSE(read.key);
  const std::string error = read.key.error().message();
  // As the log layer writes them into the engine's store.
  engine::core::log_store::LogLayer layer(engine().basics.log_store);
  // Here the path sits inside the text of a field called error, so leaving out a field by its name
  // would not be enough.
  layer.on_event({logging::Level::Warn,
                  "engine",
                  "Train Sim World API key file could not be read; connecting without a key",
                  {{"error", error}}});
  // Here the same text sits in the field key_file, which the phone's rows must not show at all,
  // not even with its value replaced.
  layer.on_event({logging::Level::Info,
                  "engine::session_runtime",
                  "Train Sim World API key file read again; connecting with what it holds",
                  {{"key_file", error}}});
  const json tail_args = {{"lines", 200}};
  // Checked before the phone's rows: if the path had not reached the store, its absence from the
  // phone's answers would prove nothing.
  ASSERT_NE(ok("get_log_tail", tail_args).dump().find(file), std::string::npos)
      << "the desktop's rows name the file";
  // Both commands that hand out rows are tried. The search text occurs in the messages of both
  // rows, so the filter finds them without the path being part of the search.
  for (const auto& [cmd, args] :
       {std::pair{"get_log_tail", tail_args},
        std::pair{"filter_logs", json{{"filter", {{"search", "API key file"}}}}}}) {
    const json rows = remote_ok(cmd, args);
    ASSERT_TRUE(rows.is_array()) << cmd;
    EXPECT_EQ(rows.dump().find(file), std::string::npos) << cmd;
    EXPECT_EQ(rows.dump().find("key_file="), std::string::npos) << cmd;
    // The row has to arrive with its message intact. Without this check an answer that dropped the
    // whole row would pass the two searches above.
    bool read_again = false;
    for (const auto& row : rows) {
      read_again = read_again || row.at("message") ==
                                     "Train Sim World API key file read again; connecting with "
                                     "what it holds";
    }
    EXPECT_TRUE(read_again) << cmd;
  }
}

TEST_F(CompanionRemote, APartialSettingsPatchKeepsTheRestAndTheDesktopsSectionsStay) {
  const auto before = settings_in_force();
  // Taken before the update, so that the event it publishes is among those counted below.
  auto bus_log = bus();
  // Both new values are the opposite of what is stored, so the patch changes something whatever an
  // earlier test left behind.
  const std::string theme = before.ui.theme == "dark" ? "light" : "dark";
  const bool sounds = !before.audio.enabled;
  json patch = {{"ui", {{"theme", theme}}}, {"audio", {{"enabled", sounds}}}};
  EXPECT_EQ(remote_ok("update_settings", {{"patch", patch}}), json());
  const auto after = settings_in_force();
  EXPECT_EQ(after.ui.theme, theme);
  EXPECT_EQ(after.audio.enabled, sounds);
  // Sections and members the patch left out keep what they held.
  EXPECT_EQ(after.tsw6, before.tsw6);
  // This member sits in the same section as the patched theme, so it shows that the merge goes
  // member by member: a section replaced whole would put it back to its default.
  EXPECT_EQ(after.ui.always_on_top, before.ui.always_on_top);
  EXPECT_EQ(after.companion_display, before.companion_display);
  EXPECT_EQ(after.input, before.input);
  // The file is read right after the answer, so the update has to be on disk by then, with the
  // untouched sections written as well.
  const json file = settings_file();
  EXPECT_EQ(file.at("ui").at("theme"), theme);
  EXPECT_EQ(file.at("tsw6").at("port"), before.tsw6.port);
  // The update publishes before it answers.
  const auto changed = bus_log.published<engine::core::events::SettingsChanged>();
  // Exactly one event for a patch that touches two sections; the assertion also guards the index
  // on the next line.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(*changed[0].settings, after);

  // The desktop's links, its window and which sound files are read stay the desktop's.
  struct Case {
    json patch;
    std::string want;
  };
  // Values here are chosen to differ from the stored ones, such as the port plus one or the
  // flipped auto_reconnect, because a desktop section sent back unchanged is accepted, as the end
  // of this test shows. The audio section is open to the phone, so its case is refused for the
  // stored_path alone. The null case fails earlier, when the section is read.
  const Case refused[] = {
      {{{"tsw6", {{"host", "192.0.2.7"}}}}, "tsw6 is desktop-only"},
      {{{"tsw6", {{"api_key_path_override", "/etc/shadow"}}}}, "tsw6 is desktop-only"},
      {{{"tsw6", {{"port", before.tsw6.port + 1}}}}, "tsw6 is desktop-only"},
      {{{"tsw6", {{"auto_reconnect", !before.tsw6.auto_reconnect}}}}, "tsw6 is desktop-only"},
      {{{"companion_display", {{"port", 1}}}}, "companion_display is desktop-only"},
      {{{"logging", {{"level", "trace"}}}}, "logging is desktop-only"},
      {{{"run8", {{"receive_port", 1}}}}, "run8 is desktop-only"},
      {{{"input", {{"axis_pulse_hold_ms", 90}}}}, "input is desktop-only"},
      {{{"performance", {{"subscription_rates", {{"core_telemetry_hz", 1}}}}}},
       "performance is desktop-only"},
      {{{"live_weather", {{"poll_interval_secs", 61}}}}, "live_weather is desktop-only"},
      {{{"ui", {{"always_on_top", !before.ui.always_on_top}}}}, "ui.always_on_top is desktop-only"},
      {{{"ui", {{"window_opacity_percent", 40}}}}, "ui.window_opacity_percent is desktop-only"},
      {{{"audio",
         {{"custom_sounds", json::array({{{"id", "custom.x"},
                                          {"display_name", "x"},
                                          {"stored_path", "/etc/passwd"},
                                          {"original_filename", "x.wav"},
                                          {"media_type", "audio/wav"}}})}}}},
       "audio.custom_sounds stored_path cannot be changed from a companion device"},
      {{{"tsw6", nullptr}}, "invalid type: null, expected struct Tsw6Config"},
  };
  for (const Case& c : refused) {
    // The patch goes under the key settings here and under patch elsewhere: both are read, while
    // the error for a missing one names patch.
    const std::string got = remote_error("update_settings", {{"settings", c.patch}});
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
    // Compared after each case, so a patch that was refused but partly applied is reported with
    // its own text.
    EXPECT_EQ(settings_in_force(), after) << c.patch.dump();
  }
  // The file still equals the one read after the accepted patch, so the refusals wrote nothing
  // different to disk either.
  EXPECT_EQ(settings_file(), file);
  EXPECT_EQ(remote_error("update_settings", json::object()), "missing argument patch");
  // The whole document as the phone read it is taken when only its own sections differ.
  json whole = remote_ok("get_settings");
  // The old theme and sound switch go into the full document, so this update also puts the shared
  // engine back as the test found it.
  whole["ui"]["theme"] = before.ui.theme;
  whole["audio"]["enabled"] = before.audio.enabled;
  EXPECT_EQ(remote_ok("update_settings", {{"patch", whole}}), json());
  EXPECT_EQ(settings_in_force(), before);
}

// ---- Through the real server ----------------------------------------------------------------

TEST_F(CompanionRemoteLoopback, APairedPhoneRunsEveryGroup) {
  // Engine, connection, telemetry, devices, profiles, logs, diagnostics, the server itself.
  for (const char* cmd : {"get_engine_status",
                          "run_connection_diagnostics",
                          "get_dashboard_snapshot",
                          "list_devices",
                          "get_device_monitor_snapshot",
                          "list_profiles",
                          "list_canonical_controls",
                          "list_curve_presets",
                          "get_keyboard_action_list",
                          "get_control_catalog",
                          "get_live_weather_status",
                          "get_settings",
                          "list_game_sessions",
                          "get_active_game_session",
                          "detect_game_windows",
                          "get_input_rule_monitor_state",
                          "list_game_definitions",
                          "list_mapping_profiles",
                          "list_endpoint_investigations",
                          "list_pending_crash_reports",
                          "get_companion_display_status"}) {
    // Only the ok member is asked for, since what these answers hold depends on the machine and on
    // earlier tests.
    const json answer = invoke(cmd);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
  }
  EXPECT_TRUE(invoke("get_log_tail", {{"lines", 2}})["ok"].is_array());
  EXPECT_EQ(invoke("set_device_monitor_streaming", {{"enabled", false}}), (json{{"ok", nullptr}}));
  // A list of controls and an error text are both accepted, so the test does not depend on which
  // of the two this machine gives.
  const json tsc = invoke("get_tsc_controls");
  EXPECT_TRUE(tsc.contains("ok") ? tsc.at("ok").is_array() : tsc.value("err", json()).is_string())
      << tsc.dump();
  // The live weather switch stores the setting; without a session the poller waits for one.
  const bool weather = settings_in_force().live_weather.enabled;
  EXPECT_EQ(invoke("set_live_weather_enabled", {{"enabled", !weather}}), (json{{"ok", nullptr}}));
  // Read from the engine itself, not from an answer to the phone, so it proves that the switch
  // reached the stored settings.
  EXPECT_EQ(settings_in_force().live_weather.enabled, !weather);
  // This relies on the switch having been on when the test began: the flip then turned it off.
  EXPECT_EQ(invoke("get_live_weather_status")["ok"]["state"], "disabled");
  EXPECT_EQ(invoke("set_live_weather_enabled", {{"enabled", weather}}), (json{{"ok", nullptr}}));

  // A game session the desktop made, read and renamed by the phone; deleting it is the desktop's.
  const std::string id =
      ok("create_game_session", {{"displayName", "Phone cab"}, {"kind", "open-rails"}})["id"];
  // The desktop sent displayName, but the answer names the member display_name: camel case is a
  // spelling for arguments only.
  EXPECT_EQ(invoke("get_game_session", {{"id", id}})["ok"]["display_name"], "Phone cab");
  EXPECT_EQ(
      invoke("update_game_session",
             {{"id", id}, {"patch", {{"display_name", "Phone cab 2"}}}})["ok"]["display_name"],
      "Phone cab 2");
  const json profiles = invoke("list_game_profiles", {{"session_id", id}});
  EXPECT_TRUE(profiles.value("ok", json()).is_array()) << profiles.dump();
  EXPECT_EQ(invoke("delete_game_session", {{"id", id}}),
            (json{{"err", "delete_game_session is desktop-only"}}));
  // The session is read again after the refusal, which shows that the refused deletion did not run
  // before its error was sent.
  EXPECT_EQ(invoke("get_game_session", {{"id", id}})["ok"]["display_name"], "Phone cab 2");
  // The desktop removes the session, which also cleans the shared engine; the phone then gets null
  // for the same id.
  ok("delete_game_session", {{"id", id}});
  EXPECT_EQ(invoke("get_game_session", {{"id", id}}), (json{{"ok", nullptr}}));

  // The brake and a dashboard press answer what the dispatcher did: without a game session no
  // key sender serves them.
  const json brake = invoke("trigger_emergency_brake");
  ASSERT_TRUE(brake.contains("ok")) << brake.dump();
  // The endpoint is copied from the answer into the expected value, so its presence is required
  // but its content is left open. The other members are fixed: nothing was applied and no control
  // was written.
  EXPECT_EQ(brake.at("ok"), (json{{"action", "emergency_brake"},
                                  {"applied", false},
                                  {"controls_written", 0},
                                  {"dispatch", "no_key_sender"},
                                  {"endpoint", brake.at("ok").at("endpoint")},
                                  {"route", "keyboard"}}))
      << brake.dump();
  EXPECT_EQ(invoke("send_dashboard_control_action", {{"action", "horn"}, {"holdMs", 5}})["ok"],
            (json{{"applied", false}, {"dispatch", "no_key_sender"}}));
  // A string is not converted to a number, even when it holds one: "1" is refused where 1 would be
  // read.
  EXPECT_EQ(invoke("send_dashboard_control_action", {{"action", "horn"}, {"value", "1"}}),
            (json{{"err", "invalid type: string \"1\", expected f64"}}));

  // Refusals and failures come back as {"err": text}.
  EXPECT_EQ(invoke("get_endpoint_value", {{"endpoint", "A.B"}}),
            (json{{"err", "No active TSW session"}}));
  EXPECT_EQ(invoke("get_game_session", json::array()),
            (json{{"err", "command args must be an object"}}));
  EXPECT_EQ(invoke("nope"), (json{{"err", "command not available on companion"}}));
}

// The list comes from the route table itself, so a command newly marked as desktop-only is covered
// here without a change to the test.
TEST_F(CompanionRemoteLoopback, EveryDesktopOnlyCommandIsRefused) {
  // Were a command let through, what it writes lands in the test's own folder.
  const testing_support::TempDir dir;
  const std::string file = (dir / "x").string();
  for (const auto& route : app::commands::companion_routes()) {
    if (route.reach.kind != Reach::Kind::DesktopOnly) continue;
    const std::string name(route.name);
    // One set of arguments serves every name, because the refusal comes before they are read; the
    // code and the path are there for a command that would run.
    EXPECT_EQ(invoke(name, {{"code", "123456"}, {"filePath", file}}),
              (json{{"err", name + " is desktop-only"}}));
  }
  // The phone cannot approve pairings: the desktop's state is unchanged.
  const json status = invoke("get_companion_display_status");
  // Asserted first because the next line reads the member ok and would throw without it.
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status.at("ok").at("state"), "active") << status.dump();
}

TEST_F(CompanionRemoteLoopback, SettingsPatchesKeepTheRestAndCannotMoveTheHost) {
  // Kept for the comparisons and for the last update, which gives the theme back to the tests that
  // follow.
  const auto before = settings_in_force();
  const std::string theme = before.ui.theme == "dark" ? "light" : "dark";
  EXPECT_EQ(invoke("update_settings", {{"patch", {{"ui", {{"theme", theme}}}}}}),
            (json{{"ok", nullptr}}));
  const auto after = settings_in_force();
  EXPECT_EQ(after.ui.theme, theme);
  EXPECT_EQ(after.tsw6, before.tsw6);
  EXPECT_EQ(after.live_weather, before.live_weather);
  EXPECT_EQ(invoke("update_settings", {{"patch", {{"tsw6", {{"host", "192.0.2.7"}}}}}}),
            (json{{"err", "tsw6 is desktop-only"}}));
  // The host is read from the engine after the refusal, since the error text alone would not show
  // that the stored value stayed.
  EXPECT_EQ(settings_in_force().tsw6.host, before.tsw6.host);
  EXPECT_EQ(invoke("get_settings")["ok"]["ui"]["theme"], theme);
  EXPECT_EQ(invoke("update_settings", {{"patch", {{"ui", {{"theme", before.ui.theme}}}}}}),
            (json{{"ok", nullptr}}));
}

TEST_F(CompanionRemoteLoopback, AWrongSecretIsTurnedAway) {
  // The secret has the right length and goes with the paired device's id and the valid token, so
  // its content is the one thing that differs from an accepted request.
  const json answer = invoke("get_settings", json::object(), std::string(40, 'x'));
  // Only the absence of ok is required. This holds for an error object and also for an answer
  // without a body, which body_of turns into a plain string.
  EXPECT_FALSE(answer.contains("ok")) << answer.dump();
}

}  // namespace
