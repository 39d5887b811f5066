// The companion command path on the shared engine: the classes of names, the argument readers
// at the dispatcher, the value answers, the settings update of a paired device, and every group
// of commands run by a phone paired over loopback through the real server.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>

#include "command_fixture.hpp"
#include "companion/commands/invoke.hpp"
#include "companion/server.hpp"
#include "engine/settings/settings.hpp"

namespace {

using app_test::shared_engine;
using companion_invoke::CommandClass;
using nlohmann::json;

class CompanionRemote : public app_test::CommandTest {
 protected:
  // The dispatcher's outcome: (ok, value) or (false, error text).
  static std::pair<bool, json> remote(std::string cmd, json args) {
    auto got = shared_engine()
                   .rt->spawn(companion_invoke::invoke(std::move(cmd), std::move(args), engine(),
                                                       engine().companion))
                   .wait_for(std::chrono::seconds(60));
    if (!got) return {false, json("no answer")};
    if (!*got) return {false, json(got->error())};
    return {true, std::move(**got)};
  }
  static std::string remote_error(std::string cmd, json args) {
    auto [ok, value] = remote(cmd, std::move(args));
    EXPECT_FALSE(ok) << cmd << ": " << value.dump();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  static json remote_ok(std::string cmd, json args = json::object()) {
    auto [ok, value] = remote(cmd, std::move(args));
    EXPECT_TRUE(ok) << cmd << ": " << value.dump();
    return value;
  }
  static engine::settings::Settings settings_in_force() {
    auto copy = shared_engine()
                    .rt
                    ->spawn([](engine::AsyncLock<engine::settings::Settings> s)
                                -> runtime::Task<engine::settings::Settings> {
                      auto guard = co_await s->lock.read();
                      co_return s->value;
                    }(engine().settings))
                    .wait_for(std::chrono::seconds(60));
    return copy ? *copy : engine::settings::Settings{};
  }
  static json settings_file() {
    std::ifstream in(shared_engine().config() / "settings.json");
    return json::parse(in, nullptr, false);
  }
};

TEST_F(CompanionRemote, EveryNameHasItsClass) {
  const auto desktop = app::commands::command_names();
  const auto known = [&](std::string_view name) {
    return std::find(desktop.begin(), desktop.end(), name) != desktop.end();
  };
  for (auto name : companion_invoke::accepted_commands()) {
    EXPECT_EQ(companion_invoke::classify(name), CommandClass::Accepted) << name;
  }
  for (auto name : companion_invoke::desktop_only_commands()) {
    EXPECT_EQ(companion_invoke::classify(name), CommandClass::DesktopOnly) << name;
    // The learn result poll is refused by name whether or not the desktop table has it yet.
    if (name != "poll_learn_result") {
      EXPECT_TRUE(known(name)) << std::string(name);
    }
    EXPECT_EQ(remote_error(std::string(name), json(5)), std::string(name) + " is desktop-only");
  }
  // The desktop's acts on devices, its windows and processes, and every file path or folder.
  for (std::string_view name :
       {"approve_companion_display_pairing", "reject_companion_display_pairing",
        "kick_companion_display_client", "list_active_game_processes", "import_custom_sound",
        "save_game_profile_export", "export_logs", "open_export_folder",
        "open_crash_reports_folder", "import_profile", "export_mapping_profile"}) {
    EXPECT_EQ(companion_invoke::classify(name), CommandClass::DesktopOnly) << name;
  }
  for (std::string_view name : {"Get_settings", "get_settings ", "record_app_message",
                                "get_keyboard_output_health", "list_calibrations", ""}) {
    EXPECT_EQ(companion_invoke::classify(name), CommandClass::Unknown) << name;
    EXPECT_EQ(remote_error(std::string(name), json::object()), "command not available on companion");
  }
}

TEST_F(CompanionRemote, ArgumentsAreReadInOrderUnderTheirKeysAndNothingRunsOnAFailure) {
  struct Case {
    const char* cmd;
    json args;
    std::string want;
  };
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const Case cases[] = {
      {"get_game_session", json::array(), "command args must be an object"},
      {"get_game_session", json::object(), "missing argument id"},
      {"get_game_profile", {{"sessionId", 5}}, "invalid type: integer `5`, expected a string"},
      {"get_game_profile", {{"session_id", nullptr}, {"sessionId", id}},
       "invalid type: null, expected a string"},
      {"get_game_profile", {{"sessionId", id}}, "missing argument profile_id"},
      {"get_virtual_accumulator", json::object(), "missing argument bindingId"},
      {"get_virtual_accumulator", {{"binding_id", -1}}, "invalid value: integer `-1`, expected u32"},
      {"get_log_tail", json::object(), "missing argument lines"},
      {"get_mapping_profile", {{"id", "tsw6"}}, "invalid character: found `t` at 1"},
      {"preview_control_resolution", json::object(), "missing argument layoutId"},
      {"acknowledge_dmi_message", json::object(), "missing argument message_id"},
      {"update_endpoint_investigation_status", {{"id", "x"}}, "missing argument status"},
      {"create_game_session", {{"displayName", "Cab"}}, "missing argument kind"},
      {"start_game_session", {{"sessionId", id}, {"profileId", "p1"}},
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
  EXPECT_EQ(status["state"], "no_session");
  EXPECT_TRUE(status["session"].is_null());
  const json settings = remote_ok("get_settings");
  std::vector<std::string> keys;
  for (auto it = settings.begin(); it != settings.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"audio", "companion_display", "input", "live_weather",
                                            "logging", "performance", "run8", "schema_version",
                                            "tsw6", "ui"}));
  EXPECT_EQ(remote_ok("get_game_session", {{"id", "67e55044-10b1-426f-9247-bb680e5fe0c8"}}), json());
  EXPECT_EQ(remote_ok("preview_curve", {{"def", "linear"}, {"x", 2}}), json(1.0));
  EXPECT_TRUE(remote_ok("get_log_tail", {{"lines", 3}}).is_array());
  // The companion sees the status without the token or pending codes.
  const json companion = remote_ok("get_companion_display_status");
  EXPECT_TRUE(companion.contains("state"));
  EXPECT_TRUE(companion["token_hint"].is_null());
}

TEST_F(CompanionRemote, APartialSettingsPatchKeepsTheRestAndTheHostStays) {
  const auto before = settings_in_force();
  auto bus_log = bus();
  const bool top = !before.ui.always_on_top;
  json patch = {{"ui", {{"always_on_top", top}}}, {"input", {{"axis_pulse_hold_ms", 90}}}};
  EXPECT_EQ(remote_ok("update_settings", {{"patch", patch}}), json());
  const auto after = settings_in_force();
  EXPECT_EQ(after.ui.always_on_top, top);
  EXPECT_EQ(after.input.axis_pulse_hold_ms, 90u);
  // Sections and members the patch left out keep what they held.
  EXPECT_EQ(after.tsw6, before.tsw6);
  EXPECT_EQ(after.ui.theme, before.ui.theme);
  EXPECT_EQ(after.companion_display, before.companion_display);
  EXPECT_EQ(after.audio, before.audio);
  const json file = settings_file();
  EXPECT_EQ(file["ui"]["always_on_top"], top);
  EXPECT_EQ(file["tsw6"]["port"], before.tsw6.port);
  // The update publishes before it answers.
  const auto changed = bus_log.published<engine::events::SettingsChanged>();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(*changed[0].settings, after);

  // Where the simulator's key is read from, its host and the sound files stay the desktop's.
  struct Case {
    json patch;
    std::string want;
  };
  const Case refused[] = {
      {{{"tsw6", {{"host", "192.0.2.7"}}}}, "tsw6.host cannot be changed from a companion device"},
      {{{"tsw6", {{"api_key_path_override", "/etc/shadow"}}}},
       "tsw6.api_key_path_override cannot be changed from a companion device"},
      {{{"tsw6", {{"api_key_path_override", nullptr}}}},
       "tsw6.api_key_path_override cannot be changed from a companion device"},
      {{{"audio",
         {{"custom_sounds",
           json::array({{{"id", "custom.x"}, {"display_name", "x"}, {"stored_path", "/etc/passwd"},
                         {"original_filename", "x.wav"}, {"media_type", "audio/wav"}}})}}}},
       "audio.custom_sounds stored_path cannot be changed from a companion device"},
      {{{"tsw6", nullptr}}, "invalid type: null, expected struct Tsw6Config"},
  };
  for (const Case& c : refused) {
    const std::string got = remote_error("update_settings", {{"settings", c.patch}});
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
    EXPECT_EQ(settings_in_force(), after) << c.patch.dump();
  }
  EXPECT_EQ(settings_file(), file);
  EXPECT_EQ(remote_error("update_settings", json::object()), "missing argument patch");
  // Put back what the test changed.
  EXPECT_EQ(remote_ok("update_settings",
                      {{"patch", {{"ui", {{"always_on_top", before.ui.always_on_top}}},
                                  {"input", {{"axis_pulse_hold_ms", before.input.axis_pulse_hold_ms}}}}}}),
            json());
}

// ---- Through the real server ----------------------------------------------------------------

class CompanionRemoteLoopback : public CompanionRemote {
 protected:
  void SetUp() override {
    CompanionRemote::SetUp();
    const auto started = ok("start_companion_display_session");
    ASSERT_EQ(started["state"], "active");
    const std::string url = started["url"];
    token_ = url.substr(url.find("?t=") + 3);
    const std::string bound = started["bound_addr"];
    port_ = static_cast<std::uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1)));
    const std::string body = json{{"device_id", kDevice}, {"device_secret", secret()}}.dump();
    const auto pending = body_of(exchange("POST /pair?t=" + token_ + " HTTP/1.1\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body));
    // A phone that an earlier test paired is trusted already.
    if (pending["status"] == "trusted") return;
    ASSERT_EQ(pending["status"], "pending") << pending.dump();
    ASSERT_TRUE(ok("approve_companion_display_pairing", {{"code", pending["code"]}})["pending_pairings"].empty());
  }
  void TearDown() override { call("stop_companion_display_session", json::object()); }

  static constexpr const char* kDevice = "remote-phone";
  static std::string secret() { return std::string(40, 's'); }

  std::string exchange(const std::string& text) const {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port_});
    boost::asio::write(socket, boost::asio::buffer(text));
    std::string out;
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::dynamic_buffer(out), ec);
    return out;
  }
  static json body_of(const std::string& answer) {
    const auto at = answer.find("\r\n\r\n");
    if (at == std::string::npos) return json("no answer");
    return json::parse(answer.substr(at + 4), nullptr, false);
  }
  // POST /invoke as the paired phone: {"ok": value} or {"err": text}.
  json invoke(const std::string& cmd, const json& args = json::object(),
              const std::string& device_secret = secret()) const {
    const std::string body = json{{"cmd", cmd}, {"args", args}}.dump();
    return body_of(exchange("POST /invoke?t=" + token_ + " HTTP/1.1\r\nx-kestrelink-device-id: " +
                            kDevice + "\r\nx-kestrelink-device-secret: " + device_secret +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                            body));
  }

  std::string token_;
  std::uint16_t port_ = 0;
};

