#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "engine/settings/settings.hpp"
#include "engine/tests/home_fixture.hpp"
#include "testing/deep_nesting.hpp"
#include "testing/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace engine::settings;

class SettingsLoadTest : public engine_test::HomeTest {
 protected:
  fs::path file() const { return config() / "settings.json"; }
  void write(std::string_view text) const {
    dir_.write(".config/Kestrelink/config/settings.json", text);
  }
  std::string read() const { return dir_.read(".config/Kestrelink/config/settings.json"); }
  bool logged_defaults_warning(const testing_support::LogCapture& logs) const {
    for (const auto& r : logs.records())
      if (r.level == logging::Level::Warn && r.target == "engine::settings" &&
          r.message.rfind("settings.json parse error (", 0) == 0 &&
          r.message.find("); using defaults") != std::string::npos)
        return true;
    return false;
  }
};

TEST_F(SettingsLoadTest, MissingFileIsWrittenWithDefaults) {
  testing_support::LogCapture logs;
  Settings s = load_settings();
  EXPECT_EQ(s, Settings::defaults());
  EXPECT_TRUE(logs.contains("settings.json not found; writing defaults to " + file().string()));
  const std::string text = read();
  EXPECT_EQ(text, settings_to_json_text(Settings::defaults(), codec::JsonLayout::Indented));
  EXPECT_EQ(
      text.rfind("{\n  \"schema_version\": 18,\n  \"tsw6\": {\n    \"host\": \"127.0.0.1\",", 0),
      0u);
  EXPECT_EQ(text.back(), '}') << "no newline after the last brace";
  EXPECT_FALSE(fs::exists(config() / "settings.json.tmp"));
}

