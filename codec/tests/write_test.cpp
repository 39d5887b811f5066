/*
 * Checks the exact text that the YAML and JSON writers produce, and that it reads back to the same
 * data. The first tests drive YamlWriter directly for quoting, block texts, numbers and empty
 * collections. Later ones pass whole records through to_yaml, to_json_text and to_json_value and,
 * for a full Profile and for timestamps, decode the result again. Expected strings are compared
 * byte for byte, so any change of layout, key order or number format shows up here.
 */
#include "codec/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "codec/codec.hpp"
#include "codec/tests/test_records.hpp"

namespace codec_test {
namespace {

// Writes the text as the value of a one-entry map, so each result has the form "v: ", the scalar
// and a line break. value() relies on finish() having succeeded.
std::string yaml_of_text(std::string_view s) {
  codec::YamlWriter w;
  w.begin_map();
  w.key("v");
  w.text(s);
  w.end_map();
  return w.finish().value();
}

TEST(YamlWriteTest, TextsThatReadAsOtherTypesAreSingleQuoted) {
  // Written plain, each of these would come back as a boolean, a null or a number instead of a
  // text. The empty string belongs here because an empty plain value reads as null.
  for (const char* quoted : {"true", "null", "~", "12", "0x1F", "1.5", "0123", "", "False", "-5",
                             ".inf", "-.Inf", ".nan", "+1", "1e5", "5."}) {
    EXPECT_EQ(yaml_of_text(quoted), "v: '" + std::string(quoted) + "'\n") << quoted;
  }
  // These look risky but stay texts: "yes" and "on" were booleans in YAML 1.1 but not in the 1.2
  // core schema, "inf" lacks its leading dot, and a colon with no space after it starts no
  // mapping.
  for (const char* plain :
       {"yes", "on", "inf", "1.2.3", "raildriver:05f3:00d2", "Horn on button 3", "é"}) {
    EXPECT_EQ(yaml_of_text(plain), "v: " + std::string(plain) + "\n") << plain;
  }
  // Texts YAML cannot carry plain go in quotes (either style reads back).
  EXPECT_EQ(yaml_of_text("- x"), "v: '- x'\n");
  EXPECT_EQ(yaml_of_text("a: b"), "v: 'a: b'\n");
  // The space before # would start a comment, so quotes are needed, and the apostrophe inside them
  // is doubled. The next case shows that an apostrophe alone forces no quotes.
  EXPECT_EQ(yaml_of_text("it's #1"), "v: 'it''s #1'\n");
  EXPECT_EQ(yaml_of_text("it's 1"), "v: it's 1\n");
  EXPECT_EQ(yaml_of_text("a #b"), "v: 'a #b'\n");
}

TEST(YamlWriteTest, LineBreaksGiveLiteralBlocks) {
  // The sign after the bar records the final line breaks: |- for none, a bare bar for exactly one,
  // |+ for more than one.
  EXPECT_EQ(yaml_of_text("a\nb"), "v: |-\n  a\n  b\n");
  EXPECT_EQ(yaml_of_text("a\nb\n"), "v: |\n  a\n  b\n");
  EXPECT_EQ(yaml_of_text("a\nb\n\n"), "v: |+\n  a\n  b\n\n");
  // A line that ends in a space is given in double quotes with the break escaped, where the
  // trailing space stays visible.
  EXPECT_EQ(yaml_of_text("a \nb"), "v: \"a \\nb\"\n");
  // The texts that start with a space or a line break are checked by reading them back, with no
  // fixed layout expected.
  for (const char* text : {"a\nb", "a\nb\n", "a\nb\n\n", " lead\nx", "a \nb", "\nx"}) {
    auto back = codec::parse_yaml(yaml_of_text(text));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->find("v")->text(), text);
  }
}

TEST(YamlWriteTest, NumbersAndEmptyCollections) {
  codec::YamlWriter w;
  w.begin_map();
  w.key("one");
  // A whole float keeps its ".0" so that it reads back as a float and not as an integer. The 0.1
  // below gets the shortest digits that identify the float, not its widened double value.
  w.f32(1.0f);
  w.key("tiny");
  w.f32(0.0000001f);
  w.key("tenth");
  w.f32(0.1f);
  w.key("nan");
  w.f32(std::nanf(""));
  w.key("ninf");
  w.f32(-std::numeric_limits<float>::infinity());
  w.key("list");
  // Empty collections need the [] and {} forms, since a key with nothing below it would read as
  // null.
  w.begin_list();
  w.end_list();
  w.key("map");
  w.begin_map();
  w.end_map();
  w.end_map();
  EXPECT_EQ(w.finish().value(),
            "one: 1.0\ntiny: 1e-7\ntenth: 0.1\nnan: .nan\nninf: -.inf\nlist: []\nmap: {}\n");
}

TEST(YamlWriteTest, BlockLayoutWithIndentlessSequences) {
  Profile p;
  p.schema_version = 4;
  p.name = "Cab";
  // The id stays unset and the sensitivity stays at 1.0, so neither key appears in the expected
  // text.
  Binding b;
  b.target = "throttle";
  b.mode = RateControl{2.0f, 0.05f, "linear"};
  b.curve = Bezier{{0.15f, 0.35f}, {0.55f, 1.0f}};
  p.bindings.push_back(b);
  p.virtual_inputs.push_back(VirtualInput{"horn", "Horn", VirtualInputType::Button});
  InputRule rule;
  rule.id = "horn-tap";
  rule.name = "Horn";
  rule.definition = Standard{Source{"raildriver:05f3:00d2", ButtonKind{3}},
                             AxisCrossesAbove{0.6f, 0.4f}, TapVirtualButton{"horn", 120}};
  rule.cooldown_ms = 500;
  p.input_rules.push_back(rule);
  // Inserted before "B" but expected after it, because 'B' (0x42) sorts before 'b' (0x62).
  p.aliases["b"] = "x";
  p.aliases["B"] = "y";
  // List dashes stand in the same column as the key that owns the list, and the entry's further
  // keys are indented by two spaces.
  const char* expected =
      "schema_version: 4\n"
      "name: Cab\n"
      "bindings:\n"
      "- target: throttle\n"
      "  mode:\n"
      "    type: rate_control\n"
      "    max_rate: 2.0\n"
      "    deadzone_center: 0.05\n"
      "    curve: linear\n"
      "  curve:\n"
      "    p1:\n"
      "    - 0.15\n"
      "    - 0.35\n"
      "    p2:\n"
      "    - 0.55\n"
      "    - 1.0\n"
      "virtual_inputs:\n"
      "- id: horn\n"
      "  name: Horn\n"
      "  type: button\n"
      "input_rules:\n"
      "- id: horn-tap\n"
      "  name: Horn\n"
      "  enabled: true\n"
      "  source:\n"
      "    device: raildriver:05f3:00d2\n"
      "    button: 3\n"
      "  trigger:\n"
      "    type: axis_crosses_above\n"
      "    threshold: 0.6\n"
      "    release_point: 0.4\n"
      "  output:\n"
      "    type: tap_virtual_button\n"
      "    virtual_input_id: horn\n"
      "    hold_ms: 120\n"
      "  cooldown_ms: 500\n"
      "aliases:\n"
      "  B: y\n"
      "  b: x\n";
  auto text = codec::to_yaml(p);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected);

