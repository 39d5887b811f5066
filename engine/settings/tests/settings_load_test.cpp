/*
 * Checks loading, saving and upgrading settings.json against real files in a temporary home
 * folder. The load tests write a text, call load_settings, and compare the settings, the log and
 * the bytes left on disk, since a load must neither fail nor change a file that exists. The save
 * tests read the result back through the loader, so reader and writer are held to each other. The
 * upgrade tests work on Settings values in memory and call migrate directly, without the changes
 * that load_settings makes around it.
 */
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
  // Writes the file that file() names, by its path relative to the temporary folder; read() uses
  // the same one. The bytes go in as given, which lets tests store broken text.
  void write(std::string_view text) const {
    dir_.write(".config/Kestrelink/config/settings.json", text);
  }
  std::string read() const { return dir_.read(".config/Kestrelink/config/settings.json"); }
  // True when the whole document was given up over a parse error. A file that cannot be read is
  // logged as "Cannot read settings.json", and a single bad member under the target "settings", so
  // neither of them counts here.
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
  // Pins the start of the file form: the version comes first, then tsw6, indented by two spaces a
  // level. rfind with position 0 can match only at the start of the text.
  EXPECT_EQ(
      text.rfind("{\n  \"schema_version\": 18,\n  \"tsw6\": {\n    \"host\": \"127.0.0.1\",", 0),
      0u);
  EXPECT_EQ(text.back(), '}') << "no newline after the last brace";
  // The temporary file of the save has been renamed into place, so none is left behind.
  EXPECT_FALSE(fs::exists(config() / "settings.json.tmp"));
}

