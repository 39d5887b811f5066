/*
 * Checks how the settings sections turn JSON into typed values and back. Failing inputs go through
 * a table that compares the complete error text, while accepted inputs are read with deserialize
 * and compared field by field. The reading tests cover objects and positional arrays, with missing
 * members taking defaults. The writing tests compare two outputs: text from a JsonTextWriter,
 * which keeps field order, and a json object filled by to_value. Each test builds its own values,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/settings/settings.hpp"

namespace {

using nlohmann::json;
using namespace engine::settings;

// Malformed text makes json::parse throw, so a typo in a test input shows up as an exception and
// not as one of the expected failure texts.
json parse(std::string_view text) { return json::parse(text); }

// Reads the section from the JSON text and gives "" on success or the failure text.
template <class T>
std::string failure(std::string_view text) {
  // An input that is wrongly accepted yields "", which matches no row of the table below because
  // each row expects a non-empty text.
  auto r = deserialize_section<T>(parse(text));
  return r ? std::string() : r.error();
}

// One row of the failure table. The reader is a plain function pointer so that instantiations of
// failure for different section types fit in one array.
struct ReaderCase {
  const char* name;
  // Holds an instantiation such as failure<Tsw6Config>, which fixes the section type that the
  // input is read as.
  std::string (*read)(std::string_view);
  const char* input;
  // Compared as a whole, so a change of wording, quoting or type name in the codec breaks the row.
  const char* error;
};

// Pins three kinds of failure. A JSON kind that does not fit gives "invalid type", an integer
// outside the target range gives "invalid value", and a wrong element count gives "invalid
// length". For a u16 port, 65536 is an invalid value, but 31270.0 is an invalid type even though
// it is a whole number.
TEST(SettingsReaders, FailureTexts) {
  // Elements are checked before the length: six elements with the text "p" in the port position
  // report the bad port, while six with good leading elements report length 6. Too few elements
  // fail only where fields are required, as in CustomSoundConfig, which rejects four strings and
  // names the 5 it needs.
  const ReaderCase cases[] = {
      {"tsw6 null", failure<Tsw6Config>, "null", "invalid type: null, expected struct Tsw6Config"},
      {"tsw6 text", failure<Tsw6Config>, R"("x")",
       "invalid type: string \"x\", expected struct Tsw6Config"},
      {"tsw6 six elements", failure<Tsw6Config>, R"(["h", 1, null, 2, true, 9])",
       "invalid length 6, expected fewer elements in array"},
      {"bad element before length", failure<Tsw6Config>, R"(["h", "p", null, 2, true, 9])",
       "invalid type: string \"p\", expected u16"},
      {"host null", failure<Tsw6Config>, R"({"host": null})",
       "invalid type: null, expected a string"},
      {"port 65536", failure<Tsw6Config>, R"({"port": 65536})",
       "invalid value: integer `65536`, expected u16"},
      {"port -1", failure<Tsw6Config>, R"({"port": -1})",
       "invalid value: integer `-1`, expected u16"},
      {"port 31270.0", failure<Tsw6Config>, R"({"port": 31270.0})",
       "invalid type: floating point `31270.0`, expected u16"},
      {"port as text", failure<Tsw6Config>, R"({"port": "31270"})",
       "invalid type: string \"31270\", expected u16"},
      {"override 5", failure<Tsw6Config>, R"({"api_key_path_override": 5})",
       "invalid type: integer `5`, expected a string"},
      {"timeout -1", failure<Tsw6Config>, R"({"request_timeout_ms": -1})",
       "invalid value: integer `-1`, expected u64"},
      {"timeout 1.5", failure<Tsw6Config>, R"({"request_timeout_ms": 1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"auto_reconnect 1", failure<Tsw6Config>, R"({"auto_reconnect": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"auto_reconnect text", failure<Tsw6Config>, R"({"auto_reconnect": "true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"auto_start 1", failure<CompanionDisplayConfig>, R"({"auto_start": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"companion three", failure<CompanionDisplayConfig>, "[1, true, 3]",
       "invalid length 3, expected fewer elements in array"},
      {"retention 2^32", failure<LoggingConfig>, R"({"retention_days": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"logging list", failure<LoggingConfig>, "5",
       "invalid type: integer `5`, expected struct LoggingConfig"},
      {"hold 75.0", failure<InputConfig>, R"({"axis_pulse_hold_ms": 75.0})",
       "invalid type: floating point `75.0`, expected u32"},
      {"hold -1", failure<InputConfig>, R"({"axis_pulse_hold_ms": -1})",
       "invalid value: integer `-1`, expected u32"},
      {"hold 2^32", failure<InputConfig>, R"({"axis_pulse_hold_ms": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"hold text", failure<InputConfig>, R"({"axis_pulse_hold_ms": "75"})",
       "invalid type: string \"75\", expected u32"},
      {"input map expected", failure<InputConfig>, "true",
       "invalid type: boolean `true`, expected struct InputConfig"},
      {"weather enabled 1", failure<LiveWeatherConfig>, R"({"enabled": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"weather null", failure<LiveWeatherConfig>, "null",
       "invalid type: null, expected struct LiveWeatherConfig"},
      {"weather four", failure<LiveWeatherConfig>, "[true, 900, 1, 2]",
       "invalid length 4, expected fewer elements in array"},
      {"rates list", failure<PerformanceConfig>, R"({"subscription_rates": [1, 2, 3, 4]})",
       "invalid length 4, expected fewer elements in array"},
      {"rates null", failure<PerformanceConfig>, R"({"subscription_rates": null})",
       "invalid type: null, expected struct SubscriptionRates"},
      {"audio six", failure<AudioConfig>, "[true, 1, false, {}, [], 6]",
       "invalid length 6, expected fewer elements in array"},
      {"audio enabled 1", failure<AudioConfig>, R"({"enabled": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {"audio enabled text", failure<AudioConfig>, R"({"enabled": "true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"master null", failure<AudioConfig>, R"({"master_volume": null})",
       "invalid type: null, expected f32"},
      {"rules not a map", failure<AudioConfig>, R"({"rules": []})",
       "invalid type: sequence, expected a map"},
      {"rule null", failure<AudioConfig>, R"({"rules": {"x": null}})",
       "invalid type: null, expected struct AudioRuleConfig"},
      {"cooldown 2^32", failure<AudioConfig>, R"({"rules": {"x": {"cooldown_ms": 4294967296}}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"cooldown -1", failure<AudioConfig>, R"({"rules": {"x": {"cooldown_ms": -1}}})",
       "invalid value: integer `-1`, expected u32"},
      {"cooldown 1500.0", failure<AudioConfig>, R"({"rules": {"x": {"cooldown_ms": 1500.0}}})",
       "invalid type: floating point `1500.0`, expected u32"},
      {"sound id number", failure<AudioConfig>, R"({"rules": {"x": {"sound_id": 3}}})",
       "invalid type: integer `3`, expected a string"},
      {"custom sounds map", failure<AudioConfig>, R"({"custom_sounds": {}})",
       "invalid type: map, expected a sequence"},
      {"sound four strings", failure<CustomSoundConfig>, R"(["a", "b", "c", "d"])",
       "invalid length 4, expected struct CustomSoundConfig with 5 elements"},
      {"sound six strings", failure<CustomSoundConfig>, R"(["a", "b", "c", "d", "e", "f"])",
       "invalid length 6, expected fewer elements in array"},
      {"sound without media type", failure<CustomSoundConfig>,
       R"({"id": "a", "display_name": "b", "stored_path": "c", "original_filename": "d"})",
       "missing field `media_type`"},
      {"sound name number", failure<CustomSoundConfig>,
       R"({"id": "a", "display_name": 1, "stored_path": "c", "original_filename": "d",
           "media_type": "e"})",
       "invalid type: integer `1`, expected a string"},
      {"ui opacity 300", failure<UiConfig>, R"({"window_opacity_percent": 300})",
       "invalid value: integer `300`, expected u8"},
      {"ui dashboards null", failure<UiConfig>, R"({"custom_dashboards": null})",
       "invalid type: null, expected a map"},
      {"dashboard three", failure<UiConfig>, R"({"custom_dashboards": {"a": [1, [], 3]}})",
       "invalid length 3, expected fewer elements in array"},
      {"settings root null", failure<Settings>, "null",
       "invalid type: null, expected struct Settings"},
      {"settings eleven", failure<Settings>, "[18, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}]",
       "invalid length 11, expected fewer elements in array"},
      {"schema -1", failure<Settings>, R"({"schema_version": -1})",
       "invalid value: integer `-1`, expected u32"},
      {"schema 17.0", failure<Settings>, R"({"schema_version": 17.0})",
       "invalid type: floating point `17.0`, expected u32"},
  };
  // The left side is a std::string, so the comparison is by content and not by pointer. EXPECT_EQ
  // lets the loop go on after a mismatch, and the row name tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.error) << c.name;
}

// An empty object and an empty array both give the default section. Results are dereferenced
// without a check, so the inputs here must be ones that the reader accepts.
TEST(SettingsReaders, DefaultsAndPartialForms) {
  EXPECT_EQ(*Tsw6Config::deserialize(parse("{}")), Tsw6Config{});
  EXPECT_EQ(*CompanionDisplayConfig::deserialize(parse("[]")), CompanionDisplayConfig{});
  EXPECT_EQ(*LoggingConfig::deserialize(parse("{}")), LoggingConfig{});
  EXPECT_EQ(*InputConfig::deserialize(parse("{}")), InputConfig{});
  EXPECT_EQ(*PerformanceConfig::deserialize(parse("{}")), PerformanceConfig{});
  EXPECT_EQ(*LiveWeatherConfig::deserialize(parse("[]")), LiveWeatherConfig{});

  // Array elements fill fields by position, host first and then port. The positions left out keep
  // their defaults, here 250 for the timeout and true for auto_reconnect.
  auto tsw6 = *Tsw6Config::deserialize(parse(R"(["10.0.0.2", 31271])"));
  EXPECT_EQ(tsw6.host, "10.0.0.2");
  EXPECT_EQ(tsw6.port, 31271);
  EXPECT_EQ(tsw6.request_timeout_ms, 250u);
  EXPECT_TRUE(tsw6.auto_reconnect);

  // Uses the largest u64 and the largest u16 to show that both limits are accepted. Key matching
  // is exact: "Port" and "requestTimeoutMs" count as unknown keys and are skipped, so port stays
  // 65535 and is not overwritten by 1.
  auto big = *Tsw6Config::deserialize(parse(R"({"request_timeout_ms": 18446744073709551615,
      "port": 65535, "Port": 1, "requestTimeoutMs": 5, "host": "  x  "})"));
  EXPECT_EQ(big.request_timeout_ms, 18446744073709551615u);
  EXPECT_EQ(big.port, 65535);
  EXPECT_EQ(big.host, "  x  ") << "hosts are kept as written";

  // An empty string is a present value and must stay distinct from null, which leaves the optional
  // without a value.
  auto override_empty = *Tsw6Config::deserialize(parse(R"({"api_key_path_override": ""})"));
  EXPECT_EQ(override_empty.api_key_path_override, std::optional<std::string>(""));
  EXPECT_FALSE(
      Tsw6Config::deserialize(parse(R"({"api_key_path_override": null})"))->api_key_path_override);

  // A missing port takes the default 18889, 20000 is taken as given, and 70000 makes the read fail
  // instead of being wrapped or clamped.
  EXPECT_EQ(Run8Config::deserialize(parse("{}"))->receive_port, 18889);
  EXPECT_EQ(Run8Config::deserialize(parse(R"({"receive_port": 20000})"))->receive_port, 20000);
  EXPECT_FALSE(Run8Config::deserialize(parse(R"({"receive_port": 70000})")));

  auto weather = *LiveWeatherConfig::deserialize(parse("[true, 900]"));
  EXPECT_TRUE(weather.enabled);
  EXPECT_EQ(weather.poll_interval_secs, 900u);
  EXPECT_EQ(weather.transition_secs, 60u);

  // Zero passes the reader unchanged although it lies below the lowest effective hold time. The
  // injection mode is not in the input and keeps its default.
  auto input =
      *InputConfig::deserialize(parse(R"({"keyboard_layout": "fr", "axis_pulse_hold_ms": 0})"));
  EXPECT_EQ(input.injection_mode, "post_message");
  EXPECT_EQ(input.keyboard_layout, "fr");
  EXPECT_EQ(input.axis_pulse_hold_ms, 0u) << "stored as given";

  // An empty level counts as given, so the default "info" does not replace it; only the missing
  // retention_days falls back, to 14.
  auto logging = *LoggingConfig::deserialize(parse(R"({"level": ""})"));
  EXPECT_EQ(logging.level, "");
  EXPECT_EQ(logging.retention_days, 14u);

  // Lookup by name uses the snake_case JSON key and nothing else. The camelCase spelling finds no
  // field, in line with the reader skipping it above.
  EXPECT_EQ(Tsw6Config::field_from_name("request_timeout_ms"), Tsw6Config::Field::RequestTimeoutMs);
  EXPECT_FALSE(Tsw6Config::field_from_name("requestTimeoutMs"));
  EXPECT_EQ(LoggingConfig::field_from_name("level"), LoggingConfig::Field::Level);
}

// The stored number is kept and the limits of 10 and 250 apply only through
// effective_axis_pulse_hold_ms. Code that uses the raw field would see values such as 0 or 1000.
TEST(SettingsReaders, AxisPulseHoldIsClampedWhereItIsUsed) {
  // Covers both sides of each limit: 5 rises to 10, 10 and 250 stay as they are, and 1000 drops to
  // 250.
  struct Case {
    std::uint32_t stored, effective;
  } cases[] = {{0, 10}, {5, 10}, {10, 10}, {75, 75}, {250, 250}, {1000, 250}};
  for (const auto& c : cases) {
    InputConfig input;
    input.axis_pulse_hold_ms = c.stored;
    EXPECT_EQ(input.effective_axis_pulse_hold_ms(), c.effective) << c.stored;
  }
}

// Shows what the audio reader fills in and what it lets through. Defaults apply at two levels: a
// missing rules member brings the whole default map, while a missing member inside a rule brings
// only that rule type's own default.
TEST(AudioSection, ReadingRules) {
  auto empty = *AudioConfig::deserialize(parse("{}"));
  EXPECT_EQ(empty, AudioConfig{});
  EXPECT_EQ(empty.rules.size(), 12u);
  EXPECT_FLOAT_EQ(empty.master_volume, 0.7f);

  auto no_rules = *AudioConfig::deserialize(parse(R"({"rules": {}})"));
  EXPECT_TRUE(no_rules.rules.empty()) << "a given map replaces the defaults";

  // The rule name "x" is not among the defaults and is still accepted, and the unknown member
  // "other" is skipped. The result is disabled with volume 1.0 and cooldown 1500, which are the
  // AudioRuleConfig defaults.
  auto one = *AudioConfig::deserialize(parse(R"({"rules": {"x": {"sound_id": "builtin.buzzer",
      "other": 1}}})"));
  EXPECT_EQ(one.rules.at("x"), (AudioRuleConfig{false, "builtin.buzzer", 1.0f, 1500}));

  // Rules can be arrays too. Two elements set enabled and sound_id, and an empty array equals a
  // default rule.
  auto arrays = *AudioConfig::deserialize(parse(R"({"rules": {"a": [true, "builtin.etcs_info"],
      "b": []}})"));
  EXPECT_EQ(arrays.rules.at("a"), (AudioRuleConfig{true, "builtin.etcs_info", 1.0f, 1500}));
  EXPECT_EQ(arrays.rules.at("b"), AudioRuleConfig{});

  auto off = *AudioConfig::deserialize(parse("[false]"));
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off.rules, default_audio_rules());

  // The reader checks types and integer ranges, not meaning. Volumes of 2.5 and -1 are kept, the
  // largest u32 is a legal cooldown, and a sound_id with no matching custom sound in the input
  // does not fail the read.
  auto loud = *AudioConfig::deserialize(
      parse(R"({"master_volume": 2.5, "rules": {"x": {"volume": -1, "cooldown_ms": 4294967295,
      "sound_id": "custom.nope"}}})"));
  EXPECT_EQ(loud.master_volume, 2.5f);
  EXPECT_EQ(loud.rules.at("x").volume, -1.0f);
  EXPECT_EQ(loud.rules.at("x").cooldown_ms, 4294967295u);

  // An integer is accepted for a float field, while the reverse, 1500.0 for a u32, is refused. The
  // value is written back as 1.0, so the text still shows a floating point number.
  auto whole = *AudioConfig::deserialize(parse(R"({"master_volume": 1})"));
  EXPECT_EQ(whole.master_volume, 1.0f);
  Settings with_whole;
  with_whole.audio = whole;
  EXPECT_NE(
      settings_to_json_text(with_whole, codec::JsonLayout::Compact).find(R"("master_volume":1.0)"),
      std::string::npos);

  // Beyond the float range: held at the largest float, so that the written text reads back.
  auto huge = *AudioConfig::deserialize(parse(R"({"master_volume": 1e39})"));
  EXPECT_EQ(huge.master_volume, std::numeric_limits<float>::max());
}

// The five fields of a custom sound have no defaults, so both inputs supply them all. In object
// form their order is free and "extra" is skipped; writing restores the fixed field order and
// drops the unknown member.
TEST(AudioSection, CustomSounds) {
  auto sound = *CustomSoundConfig::deserialize(parse(R"(["custom.1", "Horn", "/s/custom.1.mp3",
      "horn.mp3", "audio/mpeg"])"));
  EXPECT_EQ(sound.display_name, "Horn");
  EXPECT_EQ(sound.media_type, "audio/mpeg");
  auto extra = *CustomSoundConfig::deserialize(parse(R"({"media_type": "e", "id": "a",
      "display_name": "b", "stored_path": "c", "original_filename": "d", "extra": 1})"));
  codec::JsonTextWriter w;
  extra.write(w);
  EXPECT_EQ(
      w.str(),
      R"({"id":"a","display_name":"b","stored_path":"c","original_filename":"d","media_type":"e"})");
}

// Pins the names and a few values of the default rule map. Changing a default changes what users
// get whose settings lack a rules member.
TEST(AudioSection, DefaultRules) {
  auto rules = default_audio_rules();
  EXPECT_EQ(rules.size(), 12u);
  EXPECT_FALSE(rules.count("doors_closed"));
  for (const char* retired : {"overspeed_enter", "overspeed_intervention_enter",
                              "overspeed_severe_enter", "wheel_slip_enter"})
    EXPECT_FALSE(rules.count(retired)) << retired;
  // A rule can be present yet silent: this one is disabled and names the sound "none", so looking
  // it up by name still works.
  EXPECT_EQ(rules.at("overspeed_clear"), (AudioRuleConfig{false, "none", 1.0f, 1500}));
  EXPECT_EQ(rules.at("button_press"), (AudioRuleConfig{true, "builtin.etcs_click", 1.0f, 60}));
  EXPECT_EQ(rules.at("connection_lost").cooldown_ms, 4000u);

  // Only the local map is changed here, so the next call must still report the rule as enabled.
  rules.at("button_press").enabled = false;
  EXPECT_TRUE(default_audio_rules().at("button_press").enabled) << "every call is fresh";
}

// The same float takes two forms. The text writer prints 0.7f as 0.7, while the json value stores
// it widened to double, which prints as 0.699999988079071. Comparing the two outputs as strings
// would therefore fail even for equal settings.
TEST(AudioSection, VolumeAsTextAndAsValue) {
  AudioConfig audio;
  codec::JsonTextWriter w;
  audio.write(w);
  EXPECT_NE(w.str().find(R"("master_volume":0.7,)"), std::string::npos) << w.str();

  json object = json::object();
  audio.to_value(object);
  EXPECT_EQ(object["audio"]["master_volume"].dump(), "0.699999988079071");
  EXPECT_EQ(object["audio"]["rules"]["button_press"]["volume"].dump(), "1.0");
}

// Checks the exact bytes of several default sections, then the same kind of data as a json object.
TEST(SettingsWriters, CompactSectionsAndValueForms) {
  codec::JsonTextWriter w;
  // write_json emits a key together with its value, so the calls need an open map around them. The
  // sections appear in the order of the calls.
  w.begin_map();
  Tsw6Config{}.write_json(w);
  CompanionDisplayConfig{}.write_json(w);
  LoggingConfig{}.write_json(w);
  InputConfig{}.write_json(w);
  LiveWeatherConfig{}.write_json(w);
  PerformanceConfig{}.write_json(w);
  Run8Config{}.write_json(w);
  w.end_map();
  EXPECT_EQ(
      w.str(),
      R"({"tsw6":{"host":"127.0.0.1","port":31270,"api_key_path_override":null,)"
      R"("request_timeout_ms":250,"auto_reconnect":true},)"
      R"("companion_display":{"port":51160,"auto_start":false},)"
      R"("logging":{"level":"info","request_tracing":false,"retention_days":14},)"
      R"("input":{"injection_mode":"post_message","axis_pulse_hold_ms":75,"keyboard_layout":"en"},)"
      R"("live_weather":{"enabled":false,"poll_interval_secs":600,"transition_secs":60},)"
      R"("performance":{"subscription_rates":{"core_telemetry_hz":20,"mapping_feedback_hz":10,"diagnostics_hz":1}},)"
      R"("run8":{"receive_port":18889}})");

  // The default nlohmann object sorts its keys, so "logging" comes before "tsw6" although it is
  // inserted second, and the fields inside each section are sorted as well.
  json object = json::object();
  Tsw6Config{}.to_value(object);
  LoggingConfig{}.to_value(object);
  EXPECT_EQ(object.dump(),
            R"({"logging":{"level":"info","request_tracing":false,"retention_days":14},)"
            R"("tsw6":{"api_key_path_override":null,"auto_reconnect":true,"host":"127.0.0.1",)"
            R"("port":31270,"request_timeout_ms":250}})");
}

// Mixes object and array forms at both levels. Dashboard "a" is the array [2], which sets only its
// columns, and the second button of "b" is an array giving id and control_id. The unknown member
// "telemetry_units" is skipped.
TEST(UiSection, DashboardsAndButtons) {
  auto ui = *UiConfig::deserialize(parse(R"({"custom_dashboards": {"b": {"columns": 4,
      "controls": [{"id": "x", "title": "T", "font_size": 16}, ["y", "c"]]}, "a": [2]}, "telemetry_units": "x"})"));
  ASSERT_EQ(ui.custom_dashboards.size(), 2u);
  // Dashboards are iterated by name and not in the order of the text, where "b" comes first.
  EXPECT_EQ(ui.custom_dashboards.begin()->first, "a");
  const auto& b = ui.custom_dashboards.at("b");
  ASSERT_EQ(b.controls.size(), 2u);
  EXPECT_EQ(b.controls[0].variant, "button");
  EXPECT_EQ(b.controls[0].width, 3u);
  EXPECT_EQ(b.controls[1].control_id, "c");
  // Written buttons carry their defaulted fields even when empty, but leave out optional fields
  // without a value. The first button shows title and font_size and no subtitle or color; the
  // second ends after height.
  codec::JsonTextWriter w;
  b.write(w);
  EXPECT_EQ(
      w.str(),
      R"({"columns":4,"controls":[{"id":"x","control_id":"","action":"","label":"",)"
      R"("variant":"button","column":1,"row":1,"width":3,"height":1,"title":"T","font_size":16},)"
      R"({"id":"y","control_id":"c","action":"","label":"","variant":"button","column":1,)"
      R"("row":1,"width":3,"height":1}]})");
}

}  // namespace