  // Every form reads back to the same record.
  auto back = codec::from_yaml<Profile>(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  // The records define no operator==, so both sides are compared through their compact JSON text.
  EXPECT_EQ(codec::to_json_text(*back), codec::to_json_text(p));
  auto from_text =
      codec::from_json_text<Profile>(codec::to_json_text(p, codec::JsonLayout::Indented));
  ASSERT_TRUE(from_text) << from_text.error().to_string();
  EXPECT_EQ(codec::to_json_text(*from_text), codec::to_json_text(p));
  auto from_value = codec::from_json<Profile>(codec::to_json_value(p));
  ASSERT_TRUE(from_value) << from_value.error().to_string();
  EXPECT_EQ(codec::to_json_text(*from_value), codec::to_json_text(p));
}

TEST(JsonWriteTest, CompactAndIndentedText) {
  VirtualInput v{"vb1", "Horn \"x\"\t\x1f", VirtualInputType::Axis};
  EXPECT_EQ(codec::to_json_text(v), R"({"id":"vb1","name":"Horn \"x\"\t\u001f","type":"axis"})");
  Profile p;
  p.schema_version = 4;
  p.name = "é";
  // Empty bindings and aliases are printed, while the unset description and the empty
  // virtual_inputs and input_rules leave no key.
  EXPECT_EQ(codec::to_json_text(p, codec::JsonLayout::Indented),
            "{\n  \"schema_version\": 4,\n  \"name\": \"é\",\n  \"bindings\": [],\n"
            "  \"aliases\": {}\n}");
  // Shows two kinds of missing number: the unset release_min writes no key, but the NaN in
  // release_max is a set value and becomes null, as JSON has no NaN.
  AxisInRange range{-0.2f, 0.2f, std::nullopt, std::nanf("")};
  EXPECT_EQ(codec::to_json_text(Trigger(range)),
            R"({"type":"axis_in_range","min":-0.2,"max":0.2,"release_max":null})");
}