TEST_F(SettingsLoadTest, DocumentCases) {
  struct Case {
    const char* name;
    const char* text;
    // Whether the whole document is expected to be given up. It is false for a document with
    // single bad members, which are reported in another way.
    bool defaults_warning;
    void (*check)(const Settings&);
  } cases[] = {
      {"empty object", "{}", false, [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"sections without version", R"({"tsw6": {"port": 1234}})", false,
       [](const Settings& s) {
         // A document without a version is taken as current, not as the oldest, so no upgrade step
         // touches its values.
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
         // One old key fills both new ones. In the next case speed_units is given and stays
         // "metric", so only distance_units takes the old value.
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
         // Array elements fill the fields in their order, so 17 is the version and is then
         // upgraded to 18. Missing elements leave their fields at the defaults, but more than ten
         // elements make the document unreadable, as the case with eleven shows.
         EXPECT_EQ(s.schema_version, 18u);
         EXPECT_EQ(s.tsw6, Tsw6Config{});
       }},
      {"repeated version: the later counts", R"({"schema_version": 3, "schema_version": 25})",
       false, [](const Settings& s) { EXPECT_EQ(s.schema_version, 25u); }},
      {"bad port string: only the port falls back",
       R"({"tsw6": {"port": "x"}, "logging": {"level": "debug"}})", false,
       [](const Settings& s) {
         EXPECT_EQ(s.tsw6.port, 31270);
         EXPECT_EQ(s.logging.level, "debug");
       }},
      {"array with an unreadable section", R"([17, 5, {"port": 51161}])", false,
       [](const Settings& s) {
         // Element 0 is the version, 1 is tsw6 and 2 is companion_display. The 5 costs only the
         // tsw6 section, and the element after it is still read.
         EXPECT_EQ(s.tsw6, Tsw6Config{});
         EXPECT_EQ(s.companion_display.port, 51161);
       }},
      {"eleven elements", "[18, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}]", true,
       [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"true root", "true", true, [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"null root", "null", true, [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"number root", "5", true, [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"string root", R"("x")", true,
       [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"zero bytes", "", true, [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"cut short", R"({"tsw6": {"port": 1)", true,
       [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
      {"trailing text", "{} x", true,
       [](const Settings& s) { EXPECT_EQ(s, Settings::defaults()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    testing_support::LogCapture logs;
    c.check(load_settings());
    EXPECT_EQ(logged_defaults_warning(logs), c.defaults_warning);
    // This holds for the upgraded and the broken documents alike: the upgrade lives in memory
    // until something is saved.
    EXPECT_EQ(read(), c.text) << "load never writes an existing file";
  }
}

TEST_F(SettingsLoadTest, AnUnreadableFileIsKeptBesideItselfBeforeAnySave) {
  // Valid JSON, but its top is a string, so there is no member to fall back on and the document is
  // refused as a whole.
  write(R"("tsw6")");
  testing_support::LogCapture logs;
  load_settings();
  const fs::path copy = config() / "settings.json.bak";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_TRUE(
      logs.contains("settings.json parse error (invalid type: string \"tsw6\", expected struct "
                    "Settings); using defaults (the file was kept as " +
                    copy.string() + ")"));
  // This save replaces the broken text in settings.json, after which the copy is the only place
  // that still holds it.
  ASSERT_TRUE(save_settings(Settings::defaults()));
  EXPECT_EQ(dir_.read(".config/Kestrelink/config/settings.json.bak"), R"("tsw6")");
}

// A document with a value other than the default in every section, written as the file holds it.
nlohmann::json kept_document() {
  // Because these values differ from the defaults, a section that is wrongly reset shows up as a
  // difference. The tests below change single members of this document and expect the rest to
  // survive.
  return nlohmann::json::parse(R"({
    "schema_version": 18,
    "tsw6": {"host": "192.168.1.20", "port": 31271, "api_key_path_override": "/keys/key.txt",
             "request_timeout_ms": 500, "auto_reconnect": false},
    "companion_display": {"port": 51161, "auto_start": true},
    "performance": {"subscription_rates": {"core_telemetry_hz": 30, "mapping_feedback_hz": 5,
                                           "diagnostics_hz": 2}},
    "logging": {"level": "debug", "request_tracing": true, "retention_days": 30},
    "ui": {"theme": "dark", "window_opacity_percent": 80,
           "custom_dashboards": {"main": {"columns": 4, "controls": [
             {"id": "b1", "control_id": "Horn", "action": "press", "label": "Horn",
              "column": 2, "font_size": 18}]}}},
    "input": {"axis_pulse_hold_ms": 80, "keyboard_layout": "de"},
    "live_weather": {"enabled": true, "poll_interval_secs": 900, "transition_secs": 30},
    "audio": {"enabled": false, "master_volume": 0.5,
              "rules": {"button_press": {"enabled": false, "sound_id": "builtin.etcs_click",
                                         "volume": 0.5, "cooldown_ms": 100}},
              "custom_sounds": [{"id": "custom.1", "display_name": "Ding", "stored_path": "/s/1.wav",
                                 "original_filename": "ding.wav", "media_type": "audio/wav"}]},
    "run8": {"receive_port": 18890}
  })");
}

// Passes an expected document through the reader and the writer. That fills in the keys it leaves
// out and settles key order and number format, so it can be compared with the text of loaded
// settings.
std::string in_file_form(const nlohmann::json& document) {
  auto parsed = parse_settings_text(document.dump());
  EXPECT_TRUE(parsed) << parsed.error();
  return settings_to_json_text(parsed->settings, codec::JsonLayout::Compact);
}

struct UnreadCase {
  const char* field;  // dotted, list positions in brackets
  nlohmann::json value;
  nlohmann::json fallback;  // the default in force
  const char* error;        // the reader's text
};

// The JSON pointer of a dotted field.
nlohmann::json::json_pointer pointer_of(std::string field) {
  // Each dot or opening bracket becomes a slash and closing brackets are dropped:
  // "controls[0].column" gives "controls/0/column", and the leading slash is added at the end.
  std::string out;
  for (char c : field) {
    if (c == '.' || c == '[') {
      out += '/';
    } else if (c != ']') {
      out += c;
    }
  }
  return nlohmann::json::json_pointer("/" + out);
}

TEST_F(SettingsLoadTest, AMemberThatCannotBeReadStandsAtItsDefaultAndTheRestIsKept) {
  using nlohmann::json;
  // Several numbers sit just outside their type: 65536 for u16, 256 for u8, 4294967296 for u32.
  // 1e5 is a whole number that would not fit u16 either, but it is refused earlier because it is
  // written as a floating point number. In the last row a whole section is unreadable, and it
  // falls back and is reported as one member.
  const UnreadCase cases[] = {
      {"tsw6.port", 65536, 31270, "invalid value: integer `65536`, expected u16"},
      {"tsw6.port", -1, 31270, "invalid value: integer `-1`, expected u16"},
      {"tsw6.port", "x", 31270, "invalid type: string \"x\", expected u16"},
      {"tsw6.request_timeout_ms", -1, 250, "invalid value: integer `-1`, expected u64"},
      {"tsw6.request_timeout_ms", "abc", 250, "invalid type: string \"abc\", expected u64"},
      {"tsw6.request_timeout_ms", 1e300, 250, "invalid type: floating point `1e300`, expected u64"},
      {"tsw6.host", 5, "127.0.0.1", "invalid type: integer `5`, expected a string"},
      {"tsw6.api_key_path_override", json::array(), nullptr,
       "invalid type: sequence, expected a string"},
      {"tsw6.auto_reconnect", "no", true, "invalid type: string \"no\", expected a boolean"},
      {"companion_display.port", 70000, 51160, "invalid value: integer `70000`, expected u16"},
      {"ui.window_opacity_percent", -5, 100, "invalid value: integer `-5`, expected u8"},
      {"ui.window_opacity_percent", "x", 100, "invalid type: string \"x\", expected u8"},
      {"ui.window_opacity_percent", 256, 100, "invalid value: integer `256`, expected u8"},
      {"ui.theme", json::object(), "system", "invalid type: map, expected a string"},
      {"ui.custom_dashboards", json::array(), json::object(),
       "invalid type: sequence, expected a map"},
      {"ui.custom_dashboards.main.controls[0].column", "2", 1,
       "invalid type: string \"2\", expected u32"},
      {"performance.subscription_rates.core_telemetry_hz", 1.5, 20,
       "invalid type: floating point `1.5`, expected u32"},
      {"logging.retention_days", 4294967296, 14,
       "invalid value: integer `4294967296`, expected u32"},
      {"input.axis_pulse_hold_ms", nullptr, 75, "invalid type: null, expected u32"},
      {"live_weather.poll_interval_secs", true, 600, "invalid type: boolean `true`, expected u32"},
      {"audio.master_volume", "loud", 0.7f, "invalid type: string \"loud\", expected f32"},
      {"audio.rules.button_press.cooldown_ms", -100, 1500,
       "invalid value: integer `-100`, expected u32"},
      {"audio.custom_sounds", json::object(), json::array(),
       "invalid type: map, expected a sequence"},
      {"run8.receive_port", 1e5, 18889, "invalid type: floating point `100000.0`, expected u16"},
      {"schema_version", "18", 18, "invalid type: string \"18\", expected u32"},
      {"tsw6", 5, json::parse(R"({"host": "127.0.0.1", "port": 31270, "api_key_path_override":
                                  null, "request_timeout_ms": 250, "auto_reconnect": true})"),
       "invalid type: integer `5`, expected struct Tsw6Config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value.dump());
    const auto at = pointer_of(c.field);
    json document = kept_document();
    // Replaces the one member in an otherwise good document, so whatever else changes in the
    // loaded settings is damage done by the fallback.
    document[at] = c.value;
    const std::string text = document.dump(2);
    write(text);
    json expected = kept_document();
    expected[at] = c.fallback;

    testing_support::LogCapture logs;
    const Settings loaded = load_settings();
    // The same document with the default in the bad place must give the same settings, which
    // covers the fallback and the untouched members in one comparison.
    EXPECT_EQ(settings_to_json_text(loaded, codec::JsonLayout::Compact), in_file_form(expected));
    EXPECT_FALSE(logged_defaults_warning(logs));
    std::vector<testing_support::CapturedRecord> warnings;
    for (auto& r : logs.records())
      if (r.level == logging::Level::Warn) warnings.push_back(std::move(r));
    // One bad member gives one warning. This is an ASSERT because the lines below index the first
    // element.
    ASSERT_EQ(warnings.size(), 1u);
    // The target is "settings" here, while the warning about a whole document uses
    // "engine::settings".
    EXPECT_EQ(warnings[0].target, "settings");
    EXPECT_EQ(warnings[0].message, "invalid value in settings; falling back to the default");
    EXPECT_EQ(warnings[0].field("field"), c.field);
    EXPECT_EQ(warnings[0].field("error"), std::string("Invalid settings: ") + c.error);
    const std::string field = c.field;
    // The warning carries the default under the member's own last name: "tsw6.port" gives "port".
    // For "tsw6" there is no dot, rfind returns npos, and npos + 1 wraps to 0, so the whole name
    // is used.
    EXPECT_NE(warnings[0].field(field.substr(field.rfind('.') + 1)), "") << "the default is named";
    EXPECT_EQ(read(), text) << "the file keeps its text until a save";
    // The copy is made only when the whole file is refused; one bad member does not cause it.
    EXPECT_FALSE(fs::exists(config() / "settings.json.bak"));
  }
}

TEST_F(SettingsLoadTest, ASaveAfterAnUnreadableMemberWritesItsDefaultAndKeepsTheRest) {
  nlohmann::json document = kept_document();
  // Two bad members in different sections. The theme changed below shares the ui section with one
  // of them, so the save has to combine a fallback, a kept value and a new one.
  document["tsw6"]["port"] = 65536;
  document["ui"]["window_opacity_percent"] = "x";
  write(document.dump(2));
  Settings s = load_settings();
  s.ui.theme = "light";
  ASSERT_TRUE(save_settings(s));

  nlohmann::json expected = kept_document();
  expected["tsw6"]["port"] = 31270;
  expected["ui"]["window_opacity_percent"] = 100;
  expected["ui"]["theme"] = "light";
  // Both sides are parsed first, because the file is indented and the expected text is compact.
  EXPECT_EQ(nlohmann::json::parse(read()), nlohmann::json::parse(in_file_form(expected)));
  testing_support::LogCapture logs;
  EXPECT_EQ(load_settings(), s);
  EXPECT_EQ(logs.count(logging::Level::Warn), 0u) << "what was saved reads whole";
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
  // The folder has to go before a file of the same name can be written.
  fs::remove(file());

  // Text that is not UTF-8.
  write("{\"ui\": {\"theme\": \"\xff\"}}");
  // The byte 0xFF cannot occur in UTF-8. The text is refused before it is parsed, so the log
  // speaks of a file that cannot be read and not of a parse error.
  testing_support::LogCapture logs;
  EXPECT_EQ(load_settings(), Settings::defaults());
  EXPECT_TRUE(
      logs.contains("Cannot read settings.json (stream did not contain valid UTF-8); "
                    "using defaults (the file was kept as "));
}

TEST_F(SettingsLoadTest, AFifoOrAnOversizedFileIsRefusedAndKept) {
  fs::create_directories(config());
  // Opening a fifo for reading normally blocks until a writer appears, so a loader that simply
  // opened the path would hang here.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  {
    testing_support::LogCapture logs;
    EXPECT_EQ(load_settings(), Settings::defaults());  // returns: nothing waits for a writer
    EXPECT_TRUE(logs.contains("Cannot read settings.json (not a regular file); using defaults"));
    // The fifo is still in its place: the load neither removed it nor wrote defaults over it.
    EXPECT_TRUE(fs::is_fifo(file()));
  }
  fs::remove(file());

  // Valid JSON, only too long: white space past the limit.
  const std::string big = "{}" + std::string(kSettingsMaxBytes, ' ');
  // Two braces and 4194304 spaces make 4194306 bytes, two over the limit. Without the size check
  // this would load as an empty object, with no message.
  write(big);
  testing_support::LogCapture logs;
  EXPECT_EQ(load_settings(), Settings::defaults());
  EXPECT_TRUE(logs.contains("Cannot read settings.json (larger than " +
                            std::to_string(kSettingsMaxBytes) + " bytes); using defaults"));
  EXPECT_EQ(read().size(), big.size());
}

TEST_F(SettingsLoadTest, ADocumentTooLargeToReadBackIsRefusedAndTheFileKept) {
  Settings kept = Settings::defaults();
  // A value other than the default, so that a file replaced by defaults would not pass for the
  // kept one at the end.
  kept.ui.theme = "light";
  ASSERT_TRUE(save_settings(kept));
  const std::string before = read();

  Settings big = kept;
  CustomDashboardButton button;
  button.id = "b";
  // The label alone is as long as the limit, so the document around it is certain to exceed it.
  button.label = std::string(kSettingsMaxBytes, 'x');
  big.ui.custom_dashboards["d"].controls.push_back(button);
  auto refused = save_settings(big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), engine::core::ErrorKind::Serialize);
  EXPECT_NE(refused.error().text().find("more than the " + std::to_string(kSettingsMaxBytes) +
                                        " that are read back"),
            std::string::npos)
      << refused.error().text();
  // The refusal comes before the file is replaced, so its bytes are the same as before and it
  // still loads.
  EXPECT_EQ(read(), before);
  EXPECT_EQ(load_settings(), kept);
}

TEST_F(SettingsLoadTest, ADeeplyNestedFileIsRefusedAndKept) {
  // The nesting sits inside one member, yet it does not fall back like other bad members: the
  // parser gives up on the text before members are read, so the whole document is refused.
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
  // A plain rename onto the link would put a regular file in its place and leave the target with
  // the old text. The save has to replace the file the link points to.
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(load_settings(), s);

  // On POSIX a rename needs write permission on the folder and not on the file it replaces, so a
  // read-only file does not stop it by itself. The save has to look at the file's mode and refuse.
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
  // The relative target is resolved in the link's own folder, so the link leads back to itself and
  // the system reports a loop instead of a missing file.
  fs::create_symlink("settings.json", file());
  testing_support::LogCapture logs;
  EXPECT_EQ(load_settings(), Settings::defaults());
  // Only a file known to be absent may be created. Taking this error for absence would put
  // defaults in place of something that exists.
  EXPECT_FALSE(logs.contains("settings.json not found"));
  EXPECT_TRUE(logs.contains("Cannot read settings.json ("));
  EXPECT_TRUE(fs::is_symlink(file())) << "nothing was written over it";
}

TEST_F(SettingsLoadTest, NoConfigFolder) {
  ::unsetenv("HOME");
  testing_support::LogCapture logs;
  EXPECT_EQ(load_settings(), Settings::defaults());
  EXPECT_TRUE(logs.contains("Cannot determine settings path; using defaults"));
  // Loading falls back to defaults without a folder, but a save cannot do its work and has to
  // report that.
  auto saved = save_settings(Settings::defaults());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), engine::core::ErrorKind::DirUnavailable);
}

TEST_F(SettingsLoadTest, SaveRoundTripsAndDropsUnknownKeys) {
  write(R"({"schema_version": 25, "theme": "dark", "ui": {"telemetry_units": "imperial"},
            "audio": {"rules": {"button_press": {"enabled": true}, "doors_closed": [true]}}})");
  // The document holds an unknown key at the top, an old units key, and a rule given as an array.
  // The save below drops the first two and writes the rule as an object.
  Settings s = load_settings();
  // A leftover of an interrupted save. It must neither block the next save nor remain after it.
  dir_.write(".config/Kestrelink/config/settings.json.tmp", "stale");
  ASSERT_TRUE(save_settings(s));
  const std::string text = read();
  EXPECT_EQ(text.find("theme\": \"dark"), std::string::npos);
  EXPECT_EQ(text.find("telemetry_units"), std::string::npos);
  // A version above the current one is written back as it was read, not lowered to 18.
  EXPECT_NE(text.find("\"schema_version\": 25"), std::string::npos);
  EXPECT_NE(text.find("\"doors_closed\": {\n"), std::string::npos);
  // The rules in the document replace the default set and are not merged into it, so a rule that
  // is left out stays out.
  EXPECT_EQ(text.find("signal_passed_clear"), std::string::npos) << "no default rule reappears";
  // Three levels deep, below the top object, audio and rules, gives 3 * 2 = 6 spaces for the rule
  // and 8 for its members.
  EXPECT_NE(text.find("\n      \"button_press\": {\n        \"enabled\": true,\n"),
            std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_FALSE(fs::exists(config() / "settings.json.tmp"));
  EXPECT_EQ(load_settings(), s);
}

TEST_F(SettingsLoadTest, WriteFailuresAreIoErrors) {
  dir_.write("blocker", "a file where a folder should be");
  // The parent of the target is a regular file, so not even the temporary file can be created.
  auto r = write_settings_json(dir_ / "blocker" / "settings.json", Settings::defaults());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), engine::core::ErrorKind::Io);
}

// ---- upgrade ----------------------------------------------------------------------------------

Settings at_version(std::uint32_t v) {
  // Everything but the version stands at the defaults of today, so a test has to set by hand the
  // old values that an upgrade step looks for.
  Settings s;
  s.schema_version = v;
  return s;
}

// A step runs only for documents older than the version it leads to, so many rows come in pairs:
// one value that the step changes and one it must leave alone. The first row keeps the injection
// mode "x" at version 18, because forcing "post_message" on current documents is done by
// load_settings and not by migrate.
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
         // The rule is added to documents of version 16 but not of version 17, as the row before
         // shows. Whoever removed it after that step does not get it back.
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
         // Two effects of one upgrade: "acceleration" turns into "brakes", and the panel is
         // switched on. The row after this shows that the panel comes on for other modes too,
         // while "off" stays.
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
         // A stored rate of 2 is raised to 10, while the 5 in the next row is kept as it is,
         // although it is also below 10.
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
         // This is the rule as it once stood by default, switched off. Only an exact match is
         // enabled; the row after this differs in the volume alone, 0.9 instead of 1.0, and so
         // counts as the user's own choice.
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
    // Works on a copy, so that c.before still holds the old version for the test further down.
    Settings s = c.before;
    c.prepare(s);
    s.migrate();
    c.check(s);
    // Versions 18 and 25 are left out because they must not change; the row for 25 checks that
    // itself.
    if (c.before.schema_version < 18) {
      EXPECT_EQ(s.schema_version, 18u);
    }
    Settings again = s;
    again.migrate();
    // The first run has left the version at 18 or higher, so the second finds no step to take.
    // Without that, a rule deleted after the upgrade would come back.
    EXPECT_EQ(again, s) << "a second run changes nothing";
  }
}

TEST(SettingsMigrate, FromVersion4AndFromVersion0) {
  // Every step from 4 upward runs on one document here, so the steps must also work on each
  // other's results. Version 0 takes the same route and must end the same.
  for (std::uint32_t v : {4u, 0u}) {
    SCOPED_TRACE(v);
    Settings s = at_version(v);
    // Starts from an empty set, so a rule found at the end was either put in below or added by a
    // step.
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
    // Two of the four retired rules were put in above and must be removed. The other two were not,
    // and must not come in with the defaults that the steps add.
    for (const char* retired : {"overspeed_enter", "overspeed_intervention_enter",
                                "overspeed_severe_enter", "wheel_slip_enter"})
      EXPECT_FALSE(s.audio.rules.count(retired)) << retired;
    // The stored button_press uses a built-in sound and goes back to its default as a whole, with
    // its switch and volume. throttle_notch_changed names the sound "mine" and is kept in every
    // field.
    EXPECT_EQ(s.audio.rules.at("button_press"), defaults.at("button_press"));
    EXPECT_EQ(s.audio.rules.at("throttle_notch_changed"),
              (AudioRuleConfig{false, "mine", 0.3f, 7}));
    EXPECT_EQ(s.audio.rules.at("etcs_s2_intervention"), defaults.at("etcs_s2_intervention"));
    // A built-in sound alone does not lead to a reset: this rule keeps the one it had.
    EXPECT_EQ(s.audio.rules.at("doors_closed").sound_id, "builtin.ding_confirm");
    // The rule was not in the document, so here it is added with its defaults, unlike the rows for
    // version 8, where a stored one is looked at.
    EXPECT_EQ(s.audio.rules.at("signal_passed_clear"), defaults.at("signal_passed_clear"));
    EXPECT_EQ(s.input.injection_mode, "post_message");
    EXPECT_TRUE(s.ui.accelerometer_panel);
    EXPECT_EQ(s.schema_version, 18u);
  }
}

}  // namespace
