/*
 * Pins the YAML text form of a saved session: the exact text the writer gives, what the reader
 * accepts or refuses, and how files are created and replaced on disk. Many tests start from
 * kBareYaml, which is both the expected output for bare_session() and, through with_line, the
 * template for inputs that differ in one key. Text goes in through parse_session_yaml and out
 * through session_yaml_text, and comparing both ends shows that nothing is lost on the way. The
 * fixture tests at the end add real paths through write_session_yaml and read_session_file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "game_sessions/files.hpp"
#include "game_sessions/tests/fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace game_sessions {
namespace {

using testing::at;
using testing::bare_session;
using testing::uuid;

// Must stay byte for byte what the writer gives for bare_session(), because tests compare against
// it as well as parse it. Top-level keys start in the first column and nested lines start with a
// space, which with_line relies on. The final newline lets tests append further keys directly.
const char* const kBareYaml =
    "id: 5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d\n"
    "kind: run8\n"
    "display_name: Run 8\n"
    "capabilities:\n"
    "  keyboard_output: true\n"
    "  window_detection: false\n"
    "  endpoint_catalog: run8_udp\n"
    "  dashboard_provider: run8_monitor\n"
    "dashboard_provider: run8_monitor\n"
    "output_backend: run8_udp\n"
    "device_calibration: []\n"
    "virtual_inputs: []\n"
    "input_rules: []\n"
    "created_at: 2025-03-01T07:05:09Z\n"
    "modified_at: 2025-03-01T07:05:09.250Z\n";

// Adds the optional fields and one element per list to the bare session. The window rule's second
// part stays nullopt, so the golden text also shows that a present rule leaves out the part it
// does not have.
GameSession full_session() {
  GameSession s = bare_session();
  s.window_match = WindowMatchRule{"Run8", std::nullopt};
  // The axis values are positional: index 0, min -1, max 1, center 0.02, noise floor 0, deadzone
  // 0.05, then sprung, inverted and user_reviewed. Reordering the struct's fields would shift
  // them, and the golden text would show it.
  s.device_calibration = {DeviceCalibrationEntry{
      "raildriver:05f3:00d2",
      {AxisCalibration{0, -1.0f, 1.0f, 0.02f, 0.0f, 0.05f, true, false, false}}}};
  // The keys are deliberately out of alphabetical order here; the golden text expects id, name,
  // type, since the JSON object holds its keys sorted.
  s.virtual_inputs = {nlohmann::json{{"type", "button"}, {"name", "Horn"}, {"id", "vb1"}}};
  s.input_rules = {
      nlohmann::json::parse(R"({"id":"r1","name":"Horn","source":{"device":"sdl:abc","button":3},)"
                            R"("trigger":{"type":"button_pressed"},)"
                            R"("output":{"type":"tap_virtual_button","virtual_input_id":"vb1"}})")};
  s.preferred_profile_id = uuid("0f1e2d3c-4b5a-4678-9abc-def012345678");
  s.stock_id = "run8";
  return s;
}

TEST(SessionFileTest, FullSessionGoldenTextAndRoundTrip) {
  const GameSession s = full_session();
  auto text = session_yaml_text(s);
  ASSERT_TRUE(text) << text.error().to_string();
  // Whole floats keep a decimal point (-1.0, 0.0), and 0.02f is written in its short form rather
  // than as the longer digits of its double value. List dashes stand in the same column as their
  // key. A change to key order, indentation or number format fails this comparison.
  EXPECT_EQ(*text,
            "id: 5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d\n"
            "kind: run8\n"
            "display_name: Run 8\n"
            "window_match:\n"
            "  title_contains: Run8\n"
            "capabilities:\n"
            "  keyboard_output: true\n"
            "  window_detection: false\n"
            "  endpoint_catalog: run8_udp\n"
            "  dashboard_provider: run8_monitor\n"
            "dashboard_provider: run8_monitor\n"
            "output_backend: run8_udp\n"
            "device_calibration:\n"
            "- device_guid: raildriver:05f3:00d2\n"
            "  axes:\n"
            "  - index: 0\n"
            "    min: -1.0\n"
            "    max: 1.0\n"
            "    center: 0.02\n"
            "    noise_floor: 0.0\n"
            "    deadzone: 0.05\n"
            "    sprung: true\n"
            "    inverted: false\n"
            "    user_reviewed: false\n"
            "virtual_inputs:\n"
            "- id: vb1\n"
            "  name: Horn\n"
            "  type: button\n"
            "input_rules:\n"
            "- id: r1\n"
            "  name: Horn\n"
            "  output:\n"
            "    type: tap_virtual_button\n"
            "    virtual_input_id: vb1\n"
            "  source:\n"
            "    button: 3\n"
            "    device: sdl:abc\n"
            "  trigger:\n"
            "    type: button_pressed\n"
            "preferred_profile_id: 0f1e2d3c-4b5a-4678-9abc-def012345678\n"
            "stock_id: run8\n"
            "created_at: 2025-03-01T07:05:09Z\n"
            "modified_at: 2025-03-01T07:05:09.250Z\n");
  auto back = parse_session_yaml(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
}

// An empty list is still written, as `[]`, while an absent optional field leaves no key at all:
// window_match, preferred_profile_id and stock_id must not show up in the text.
TEST(SessionFileTest, RecordWithoutOptionalFieldsHasElevenKeys) {
  auto text = session_yaml_text(bare_session());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kBareYaml);
  auto back = parse_session_yaml(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, bare_session());
}

// The bare text with the key's line (and the lines nested under it) replaced.
std::string with_line(std::string_view key, std::string_view line) {
  std::string text = kBareYaml;
  // Takes the first match anywhere in the text, so "dashboard_provider" would hit the line nested
  // under capabilities, not the top-level one. The key must be present: otherwise the position is
  // npos and the replace below throws std::out_of_range.
  const std::size_t at = text.find(std::string(key) + ":");
  // Starts as the newline ending the key's own line, then moves on while the next line begins with
  // a space. For "capabilities" that takes in the four nested lines; for "kind" it stops at once.
  std::size_t end = text.find('\n', at);
  while (end + 1 < text.size() && text[end + 1] == ' ') end = text.find('\n', end + 1);
  // The newline at `end` stays in place, so the replacement comes without one at its end, though
  // it may hold newlines inside to add nested lines.
  text.replace(at, end - at, line);
  return text;
}

TEST(SessionFileTest, TimestampsKeepTheirFractionAndAreReadInUtc) {
  GameSession s = bare_session();
  // The fraction is written in groups of three digits, as few as hold the value: none for 0, three
  // for 250,000,000 ns and six for 250,500,000 ns. 250,512,300 ns needs all nine, so its two
  // trailing zeros stay.
  for (const auto& [ns, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "2025-03-01T07:05:09Z"},
           {250'000'000, "2025-03-01T07:05:09.250Z"},
           {250'500'000, "2025-03-01T07:05:09.250500Z"},
           {250'512'300, "2025-03-01T07:05:09.250512300Z"}}) {
    s.created_at = at(2025, 3, 1, 7, 5, 9, ns);
    auto yaml = session_yaml_text(s);
    ASSERT_TRUE(yaml);
    EXPECT_NE(yaml->find("created_at: " + text + "\n"), std::string::npos) << text;
    EXPECT_EQ(parse_session_yaml(*yaml).value().created_at, s.created_at);
  }
  // 10:00 at +02:00 is 08:00 in UTC. Only the instant is kept, so the offset is gone when the
  // session is written again with a Z.
  auto offset =
      parse_session_yaml(with_line("created_at", "created_at: 2024-05-01T10:00:00+02:00"));
  ASSERT_TRUE(offset) << offset.error().to_string();
  EXPECT_EQ(offset->created_at, at(2024, 5, 1, 8, 0, 0));
  EXPECT_NE(session_yaml_text(*offset)->find("created_at: 2024-05-01T08:00:00Z\n"),
            std::string::npos);
  // A time with neither Z nor an offset does not name an instant, so it is refused instead of
  // being taken as UTC.
  EXPECT_FALSE(parse_session_yaml(with_line("created_at", "created_at: 2024-05-01T10:00:00")));
}

TEST(SessionFileTest, TextsThatWouldReadAsOtherTypesAreQuoted) {
  GameSession s = bare_session();
  // Written plain, these would read as a boolean, numbers or null to a YAML reader that goes by
  // the look of a value. The quotes keep them strings for such readers too.
  for (const char* name : {"true", "123", "1e3", "null", "~", ""}) {
    s.display_name = name;
    auto yaml = session_yaml_text(s);
    ASSERT_TRUE(yaml);
    EXPECT_NE(yaml->find("display_name: '" + std::string(name) + "'\n"), std::string::npos)
        << *yaml;
    EXPECT_EQ(parse_session_yaml(*yaml).value().display_name, name);
  }
  // A name with a line break uses the literal block form. The `|-` marker drops the final newline,
  // without which the name would read back one character longer.
  s.display_name = "Line one\nLine two";
  auto yaml = session_yaml_text(s);
  ASSERT_TRUE(yaml);
  // The search runs on into the next key to show that the block ends right after its second line,
  // with no blank line between.
  EXPECT_NE(yaml->find("display_name: |-\n  Line one\n  Line two\ncapabilities:"),
            std::string::npos)
      << *yaml;
  EXPECT_EQ(parse_session_yaml(*yaml).value().display_name, s.display_name);
  // Unquoted texts are taken as written.
  EXPECT_EQ(parse_session_yaml(with_line("display_name", "display_name: 123")).value().display_name,
            "123");
  // In a required text field a blank value is the empty string. The same blank after an optional
  // key such as stock_id means that the key is absent.
  EXPECT_EQ(parse_session_yaml(with_line("display_name", "display_name:")).value().display_name,
            "");
}

using testing::ReadCase;

TEST(SessionFileTest, ReadRulesAndTheirFailures) {
  // The failure lists the variants in this fixed order, so adding or reordering a kind changes the
  // text. It is shared by the misspelt and the wrongly capitalised name, which shows that case
  // matters.
  const std::string eight =
      "expected one of `tsw6`, `running_train`, `sim_rail`, `derail_valley`, "
      "`train_simulator_classic`, `run8`, `open_rails`, `custom`";
  // Each case is a whole session text with the failure expected of it. Unknown keys such as `note`
  // may even repeat, but a repeated known key is a duplicate. A blank list value reads while an
  // explicit null does not. When several fields are missing the first one is named: capabilities
  // holding just endpoint_catalog and dashboard_provider reports keyboard_output, not
  // window_detection. A duplicate is reported ahead of missing fields, as the doubled
  // window_detection shows.
  const std::vector<ReadCase> cases = {
      {with_line("display_name", "displayName: Run 8"), "missing field `display_name`"},
      {std::string(kBareYaml) + "schema_version: 3\nnote: {a: [1, 2]}\nnote: x\n", ""},
      {std::string(kBareYaml) + "kind: run8\n", "duplicate field `kind`"},
      {with_line("kind", "kind: sim_rail"), ""},
      {with_line("kind", "kind: simrail"), "unknown variant `simrail`, " + eight},
      {with_line("kind", "kind: Sim_rail"), "unknown variant `Sim_rail`, " + eight},
      {with_line("kind", "kind: !run8"), ""},
      {with_line("kind", "kind: {run8: ~}"), "invalid type"},
      {with_line("output_backend", "output_backend: PostMessage"), "unknown variant `PostMessage`"},
      {with_line("id", "id: '{5D3C2A6E-8F41-4B7A-9C0D-1E2F3A4B5C6D}'"), ""},
      {with_line("id", "id: urn:uuid:5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d"), ""},
      {with_line("id", "id: 5d3c2a6e8f414b7a9c0d1e2f3a4b5c6d"), ""},
      {with_line("id", "id: [1]"), "expected a formatted UUID string"},
      {with_line("id", "id: 5d3c"), "UUID parsing failed"},
      {with_line("virtual_inputs", "virtual_inputs:"), ""},
      {with_line("virtual_inputs", "virtual_inputs: null"), "invalid type"},
      {with_line("device_calibration", "device_calibration: ~"), "invalid type"},
      {with_line("capabilities", "capabilities:") + "x: 1\n", "missing field `keyboard_output`"},
      {with_line("capabilities", "capabilities: ~"), "expected struct GameCapabilities"},
      {with_line("capabilities",
                 "capabilities: {keyboard_output: true, window_detection: false, "
                 "endpoint_catalog: run8_udp, dashboard_provider: run8_monitor, telemetry: api}"),
       ""},
      {with_line("capabilities",
                 "capabilities: {keyboard_output: true, window_detection: false, "
                 "window_detection: false}"),
       "duplicate field `window_detection`"},
      {with_line("capabilities",
                 "capabilities: {keyboard_output: true, window_detection: false, "
                 "endpoint_catalog: run8_udp}"),
       "missing field `dashboard_provider`"},
      {with_line("capabilities",
                 "capabilities: {endpoint_catalog: run8_udp, dashboard_provider: run8_monitor}"),
       "missing field `keyboard_output`"},
      {with_line("capabilities", "capabilities: [true, false, run8_udp, run8_monitor]"),
       "expected struct GameCapabilities"},
      {std::string(kBareYaml) + "window_match: x\n", "expected struct WindowMatchRule"},
      {"---\n", "missing field `id`"},
      {"- id: 1\n", "invalid type: sequence, expected struct GameSession"},
      {"id: 5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d\ndisplay_name: x\n", "missing field `kind`"},
  };
  testing::expect_read_cases(parse_session_yaml, cases);
  // Failures carry their position.
  auto r = parse_session_yaml(with_line("kind", "kind: simrail"));
  // `kind` is on the second line, and its value starts after the six characters of "kind: ", hence
  // column 7. The position is that of the value, not of the key.
  EXPECT_NE(r.error().to_string().find("at line 2 column 7"), std::string::npos)
      << r.error().to_string();
}

TEST(SessionFileTest, OptionalKeysGivenAsNullAreAbsentAndLeftOutOnWrite) {
  // The optional keys take null in several spellings as well as a blank value, unlike the list
  // fields, which refuse an explicit null.
  for (const char* line : {"stock_id: null", "stock_id: ~", "stock_id:", "window_match: ~",
                           "window_match:", "preferred_profile_id: NULL"}) {
    auto s = parse_session_yaml(std::string(kBareYaml) + line + "\n");
    ASSERT_TRUE(s) << line << ": " << s.error().to_string();
    // Getting the bare text back shows that a null key is dropped on writing rather than kept as
    // null.
    EXPECT_EQ(session_yaml_text(*s).value(), kBareYaml) << line;
  }
  // Quotes make the value a string, so a stock whose id is the word null stays distinct from one
  // without an id.
  auto quoted = parse_session_yaml(std::string(kBareYaml) + "stock_id: 'null'\n");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->stock_id, "null");

  // An empty mapping is a rule that is present with neither part set, which differs from no rule.
  // Writing must keep it as `{}`; leaving it out would turn it into an absent rule on the next
  // read.
  auto empty_rule = parse_session_yaml(std::string(kBareYaml) + "window_match: {}\n");
  ASSERT_TRUE(empty_rule);
  EXPECT_EQ(empty_rule->window_match, WindowMatchRule{});
  EXPECT_NE(session_yaml_text(*empty_rule)->find("window_match: {}\n"), std::string::npos);
  // Inside the rule the same distinction holds for each part: '' is a title that is present and
  // empty, while the blank executable_name is absent.
  auto rule = parse_session_yaml(std::string(kBareYaml) +
                                 "window_match:\n  title_contains: ''\n  executable_name:\n");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->window_match, (WindowMatchRule{"", std::nullopt}));
}

TEST(SessionFileTest, MissingListsReadEmptyAndAreWrittenBack) {
  std::string text = kBareYaml;
  // Each key text includes its newline, so erasing it removes the whole line. The texts must match
  // kBareYaml exactly, because erasing at a position that was not found throws.
  for (const char* key :
       {"device_calibration: []\n", "virtual_inputs: []\n", "input_rules: []\n"}) {
    text.erase(text.find(key), std::string_view(key).size());
  }
  auto s = parse_session_yaml(text);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(session_yaml_text(*s).value(), kBareYaml);
}

TEST(SessionFileTest, JsonValuesAreWrittenWithSortedKeysAndReadByTheCoreSchema) {
  // Plain values get their type from how they look: 1 is an integer, ~ is null, true is a boolean,
  // while the quoted '2' stays a string. JSON has no number for .nan, so it comes out as null in
  // both the dump and the written YAML.
  auto s = parse_session_yaml(with_line("input_rules",
                                        "input_rules:\n- {zeta: 1, alpha: '2', nan: .nan, list: "
                                        "[~, true, 1.5, -3], extra: {b: 1, a: 2}}"));
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->input_rules.at(0).dump(),
            R"({"alpha":"2","extra":{"a":2,"b":1},"list":[null,true,1.5,-3],"nan":null,"zeta":1})");
  // Sorting applies at each depth: `extra` was given as b, a and is written as a, b. The quotes
  // around '2' must survive, or it would read back as a number.
  EXPECT_NE(session_yaml_text(*s)->find("input_rules:\n- alpha: '2'\n  extra:\n    a: 2\n    b: 1\n"
                                        "  list:\n  - null\n  - true\n  - 1.5\n  - -3\n"
                                        "  nan: null\n  zeta: 1\n"),
            std::string::npos)
      << *session_yaml_text(*s);
}

std::string with_axis(std::string_view axis) {
  // The axis goes after a list dash, so it is normally a flow mapping on one line. An empty
  // argument leaves a bare dash, an element without a value, which is reported as lacking its
  // first field, `index`.
  return with_line("device_calibration",
                   "device_calibration:\n- device_guid: g\n  axes:\n  - " + std::string(axis));
}

TEST(SessionFileTest, DeviceCalibrationReadRules) {
  // The closing brace is left off so that a case can add one more key before ending the mapping.
  // user_reviewed is absent because it is the one axis field that may be missing.
  const std::string full =
      "{index: 1, min: -1, max: 1, center: 0.02, noise_floor: 0, deadzone: 0.05, sprung: true, "
      "inverted: false";
  // The index must fit 16 unsigned bits: 65535 reads, 65536 and -1 do not. For {index: -1, min: 0}
  // the bad index is reported, not the missing fields. Integers are accepted for the float fields,
  // but the quoted '0' is not. Equal min and max read without complaint, so code that divides by
  // the range cannot count on the reader to rule out zero.
  const std::vector<ReadCase> cases = {
      {with_axis(full + "}"), ""},
      {with_axis(full + ", label: x}"), ""},
      {with_axis("{index: 65535, min: 0, max: 0, center: 0, noise_floor: 0, deadzone: 0, "
                 "sprung: true, inverted: false}"),
       ""},
      {with_axis("{index: 65536, min: 0, max: 0, center: 0, noise_floor: 0, deadzone: 0, "
                 "sprung: true, inverted: false}"),
       "u16"},
      {with_axis("{index: -1, min: 0}"), "u16"},
      {with_axis("{index: 1, min: 0, max: 1, center: 0, noise_floor: 0, sprung: true, "
                 "inverted: false}"),
       "missing field `deadzone`"},
      {with_axis("{max: 1}"), "missing field `index`"},
      {with_axis(""), "missing field `index`"},
      {with_axis("{index: 1, min: '0', max: 1}"), "invalid type"},
      {with_axis("x"), "expected struct AxisCalibration"},
      {with_line("device_calibration", "device_calibration:\n- axes: []"),
       "missing field `device_guid`"},
      {with_line("device_calibration", "device_calibration:\n-"), "missing field `device_guid`"},
      {with_line("device_calibration", "device_calibration:\n- 5"),
       "expected struct DeviceCalibrationEntry"},
      {with_line("device_calibration", "device_calibration:\n- {device_guid: a, device_guid: b}"),
       "duplicate field `device_guid`"},
  };
  testing::expect_read_cases(parse_session_yaml, cases);
}

TEST(SessionFileTest, CalibrationValuesRoundTripExactly) {
  // Both entries use the same device_guid on purpose: they are kept as two elements in their
  // order, not merged or refused as duplicates.
  auto s = parse_session_yaml(
      with_line("device_calibration",
                "device_calibration:\n- device_guid: g\n  axes:\n  - {index: 1, min: -1, max: 1, "
                "center: 0.5, noise_floor: -0.0, deadzone: 1e-7, sprung: true, inverted: false}\n"
                "- device_guid: g\n  axes: []"));
  ASSERT_TRUE(s) << s.error().to_string();
  ASSERT_EQ(s->device_calibration.size(), 2u);
  const AxisCalibration& a = s->device_calibration[0].axes.at(0);
  EXPECT_EQ(a.min, -1.0f);
  // -0.0f compares equal to 0.0f, so an ordinary equality check would pass even if the sign were
  // lost. The sign bit has to be looked at directly.
  EXPECT_TRUE(std::signbit(a.noise_floor));
  EXPECT_FALSE(a.user_reviewed);
  auto text = session_yaml_text(*s);
  ASSERT_TRUE(text);
  // The text keeps the sign of zero and writes the small deadzone with an exponent, so that
  // reading it again gives the same float.
  EXPECT_NE(text->find("    min: -1.0\n    max: 1.0\n    center: 0.5\n    noise_floor: -0.0\n"
                       "    deadzone: 1e-7\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("- device_guid: g\n  axes: []\n"), std::string::npos);
  EXPECT_EQ(parse_session_yaml(*text).value(), *s);
}

// library.json cannot carry a number that is not finite, so the writer refuses a session that
// holds one, and the reader refuses the same field with the same message.
TEST(SessionFileTest, NumbersThatAreNotFiniteAreRefusedByReaderAndWriterAlike) {
  // The failure names the session's id, then the path to the value with indexes counted from zero.
  // The text stops after the dot so that each case can add its field name and the closing
  // backquote.
  const std::string prefix =
      "GameSession '5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d' field `device_calibration[0].axes[0].";
  struct Case {
    const char* field;
    const char* value;
    std::string error;
  };
  // 1e39 is finite as a double but above the largest float, about 3.4e38. It therefore fails
  // earlier, on conversion, with another message than the values that are not finite to begin
  // with.
  for (const Case& c : {Case{"center", ".nan", prefix + "center` is not a finite number: .nan"},
                        Case{"min", "-.inf", prefix + "min` is not a finite number: -.inf"},
                        Case{"deadzone", ".inf", prefix + "deadzone` is not a finite number: .inf"},
                        Case{"max", "1e39",
                             "max: invalid value: floating point "
                             "`1000000000000000000000000000000000000000.0`, expected f32"}}) {
    std::string axis =
        "{index: 1, min: -1, max: 1, center: 0, noise_floor: 0, deadzone: 0, "
        "sprung: true, inverted: false}";
    const std::string key = std::string(c.field) + ": ";
    // Points just past "field: ", so the replace below swaps the value up to the next comma or
    // brace. For `center` the 0 becomes .nan and the rest of the axis stays valid, which leaves
    // one possible cause of failure.
    const auto at = axis.find(key) + key.size();
    axis.replace(at, axis.find_first_of(",}", at) - at, c.value);
    auto read = parse_session_yaml(with_line(
        "device_calibration", "device_calibration:\n- device_guid: g\n  axes:\n  - " + axis));
    ASSERT_FALSE(read) << c.field;
    EXPECT_NE(read.error().to_string().find(c.error), std::string::npos)
        << read.error().to_string();
  }

  // Starting from parsed text gives the session the id that the prefix expects. The value that is
  // not finite is then set in memory, since the reader would not let one through.
  auto s = parse_session_yaml(with_line("device_calibration", "device_calibration: []"));
  ASSERT_TRUE(s);
  s->device_calibration.push_back({"g", {AxisCalibration{}}});
  s->device_calibration[0].axes[0].center = std::nanf("");
  const testing_support::TempDir dir;
  auto written = write_session_yaml(dir / "never.yaml", *s);
  ASSERT_FALSE(written);
  // The refusal must leave no file behind, not even an empty or partly written one.
  EXPECT_FALSE(std::filesystem::exists(dir / "never.yaml"));
  EXPECT_EQ(written.error().to_string(),
            "invalid data: " + prefix + "center` is not a finite number: .nan");
}

class SessionWriteTest : public ::testing::Test {
 protected:
  // Declared before dir_ because members are initialised in order of declaration and dir_ is built
  // from it. dir_ itself is not created here; GoogleTest makes a new fixture object for each test,
  // so the tests do not share files.
  testing_support::TempDir temp_;
  const std::filesystem::path dir_ = temp_ / "sessions";
};

TEST_F(SessionWriteTest, CreatesFoldersAndReplacesTheFileWhole) {
  // None of the folders `sessions`, `a` and `b` exist yet, so the first write has to create three
  // levels.
  const auto path = dir_ / "a" / "b" / "session.yaml";
  ASSERT_TRUE(write_session_yaml(path, bare_session()));
  GameSession changed = full_session();
  // The second write meets an existing file with other content. Reading back exactly `changed`
  // shows that nothing of the earlier text remains.
  ASSERT_TRUE(write_session_yaml(path, changed));
  auto back = read_session_file(path);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, changed);
  // Nothing but the file itself is left in its folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(SessionWriteTest, FailuresNameTheirPath) {
  std::filesystem::create_directories(dir_);
  // A plain file stands where a folder is needed, so creating `file/s` below it fails.
  std::ofstream(dir_ / "file") << "x";
  auto folder = write_session_yaml(dir_ / "file" / "s" / "session.yaml", bare_session());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, Error::Kind::Io);
  // The error carries the folder that could not be made, not the session file's path that was
  // passed in.
  EXPECT_EQ(folder.error().path, dir_ / "file" / "s");
  EXPECT_TRUE(folder.error().to_string().starts_with("io error at " +
                                                     (dir_ / "file" / "s").string() + ": "));

  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read. Its bracket is never closed, which makes it a YAML syntax error and not a missing field.
  std::ofstream(dir_ / "bad.yaml") << "id: [\n";
  auto bad = read_session_file(dir_ / "bad.yaml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Error::Kind::Yaml);
  EXPECT_TRUE(bad.error().to_string().starts_with("yaml error at " + (dir_ / "bad.yaml").string()));
  // A file that cannot be opened is an Io failure, so callers can tell it from one that exists but
  // does not parse.
  EXPECT_EQ(read_session_file(dir_ / "missing.yaml").error().kind, Error::Kind::Io);
}

}  // namespace
}  // namespace game_sessions