TEST_F(SettingsLoadTest, DocumentCases) {
  struct Case {
    const char* name;
    const char* text;
    bool defaults_warning;
    void (*check)(const Settings&);
  } cases[] = {
      {"empty object", "{}", false, [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"sections without version", R"({"tsw6": {"port": 1234}})", false,
       [](const Settings& s) {
         EXPECT_EQ(s.schema_version, 18u);
         EXPECT_EQ(s.tsw6.port, 1234);
       }},
      {"version 17 only", R"({"schema_version": 17})", false,
       [](const Settings& s) {
         EXPECT_EQ(s.schema_version, 18u);
         EXPECT_EQ(s.audio, AudioConfig{});
       }},
      {"version 25 kept", R"({"schema_version": 25})", false,
       [](const Settings& s) { EXPECT_EQ(s.schema_version, 25u); }},
      {"units carried over", R"({"ui": {"telemetry_units": "imperial"}})", false,
       [](const Settings& s) {
         EXPECT_EQ(s.ui.speed_units, "imperial");
         EXPECT_EQ(s.ui.distance_units, "imperial");
       }},
      {"units not over a given one",
       R"({"ui": {"telemetry_units": "imperial", "speed_units": "metric"}})", false,
       [](const Settings& s) {
         EXPECT_EQ(s.ui.speed_units, "metric");
         EXPECT_EQ(s.ui.distance_units, "imperial");
       }},
      {"injection mode forced", R"({"input": {"injection_mode": "send_input"}})", false,
       [](const Settings& s) { EXPECT_EQ(s.input.injection_mode, "post_message"); }},
      {"array of one", "[17]", false,
       [](const Settings& s) {
         EXPECT_EQ(s.schema_version, 18u);
         EXPECT_EQ(s.tsw6, Tsw6Config{});
       }},
      {"repeated version: the later counts", R"({"schema_version": 3, "schema_version": 25})",
       false, [](const Settings& s) { EXPECT_EQ(s.schema_version, 25u); }},
      {"bad port string", R"({"tsw6": {"port": "x"}, "logging": {"level": "debug"}})", true,
       [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"eleven elements", "[18, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}]", true,
       [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"null root", "null", true, [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"number root", "5", true, [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"string root", R"("x")", true,
       [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"version -1", R"({"schema_version": -1})", true,
       [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"version 17.0", R"({"schema_version": 17.0})", true,
       [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"zero bytes", "", true, [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"trailing text", "{} x", true,
       [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    testing_support::LogCapture logs;
    c.check(load_settings());
    EXPECT_EQ(logged_defaults_warning(logs), c.defaults_warning);
    EXPECT_EQ(read(), c.text) << "load never writes an existing file";
  }
}

TEST_F(SettingsLoadTest, AnUnreadableFileIsKeptBesideItselfBeforeAnySave) {
  write(R"({"tsw6": {"port": "x"}, "ui": {"theme": "dark"}})");
  testing_support::LogCapture logs;
  load_settings();
  const fs::path copy = config() / "settings.json.bak";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_TRUE(
      logs.contains("settings.json parse error (invalid type: string \"x\", expected u16); "
                    "using defaults (the file was kept as " +
                    copy.string() + ")"));
  ASSERT_TRUE(save_settings(Settings::defaults()));
  EXPECT_EQ(dir_.read(".config/Kestrelink/config/settings.json.bak"),
            R"({"tsw6": {"port": "x"}, "ui": {"theme": "dark"}})");
}

TEST_F(SettingsLoadTest, ReadFailures) {
  // A folder: the query succeeds, the read fails.
  fs::create_directories(file());
  {
    testing_support::LogCapture logs;
    EXPECT_EQ(load_settings(), Settings::defaults());
    bool found = false;
    for (const auto& r : logs.records())
      found |= r.level == logging::Level::Error &&
               r.message.rfind("Cannot read settings.json (", 0) == 0;
    EXPECT_TRUE(found);
  }
  fs::remove(file());

  // Text that is not UTF-8.
  write("{\"ui\": {\"theme\": \"\xff\"}}");
  testing_support::LogCapture logs;
  EXPECT_EQ(load_settings(), Settings::defaults());
  EXPECT_TRUE(
      logs.contains("Cannot read settings.json (stream did not contain valid UTF-8); "
                    "using defaults (the file was kept as "));
}

TEST_F(SettingsLoadTest, AFifoOrAnOversizedFileIsRefusedAndKept) {
  fs::create_directories(config());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  {
    testing_support::LogCapture logs;
    EXPECT_EQ(load_settings(), Settings::defaults());  // returns: nothing waits for a writer
    EXPECT_TRUE(logs.contains("Cannot read settings.json (not a regular file); using defaults"));
    EXPECT_TRUE(fs::is_fifo(file()));
  }
  fs::remove(file());

  // Valid JSON, only too long: white space past the limit.
  const std::string big = "{}" + std::string(kSettingsMaxBytes, ' ');
  write(big);
  testing_support::LogCapture logs;
  EXPECT_EQ(load_settings(), Settings::defaults());
  EXPECT_TRUE(logs.contains("Cannot read settings.json (larger than " +
                            std::to_string(kSettingsMaxBytes) + " bytes); using defaults"));
  EXPECT_EQ(read().size(), big.size());
}

TEST_F(SettingsLoadTest, ADocumentTooLargeToReadBackIsRefusedAndTheFileKept) {
  Settings kept = Settings::defaults();
  kept.ui.theme = "light";
  ASSERT_TRUE(save_settings(kept));
  const std::string before = read();

  Settings big = kept;
  CustomDashboardButton button;
  button.id = "b";
  button.label = std::string(kSettingsMaxBytes, 'x');
  big.ui.custom_dashboards["d"].controls.push_back(button);
  auto refused = save_settings(big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), engine::core::ErrorKind::Serialize);
  EXPECT_NE(refused.error().text().find("more than the " + std::to_string(kSettingsMaxBytes) +
                                        " that are read back"),
            std::string::npos)
      << refused.error().text();
  EXPECT_EQ(read(), before);
  EXPECT_EQ(load_settings(), kept);
}

TEST_F(SettingsLoadTest, ADeeplyNestedFileIsRefusedAndKept) {
  const std::string deep = R"({"ui": {"custom_dashboards": )" +
                           testing_support::nested_arrays(testing_support::kDeepLevels) + "}}";
  write(deep);
  testing_support::LogCapture logs;
  EXPECT_EQ(load_settings(), Settings::defaults());
  EXPECT_TRUE(
      logs.contains("settings.json parse error (recursion limit exceeded at line 1 column"));
  EXPECT_EQ(read(), deep);
}

TEST_F(SettingsLoadTest, SavingKeepsALinkAndReportsAReadOnlyFile) {
  dir_.write("dotfiles/settings.json", "{}");
  fs::create_directories(config());
  fs::create_symlink(dir_ / "dotfiles/settings.json", file());
  Settings s = Settings::defaults();
  s.ui.theme = "light";
  ASSERT_TRUE(save_settings(s));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(load_settings(), s);

  fs::permissions(dir_ / "dotfiles/settings.json", fs::perms::owner_read);
  auto refused = save_settings(Settings::defaults());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), engine::core::ErrorKind::Io);
  EXPECT_NE(refused.error().text().find("file is read-only"), std::string::npos);
  EXPECT_EQ(load_settings(), s);
}

TEST_F(SettingsLoadTest, DefaultsAreWrittenOnlyWhenTheFileIsAbsent) {
  // A file that exists but whose attributes cannot be queried (a link to itself).
  fs::create_directories(config());
  fs::create_symlink("settings.json", file());
  testing_support::LogCapture logs;
  EXPECT_EQ(load_settings(), Settings::defaults());
  EXPECT_FALSE(logs.contains("settings.json not found"));
  EXPECT_TRUE(logs.contains("Cannot read settings.json ("));
  EXPECT_TRUE(fs::is_symlink(file())) << "nothing was written over it";
}

TEST_F(SettingsLoadTest, NoConfigFolder) {
  ::unsetenv("HOME");
  testing_support::LogCapture logs;
  EXPECT_EQ(load_settings(), Settings::defaults());
  EXPECT_TRUE(logs.contains("Cannot determine settings path; using defaults"));
  auto saved = save_settings(Settings::defaults());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), engine::core::ErrorKind::DirUnavailable);
}

TEST_F(SettingsLoadTest, SaveRoundTripsAndDropsUnknownKeys) {
  write(R"({"schema_version": 25, "theme": "dark", "ui": {"telemetry_units": "imperial"},
            "audio": {"rules": {"button_press": {"enabled": true}, "doors_closed": [true]}}})");
  Settings s = load_settings();
  dir_.write(".config/Kestrelink/config/settings.json.tmp", "stale");
  ASSERT_TRUE(save_settings(s));
  const std::string text = read();
  EXPECT_EQ(text.find("theme\": \"dark"), std::string::npos);
  EXPECT_EQ(text.find("telemetry_units"), std::string::npos);
  EXPECT_NE(text.find("\"schema_version\": 25"), std::string::npos);
  EXPECT_NE(text.find("\"doors_closed\": {\n"), std::string::npos);
  EXPECT_EQ(text.find("signal_passed_clear"), std::string::npos) << "no default rule reappears";
  EXPECT_NE(text.find("\n      \"button_press\": {\n        \"enabled\": true,\n"),
            std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_FALSE(fs::exists(config() / "settings.json.tmp"));
  EXPECT_EQ(load_settings(), s);
}

TEST_F(SettingsLoadTest, WriteFailuresAreIoErrors) {
  dir_.write("blocker", "a file where a folder should be");
  auto r = write_settings_json(dir_ / "blocker" / "settings.json", Settings::defaults());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), engine::core::ErrorKind::Io);
}

// ---- upgrade ----------------------------------------------------------------------------------

Settings at_version(std::uint32_t v) {
  Settings s;
  s.schema_version = v;
  return s;
}

TEST(SettingsMigrate, Steps) {
  struct Case {
    const char* name;
    Settings before;
    void (*prepare)(Settings&);
    void (*check)(const Settings&);
  } cases[] = {
      {"18 unchanged", at_version(18), [](Settings& s) { s.input.injection_mode = "x"; },
       [](const Settings& s) { EXPECT_EQ(s.input.injection_mode, "x"); }},
      {"25 unchanged", at_version(25), [](Settings& s) { s.audio.rules.clear(); },
       [](const Settings& s) {
         EXPECT_EQ(s.schema_version, 25u);
         EXPECT_TRUE(s.audio.rules.empty());
       }},
      {"17 only the version", at_version(17), [](Settings& s) { s.audio.rules.clear(); },
       [](const Settings& s) { EXPECT_TRUE(s.audio.rules.empty()); }},
      {"16 adds the s2 rule", at_version(16), [](Settings& s) { s.audio.rules.clear(); },
       [](const Settings& s) {
         EXPECT_EQ(s.audio.rules.at("etcs_s2_intervention"),
                   (AudioRuleConfig{true, "builtin.etcs_s2_warning", 1.0f, 2500}));
       }},
      {"16 keeps a stored s2 rule", at_version(16),
       [](Settings& s) { s.audio.rules["etcs_s2_intervention"].volume = 0.5f; },
       [](const Settings& s) { EXPECT_EQ(s.audio.rules.at("etcs_s2_intervention").volume, 0.5f); }},
      {"15 route", at_version(15), [](Settings& s) { s.ui.route_canvas_area_d_mode = "route"; },
       [](const Settings& s) { EXPECT_EQ(s.ui.route_canvas_area_d_mode, "auto"); }},
      {"15 force", at_version(15), [](Settings& s) { s.ui.route_canvas_area_d_mode = "force"; },
       [](const Settings& s) { EXPECT_EQ(s.ui.route_canvas_area_d_mode, "force"); }},
      {"13 acceleration", at_version(13),
       [](Settings& s) {
         s.ui.supplementary_right_mode = "acceleration";
         s.ui.accelerometer_panel = false;
       },
       [](const Settings& s) {
         EXPECT_EQ(s.ui.supplementary_right_mode, "brakes");
         EXPECT_TRUE(s.ui.accelerometer_panel);
       }},
      {"13 off", at_version(13),
       [](Settings& s) {
         s.ui.supplementary_right_mode = "off";
         s.ui.accelerometer_panel = false;
       },
       [](const Settings& s) {
         EXPECT_EQ(s.ui.supplementary_right_mode, "off");
         EXPECT_TRUE(s.ui.accelerometer_panel);
       }},
      {"12 feedback 2", at_version(12),
       [](Settings& s) { s.performance.subscription_rates.mapping_feedback_hz = 2; },
       [](const Settings& s) {
         EXPECT_EQ(s.performance.subscription_rates.mapping_feedback_hz, 10u);
       }},
      {"12 feedback 5", at_version(12),
       [](Settings& s) { s.performance.subscription_rates.mapping_feedback_hz = 5; },
       [](const Settings& s) {
         EXPECT_EQ(s.performance.subscription_rates.mapping_feedback_hz, 5u);
       }},
      {"10 injection", at_version(10), [](Settings& s) { s.input.injection_mode = "send_input"; },
       [](const Settings& s) { EXPECT_EQ(s.input.injection_mode, "post_message"); }},
      {"9 transition 0", at_version(9), [](Settings& s) { s.live_weather.transition_secs = 0; },
       [](const Settings& s) { EXPECT_EQ(s.live_weather.transition_secs, 60u); }},
      {"9 transition 30", at_version(9), [](Settings& s) { s.live_weather.transition_secs = 30; },
       [](const Settings& s) { EXPECT_EQ(s.live_weather.transition_secs, 30u); }},
      {"8 default passed-clear is enabled", at_version(8),
       [](Settings& s) {
         s.audio.rules["signal_passed_clear"] = {false, "builtin.etcs_info", 1.0f, 1500};
       },
       [](const Settings& s) { EXPECT_TRUE(s.audio.rules.at("signal_passed_clear").enabled); }},
      {"8 changed passed-clear stays", at_version(8),
       [](Settings& s) {
         s.audio.rules["signal_passed_clear"] = {false, "builtin.etcs_info", 0.9f, 1500};
       },
       [](const Settings& s) { EXPECT_FALSE(s.audio.rules.at("signal_passed_clear").enabled); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = c.before;
    c.prepare(s);
    s.migrate();
    c.check(s);
    if (c.before.schema_version < 18) {
      EXPECT_EQ(s.schema_version, 18u);
    }
    Settings again = s;
    again.migrate();
    EXPECT_EQ(again, s) << "a second run changes nothing";
  }
}

TEST(SettingsMigrate, FromVersion4AndFromVersion0) {
  for (std::uint32_t v : {4u, 0u}) {
    SCOPED_TRACE(v);
    Settings s = at_version(v);
    s.audio.rules.clear();
    s.audio.rules["overspeed_enter"] = {true, "builtin.ding", 0.5f, 100};
    s.audio.rules["wheel_slip_enter"] = {true, "x", 1.0f, 1};
    s.audio.rules["button_press"] = {false, "builtin.buzzer", 0.2f, 9};
    s.audio.rules["throttle_notch_changed"] = {false, "mine", 0.3f, 7};
    s.audio.rules["doors_closed"] = {true, "builtin.ding_confirm", 1.0f, 1500};
    s.input.injection_mode = "send_input";
    s.ui.accelerometer_panel = false;
    s.migrate();
    const auto defaults = default_audio_rules();
    for (const char* retired : {"overspeed_enter", "overspeed_intervention_enter",
                                "overspeed_severe_enter", "wheel_slip_enter"})
      EXPECT_FALSE(s.audio.rules.count(retired)) << retired;
    EXPECT_EQ(s.audio.rules.at("button_press"), defaults.at("button_press"));
    EXPECT_EQ(s.audio.rules.at("throttle_notch_changed"),
              (AudioRuleConfig{false, "mine", 0.3f, 7}));
    EXPECT_EQ(s.audio.rules.at("etcs_s2_intervention"), defaults.at("etcs_s2_intervention"));
    EXPECT_EQ(s.audio.rules.at("doors_closed").sound_id, "builtin.ding_confirm");
    EXPECT_EQ(s.audio.rules.at("signal_passed_clear"), defaults.at("signal_passed_clear"));
    EXPECT_EQ(s.input.injection_mode, "post_message");
    EXPECT_TRUE(s.ui.accelerometer_panel);
    EXPECT_EQ(s.schema_version, 18u);
  }
}

}  // namespace