// Characters are written as they are, in runs, up to each one JSON escapes.
TEST(JsonWriteTest, StringsEscapeQuotesBackslashesAndControlCharacters) {
  // The explicit length of 5 keeps the NUL and the x after it, which a plain literal would lose.
  // The byte 0x7f and the UTF-8 sequences are expected to pass through unescaped.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"", R"("\"")"},
      {"a\\b", R"("a\\b")"},
      {"\"\"", R"("\"\"")"},
      {"end\n", R"("end\n")"},
      {"\tstart", R"("\tstart")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f\x20\x7f", "\"\\u0001\\u001f \x7f\""},
      {"Zug \xc3\xbc \"\xe2\x86\x92\" \\", "\"Zug \xc3\xbc \\\"\xe2\x86\x92\\\" \\\\\""},
  };
  for (const auto& [text, json] : cases) {
    // The prefix shows that the function appends to the string and keeps what was there.
    std::string out = "prefix:";
    codec::append_json_string(out, text);
    EXPECT_EQ(out, "prefix:" + json) << json;
  }
}

TEST(JsonWriteTest, ValuesSortKeysAndWidenSinglePrecision) {
  // In a JSON value the float is stored as a double, so 0.1f shows up as 0.10000000149011612,
  // where the text writer gives 0.1. The keys are sorted, which puts "type" last instead of first.
  Trigger t = AxisCrossesAbove{0.1f, -0.3f};
  nlohmann::json j = codec::to_json_value(t);
  EXPECT_EQ(j.dump(), R"({"release_point":-0.30000001192092896,"threshold":0.10000000149011612,)"
                      R"("type":"axis_crosses_above"})");
  EXPECT_TRUE(j["threshold"].is_number_float());
  // The largest 32-bit unsigned value would turn negative if it passed through a signed 32-bit
  // integer.
  Trigger held = ButtonHeld{4294967295u};
  EXPECT_EQ(codec::to_json_value(held).dump(), R"({"min_ms":4294967295,"type":"button_held"})");
}

TEST(WriteTest, TimestampsAreUtcTextWithTheFewestExactFractionDigits) {
  using namespace std::chrono;
  const common::UtcTime base = sys_days{year{2025} / 3 / 1} + 7h + 5min + 9s;
  // Fraction digits come in groups of three: none for a whole second, then 3, 6 or 9. The last
  // case needs seven digits, .2505123, and is filled up to nine.
  for (const auto& [ns, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "2025-03-01T07:05:09Z"},
           {250'000'000, "2025-03-01T07:05:09.250Z"},
           {250'500'000, "2025-03-01T07:05:09.250500Z"},
           {250'512'300, "2025-03-01T07:05:09.250512300Z"}}) {
    const common::UtcTime t = base + nanoseconds(ns);
    EXPECT_EQ(codec::to_json_text(t), "\"" + text + "\"");
    EXPECT_EQ(codec::to_json_value(t), text);
    EXPECT_EQ(codec::to_yaml(std::vector<common::UtcTime>{t}).value(), "- " + text + "\n");
    auto back = codec::from_yaml<common::UtcTime>(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, t);
  }
}

}  // namespace
}  // namespace codec_test