TEST_F(CompanionRemoteLoopback, APairedPhoneRunsEveryGroup) {
  // Engine, connection, telemetry, devices, profiles, logs, diagnostics, the server itself.
  for (const char* cmd : {"get_engine_status", "run_connection_diagnostics", "get_dashboard_snapshot",
                          "list_devices", "get_device_monitor_snapshot", "list_profiles",
                          "list_canonical_controls", "list_curve_presets", "get_keyboard_action_list",
                          "get_control_catalog", "get_live_weather_status", "get_settings",
                          "list_game_sessions", "get_active_game_session", "detect_game_windows",
                          "get_input_rule_monitor_state", "list_game_definitions",
                          "list_mapping_profiles", "list_endpoint_investigations",
                          "list_pending_crash_reports", "get_companion_display_status"}) {
    const json answer = invoke(cmd);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
  }
  EXPECT_TRUE(invoke("get_log_tail", {{"lines", 2}})["ok"].is_array());
  EXPECT_EQ(invoke("set_device_monitor_streaming", {{"enabled", false}}), (json{{"ok", nullptr}}));
  const json tsc = invoke("get_tsc_controls");
  EXPECT_TRUE(tsc.contains("ok") ? tsc["ok"].is_array() : tsc.value("err", json()).is_string())
      << tsc.dump();
  // The live weather switch stores the setting; without a session the poller waits for one.
  const bool weather = settings_in_force().live_weather.enabled;
  EXPECT_EQ(invoke("set_live_weather_enabled", {{"enabled", !weather}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(settings_in_force().live_weather.enabled, !weather);
  EXPECT_EQ(invoke("get_live_weather_status")["ok"]["state"], "disabled");
  EXPECT_EQ(invoke("set_live_weather_enabled", {{"enabled", weather}}), (json{{"ok", nullptr}}));

  // A game session made, read, changed and deleted by the phone.
  const json made = invoke("create_game_session", {{"displayName", "Phone cab"}, {"kind", "open-rails"}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  const std::string id = made["ok"]["id"];
  EXPECT_EQ(invoke("get_game_session", {{"id", id}})["ok"]["display_name"], "Phone cab");
  EXPECT_EQ(invoke("update_game_session", {{"id", id}, {"patch", {{"display_name", "Phone cab 2"}}}})
                ["ok"]["display_name"],
            "Phone cab 2");
  const json profiles = invoke("list_game_profiles", {{"session_id", id}});
  EXPECT_TRUE(profiles.value("ok", json()).is_array()) << profiles.dump();
  EXPECT_EQ(invoke("delete_game_session", {{"id", id}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(invoke("get_game_session", {{"id", id}}), (json{{"ok", nullptr}}));

  // The brake and a dashboard press answer what the dispatcher did: without a game session no
  // key sender serves them.
  const json brake = invoke("trigger_emergency_brake");
  ASSERT_TRUE(brake.contains("ok")) << brake.dump();
  EXPECT_EQ(brake["ok"], (json{{"action", "emergency_brake"}, {"applied", false},
                               {"controls_written", 0}, {"dispatch", "no_key_sender"},
                               {"endpoint", brake["ok"]["endpoint"]}, {"route", "keyboard"}}))
      << brake.dump();
  EXPECT_EQ(invoke("send_dashboard_control_action", {{"action", "horn"}, {"holdMs", 5}})["ok"],
            (json{{"applied", false}, {"dispatch", "no_key_sender"}}));
  EXPECT_EQ(invoke("send_dashboard_control_action", {{"action", "horn"}, {"value", "1"}}),
            (json{{"err", "invalid type: string \"1\", expected f64"}}));

  // Refusals and failures come back as {"err": text}.
  EXPECT_EQ(invoke("get_endpoint_value", {{"endpoint", "A.B"}}), (json{{"err", "No active TSW session"}}));
  EXPECT_EQ(invoke("get_game_session", json::array()), (json{{"err", "command args must be an object"}}));
  EXPECT_EQ(invoke("nope"), (json{{"err", "command not available on companion"}}));
}

TEST_F(CompanionRemoteLoopback, EveryDesktopOnlyCommandIsRefused) {
  for (auto name : companion_invoke::desktop_only_commands()) {
    EXPECT_EQ(invoke(std::string(name), {{"code", "123456"}, {"filePath", "/tmp/x"}}),
              (json{{"err", std::string(name) + " is desktop-only"}}));
  }
  // The phone cannot approve pairings: the desktop's state is unchanged.
  const json status = invoke("get_companion_display_status");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["state"], "active") << status.dump();
}

TEST_F(CompanionRemoteLoopback, SettingsPatchesKeepTheRestAndCannotMoveTheHost) {
  const auto before = settings_in_force();
  const bool top = !before.ui.always_on_top;
  EXPECT_EQ(invoke("update_settings", {{"patch", {{"ui", {{"always_on_top", top}}}}}}),
            (json{{"ok", nullptr}}));
  const auto after = settings_in_force();
  EXPECT_EQ(after.ui.always_on_top, top);
  EXPECT_EQ(after.tsw6, before.tsw6);
  EXPECT_EQ(after.live_weather, before.live_weather);
  EXPECT_EQ(invoke("update_settings", {{"patch", {{"tsw6", {{"host", "192.0.2.7"}}}}}}),
            (json{{"err", "tsw6.host cannot be changed from a companion device"}}));
  EXPECT_EQ(settings_in_force().tsw6.host, before.tsw6.host);
  EXPECT_EQ(invoke("get_settings")["ok"]["ui"]["always_on_top"], top);
  EXPECT_EQ(invoke("update_settings", {{"patch", {{"ui", {{"always_on_top", before.ui.always_on_top}}}}}}),
            (json{{"ok", nullptr}}));
}

TEST_F(CompanionRemoteLoopback, AWrongSecretIsTurnedAway) {
  const json answer = invoke("get_settings", json::object(), std::string(40, 'x'));
  EXPECT_FALSE(answer.contains("ok")) << answer.dump();
}

}  // namespace
