/*
 * Pins down the YAML form of a game profile from both sides: the text the writer produces, and
 * what the reader accepts or refuses, with its error text. Most inputs are built by placing a
 * middle section between a fixed head and fixed timestamps, so a case shows just the fields it is
 * about. The same fragments also make up the expected output, which ties the tests to the writer's
 * field order. Tables of cases cover the reading rules, while golden texts are parsed again to
 * show that a round trip loses nothing. Non-finite blueprint numbers and excessive nesting are
 * checked in both directions, including that a refused write leaves no file behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "game_sessions/files.hpp"
#include "game_sessions/tests/fixtures.hpp"
#include "testing/deep_nesting.hpp"
#include "testing/temp_dir.hpp"

namespace game_sessions {
namespace {

using testing::bare_profile;

// The complete text of the fixture profile, so the ids and times here must agree with
// bare_profile(). Empty controls and bindings are still written out, while unset optional fields
// such as stock_id leave no line at all.
const char* const kNewProfileYaml =
    "id: 0f1e2d3c-4b5a-4678-9abc-def012345678\n"
    "session_id: 5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d\n"
    "name: Default\n"
    "controls: []\n"
    "bindings: {}\n"
    "created_at: 2025-03-01T07:05:09Z\n"
    "modified_at: 2025-03-01T07:05:09Z\n";

// The fields that precede the part under test. The id is repeated in the error prefix used by the
// blueprint test, so the two must change together.
const char* const kHead =
    "id: 0f1e2d3c-4b5a-4678-9abc-def012345678\n"
    "session_id: 5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d\n"
    "name: Default\n";
const char* const kTimes =
    "created_at: 2025-03-01T07:05:09Z\n"
    "modified_at: 2025-03-01T07:05:09Z\n";

// The middle must consist of whole top-level lines, each ending in a newline; otherwise created_at
// would run on from its last line.
std::string profile_text(std::string_view middle) {
  return std::string(kHead) + std::string(middle) + kTimes;
}

// The literal is compared as well as the round trip, because a mistake made alike in writer and
// reader would survive parsing back.
TEST(ProfileFileTest, NewProfileHasSevenKeys) {
  auto text = profile_yaml_text(bare_profile());
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, kNewProfileYaml);
  EXPECT_EQ(parse_profile_yaml(*text).value(), bare_profile());
}

// Sets every optional profile field and uses one control of each type, so the golden text fixes
// the order of all keys and the spelling of the enum values.
TEST(ProfileFileTest, FullProfileGoldenTextAndRoundTrip) {
  GameProfile p = bare_profile();
  GameProfileControl horn{"horn",
                          "Horn",
                          GameProfileControlType::Button,
                          "Horn",
                          KeyChord{{KeyCode::ControlLeft, KeyCode::ShiftLeft}, KeyCode::KeyA},
                          KeyboardButtonBehavior::Hold,
                          std::nullopt};
  // Carries axis keys but no endpoint, key or behavior, and those three leave no line in the
  // output. Its chords have no modifiers, so only `code` is written for them. The float 0.1f must
  // come out as 0.1, not as the longer decimal of its widened double value.
  GameProfileControl power{"power",
                           "Power",
                           GameProfileControlType::Axis,
                           std::nullopt,
                           std::nullopt,
                           std::nullopt,
                           AxisKeys{KeyChord{{}, KeyCode::KeyA}, KeyChord{{}, KeyCode::ODiaeresis},
                                    "power_increase", "power_decrease", 0.1f, 0.01f}};
  p.controls = {horn, power};
  // Given as target then id, but expected as id then target: the JSON object type sorts its keys,
  // so insertion order is not kept in the file.
  p.bindings = nlohmann::json::array({nlohmann::json{{"target", "horn"}, {"id", "b1"}}});
  p.mapping_blueprint = nlohmann::json{{"tabs", nlohmann::json::array()}, {"kind", "user"}};
  p.stock_id = "tsw-en";
  // A string that looks like a boolean. The writer has to quote it as 'true', or it would no
  // longer be plainly a string when read.
  p.based_on = "true";
  auto text = profile_yaml_text(p);
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, std::string(kHead) +
                       "controls:\n"
                       "- id: horn\n"
                       "  name: Horn\n"
                       "  control_type: button\n"
                       "  endpoint: Horn\n"
                       "  key:\n"
                       "    modifiers:\n"
                       "    - ControlLeft\n"
                       "    - ShiftLeft\n"
                       "    code: KeyA\n"
                       "  behavior: hold\n"
                       "- id: power\n"
                       "  name: Power\n"
                       "  control_type: axis\n"
                       "  keys:\n"
                       "    increase:\n"
                       "      code: KeyA\n"
                       "    decrease:\n"
                       "      code: Ö\n"
                       "    increase_target: power_increase\n"
                       "    decrease_target: power_decrease\n"
                       "    step_size: 0.1\n"
                       "    deadzone: 0.01\n"
                       "bindings:\n"
                       "- id: b1\n"
                       "  target: horn\n"
                       "mapping_blueprint:\n"
                       "  kind: user\n"
                       "  tabs: []\n"
                       "stock_id: tsw-en\n"
                       "based_on: 'true'\n" +
                       kTimes);
  auto back = parse_profile_yaml(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, p);
}

void expect_cases(const std::vector<testing::ReadCase>& cases) {
  testing::expect_read_cases(parse_profile_yaml, cases);
}

// Field names match exactly, so sessionId does not fill session_id, while an unknown key such as
// schema_version is skipped. A repeated top-level key is refused even for the free-form bindings.
// An empty `controls:` is treated differently from an explicit `~`, which is an invalid type. When
// several required fields are absent the first in field order is named: the head alone reports
// created_at, not modified_at.
TEST(ProfileFileTest, DocumentReadRules) {
  expect_cases({
      {std::string(kHead) + kTimes, ""},
      {"id: 0f1e2d3c-4b5a-4678-9abc-def012345678\n"
       "sessionId: 5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d\nname: x\n" +
           std::string(kTimes),
       "missing field `session_id`"},
      {"id: 0f1e2d3c-4b5a-4678-9abc-def012345678\n"
       "session_id: 5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d\n",
       "missing field `name`"},
      {std::string(kHead), "missing field `created_at`"},
      {profile_text("name: again\n"), "duplicate field `name`"},
      {profile_text("bindings: {a: 1}\nbindings: {a: 2}\n"), "duplicate field `bindings`"},
      {profile_text("controls: ~\n"), "invalid type"},
      {profile_text("controls:\n"), ""},
      {profile_text("schema_version: 2\n"), ""},
      {"- 1\n", "expected struct GameProfile"},
      // The first document's faults come before the second document, which comes before the
      // blueprint's numbers.
      {profile_text("name: again\n") + "---\nx: 1\n", "duplicate field `name`"},
      {profile_text("mapping_blueprint: {scale: .nan}\n") + "---\nx: 1\n",
       "more than one document"},
      {profile_text("mapping_blueprint: {scale: 1.5}\n") + "--- [\n", "more than one document"},
      {"---\n", "missing field `id`"},
      {"id: urn:uuid:0F1E2D3C-4B5A-4678-9ABC-DEF012345678\n"
       "session_id: '{5D3C2A6E-8F41-4B7A-9C0D-1E2F3A4B5C6D}'\nname: x\n" +
           std::string(kTimes),
       ""},
  });
}

// The blueprint is carried in JSON by the commands, which cannot hold a number that is not
// finite: the reader and the writer refuse one with the field's path, as a session's are.
TEST(ProfileFileTest, ABlueprintNumberThatIsNotFiniteIsRefusedByReaderAndWriterAlike) {
  // Ends with an open backtick, which each expected message closes after the field path.
  const std::string prefix = "GameProfile '0f1e2d3c-4b5a-4678-9abc-def012345678' field `";
  // Paths join object keys with dots and put zero-based list positions in brackets. With tabs [{x:
  // 1.5}, {x: -.inf}] the fault is in the second entry, giving mapping_blueprint.tabs[1].x; a list
  // directly at the root gives mapping_blueprint[1] with no dot.
  const std::pair<const char*, std::string> cases[] = {
      {"mapping_blueprint: {scale: .nan}\n",
       prefix + "mapping_blueprint.scale` is not a finite number: .nan"},
      {"mapping_blueprint:\n  tabs:\n  - {x: 1.5}\n  - {x: -.inf}\n",
       prefix + "mapping_blueprint.tabs[1].x` is not a finite number: -.inf"},
      {"mapping_blueprint: [1, .inf]\n",
       prefix + "mapping_blueprint[1]` is not a finite number: .inf"},
  };
  for (const auto& [middle, error] : cases) {
    SCOPED_TRACE(middle);
    auto read = parse_profile_yaml(profile_text(middle));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, codec::ErrorKind::InvalidValue);
    EXPECT_EQ(read.error().to_string(), error);
  }
  // The counterpart to the refusals: a finite fraction in the same place is accepted, so it is the
  // value that matters and not the number being a float.
  EXPECT_TRUE(parse_profile_yaml(profile_text("mapping_blueprint: {scale: 1.5}\n")));
  // Deep inside lists, behind finite numbers, the first one still carries its whole path.
  std::string deep = "mapping_blueprint: {a: 1.5, b: ";
  std::string where = "mapping_blueprint.b";
  // Builds 100 nested lists. The first 99 each open with 0.5, which puts the next list at index 1;
  // the innermost is [2.5, .nan, -.inf], where the NaN is also at index 1. The path therefore
  // gains exactly 100 `[1]` steps, and the later -.inf must not be the one reported. This depth
  // has to stay within the reader's recursion limit, or that error would appear instead.
  for (int i = 0; i < 100; ++i) {
    deep += i == 99 ? "[2.5, .nan, -.inf" : "[0.5, ";
    where += "[1]";
  }
  deep += std::string(100, ']') + "}\n";
  auto deep_read = parse_profile_yaml(profile_text(deep));
  ASSERT_FALSE(deep_read);
  EXPECT_EQ(deep_read.error().to_string(), prefix + where + "` is not a finite number: .nan");
  // NaN outside the blueprint keeps its meaning there: the bindings are never interpreted.
  EXPECT_TRUE(parse_profile_yaml(profile_text("bindings: {scale: .nan}\n")));

  // A NaN can be stored in a JSON value in memory, so the writer cannot rely on the reader having
  // filtered it out and must check for itself.
  GameProfile p = bare_profile();
  p.mapping_blueprint =
      nlohmann::json{{"tabs", nlohmann::json::array({nlohmann::json{{"x", std::nan("")}}})}};
  const testing_support::TempDir dir;
  const auto path = dir / "never_written_profile.yaml";
  auto written = write_profile_yaml(path, p);
  ASSERT_FALSE(written);
  EXPECT_EQ(
      written.error().to_string(),
      "invalid data: " + prefix + "mapping_blueprint.tabs[0].x` is not a finite number: .nan");
  // The refusal has to come before the file is created, so a failed save leaves nothing at the
  // path.
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Each reader gets the nesting under a different field. None of the three texts has the other
// required fields, yet the depth error is the one expected, so the limit takes effect before
// missing fields are reported.
TEST(GameFilesTest, EveryFileRoadStopsAtTheDepthBound) {
  const std::string deep = testing_support::nested_arrays(testing_support::kDeepLevels);
  // Generic because the parsers return different result types. Success becomes the word "read", so
  // an input that is wrongly accepted shows up clearly in the failure message.
  auto error_of = [](const auto& result) {
    return result ? std::string("read") : result.error().to_string();
  };
  for (const std::string& refused :
       {error_of(parse_session_yaml("input_rules: " + deep)),
        error_of(parse_profile_yaml("bindings: " + deep)),
        error_of(deserialize_export_yaml("mapping_profile: " + deep))}) {
    // The column is left open because it depends on the length of the field name before the
    // nesting.
    EXPECT_TRUE(refused.starts_with("recursion limit exceeded at line 1 column")) << refused;
  }

  // The writer refuses what the reader would: nothing is written.
  GameProfile p = bare_profile();
  // Building the value with the JSON parser gets around the YAML reader's limit, which is the only
  // way to hand the writer something this deep.
  p.bindings = nlohmann::json::parse(deep);
  EXPECT_EQ(error_of(profile_yaml_text(p)), "recursion limit exceeded");
  const testing_support::TempDir dir;
  const auto path = dir / "never_written_deep_profile.yaml";
  auto written = write_profile_yaml(path, p);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().to_string().find("recursion limit exceeded"), std::string::npos)
      << written.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Missing bindings are read as null and then written as an explicit `bindings: null`, and missing
// controls as `[]`. Reading and saving a minimal profile can thus add lines to it.
TEST(ProfileFileTest, AbsentAndNullFieldsOnReadAndWrite) {
  auto p = parse_profile_yaml(std::string(kHead) + kTimes);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->bindings.is_null());
  EXPECT_TRUE(p->controls.empty());
  EXPECT_EQ(profile_yaml_text(*p).value(),
            std::string(kHead) + "controls: []\nbindings: null\n" + kTimes);
  // `null`, `~`, an empty value and a key left out altogether must all mean unset, so both texts
  // are written back as the plain new profile.
  for (const char* nulls :
       {"mapping_blueprint: null\nstock_id: ~\nbased_on:\n", "mapping_blueprint: ~\nstock_id:\n"}) {
    auto q = parse_profile_yaml(profile_text(std::string("controls: []\nbindings: {}\n") + nulls));
    ASSERT_TRUE(q) << q.error().to_string();
    EXPECT_EQ(profile_yaml_text(*q).value(), kNewProfileYaml);
  }
  // Inside a JSON value a repeated key keeps the last value, and keys come out sorted.
  auto r = parse_profile_yaml(
      profile_text("bindings: {z: 1, a: [x, 2], z: 3}\nmapping_blueprint: {b: {d: 1, c: 2}}\n"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->bindings.dump(), R"({"a":["x",2],"z":3})");
  EXPECT_EQ(profile_yaml_text(*r).value(),
            std::string(kHead) +
                "controls: []\nbindings:\n  a:\n  - x\n  - 2\n  z: 3\n"
                "mapping_blueprint:\n  b:\n    c: 2\n    d: 1\n" +
                kTimes);
}

// Entries start with "- " in the first column and end in a newline, since they are placed directly
// between the `controls:` line and the timestamps.
std::string with_controls(std::string_view controls) {
  return profile_text("controls:\n" + std::string(controls));
}

// Variant names are case-sensitive, so `Axis` and `Tap` are refused, though the tag `!axis` also
// selects a variant. An entry that is just `-` counts as a control without fields and reports id.
// Unknown keys inside a control are skipped, and `keys: ~` is the same as giving no keys.
TEST(ProfileFileTest, ControlReadRules) {
  // Closes two braces, the one of `keys` and the one of the control, so a case using it must leave
  // both open.
  const std::string keys_tail = "increase_target: up, decrease_target: down}}\n";
  expect_cases({
      {with_controls("- {id: a, name: A, control_type: button}\n"), ""},
      {with_controls("- {id: a, name: A}\n"), "missing field `control_type`"},
      {with_controls("- {id: a}\n"), "missing field `name`"},
      {with_controls("-\n"), "missing field `id`"},
      {with_controls("- {id: a, id: b, name: A, control_type: button}\n"), "duplicate field `id`"},
      {with_controls("- {id: a, name: A, control_type: Axis}\n"),
       "unknown variant `Axis`, expected `button` or `axis`"},
      {with_controls("- id: a\n  name: A\n  control_type: !axis\n"), ""},
      {with_controls("- {id: a, name: A, control_type: button, behavior: Tap}\n"),
       "unknown variant `Tap`, expected one of `tap`, `hold`, `repeat`"},
      {with_controls("- {id: a, name: A, control_type: axis, keys: {}}\n"),
       "missing field `increase`"},
      {with_controls("- {id: a, name: A, control_type: axis, keys: {increase: KeyA, "
                     "decrease: KeyD, increase_target: up}}\n"),
       "missing field `decrease_target`"},
      {with_controls("- {id: a, name: A, control_type: axis, keys: {" + keys_tail),
       "missing field `increase`"},
      {with_controls("- {id: a, name: A, control_type: axis, keys: {increase: KeyA, decrease: "
                     "KeyD, step_size: fast, " +
                     keys_tail),
       "invalid type"},
      {with_controls("- {id: a, name: A, control_type: button, label: {x: [1]}, keys: ~}\n"), ""},
  });
}

TEST(ProfileFileTest, ControlsKeepWhatTheyAreGivenAndFillAxisDefaults) {
  // The number 5 becomes the string id "5", and a button may carry axis keys: the reader does not
  // drop fields that do not suit the control type. Unlike in the blueprint, NaN and infinity are
  // allowed in step_size and deadzone.
  auto p = parse_profile_yaml(with_controls(
      "- {id: 5, name: Horn, control_type: button, endpoint: ~, keys: {increase: {code: KeyA}, "
      "decrease: KeyD, increase_target: up, decrease_target: down}}\n"
      "- {id: b, name: B, control_type: axis, endpoint: '', key: Ctrl+B, behavior: repeat, "
      "keys: {increase: Num+, decrease: KeyD, increase_target: up, decrease_target: down, "
      "step_size: .nan, deadzone: -.inf}}\n"));
  ASSERT_TRUE(p) << p.error().to_string();
  ASSERT_EQ(p->controls.size(), 2u);
  const auto& a = p->controls[0];
  EXPECT_EQ(a.id, "5");
  EXPECT_FALSE(a.endpoint);
  EXPECT_FALSE(a.behavior);
  // These were absent from the input; the reader fills them in, so they also appear in the text
  // written below.
  EXPECT_EQ(a.keys->step_size, 0.1f);
  EXPECT_EQ(a.keys->deadzone, 0.01f);
  // An empty endpoint stays a set, empty string, distinct from the `~` of the first control, which
  // leaves it unset.
  EXPECT_EQ(p->controls[1].endpoint, "");
  auto text = profile_yaml_text(*p);
  ASSERT_TRUE(text);
  // Chords given as text are always saved in the mapping form with full key names: Ctrl+B becomes
  // the modifier ControlLeft with code KeyB, and Num+ becomes NumpadAdd. The id is quoted so that
  // it stays a string.
  EXPECT_EQ(*text, with_controls("- id: '5'\n"
                                 "  name: Horn\n"
                                 "  control_type: button\n"
                                 "  keys:\n"
                                 "    increase:\n      code: KeyA\n"
                                 "    decrease:\n      code: KeyD\n"
                                 "    increase_target: up\n"
                                 "    decrease_target: down\n"
                                 "    step_size: 0.1\n"
                                 "    deadzone: 0.01\n"
                                 "- id: b\n"
                                 "  name: B\n"
                                 "  control_type: axis\n"
                                 "  endpoint: ''\n"
                                 "  key:\n    modifiers:\n    - ControlLeft\n    code: KeyB\n"
                                 "  behavior: repeat\n"
                                 "  keys:\n"
                                 "    increase:\n      code: NumpadAdd\n"
                                 "    decrease:\n      code: KeyD\n"
                                 "    increase_target: up\n"
                                 "    decrease_target: down\n"
                                 "    step_size: .nan\n"
                                 "    deadzone: -.inf\n"
                                 "bindings: null\n"));
  auto back = parse_profile_yaml(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  // The second control has a NaN step_size, so this holds only while profile equality treats two
  // NaNs as equal; a plain float comparison would make it fail.
  EXPECT_EQ(*back, *p);
}

TEST(ProfileFileTest, KeyChordForms) {
  // The catch-all message when the value is neither a usable mapping nor a string. A string that
  // cannot be understood as a chord gets its own, more precise error.
  const std::string no_match = "data did not match any variant of untagged enum RawChord";
  struct ChordCase {
    std::string yaml;
    std::optional<KeyChord> chord;  // nullopt: fails with `error`
    std::string error;
  };
  // Modifiers keep their order and duplicates, and any key may serve as one, as KeyQ does here.
  // The mapping form takes exact key names, so `{code: Ctrl}` fails although Ctrl+B works as text.
  // A lone '+' is the key itself, not a separator. The bare number 5 is refused, unlike a numeric
  // control id.
  const std::vector<ChordCase> cases = {
      {"{code: F5}", KeyChord{{}, KeyCode::F5}, ""},
      {"{modifiers: [], code: F5}", KeyChord{{}, KeyCode::F5}, ""},
      {"{code: F5, modifiers: [ShiftLeft, ShiftLeft, KeyQ]}",
       KeyChord{{KeyCode::ShiftLeft, KeyCode::ShiftLeft, KeyCode::KeyQ}, KeyCode::F5}, ""},
      {"{code: F5, label: x}", KeyChord{{}, KeyCode::F5}, ""},
      {"{code: {KeyA: ~}}", KeyChord{{}, KeyCode::KeyA}, ""},
      {"'+'", KeyChord{{}, KeyCode::PlusSign}, ""},
      {"ShiftLeft", KeyChord{{}, KeyCode::ShiftLeft}, ""},
      {"ControlLeft+KeyA", KeyChord{{KeyCode::ControlLeft}, KeyCode::KeyA}, ""},
      {"Ö", KeyChord{{}, KeyCode::ODiaeresis}, ""},
      {"{modifiers: ~, code: F5}", std::nullopt, no_match},
      {"{code: F5, code: F6}", std::nullopt, no_match},
      {"{code: keya}", std::nullopt, no_match},
      {"{code: Ctrl}", std::nullopt, no_match},
      {"{code: 0}", std::nullopt, no_match},
      {"{modifiers: [ShiftLeft]}", std::nullopt, no_match},
      {"[ControlLeft, KeyA]", std::nullopt, no_match},
      {"5", std::nullopt, no_match},
      {"''", std::nullopt, "empty key chord: "},
      {"'  '", std::nullopt, "empty key chord:   "},
      {"Ctrl+Foo", std::nullopt, "unknown keyboard key 'Foo': Ctrl+Foo"},
  };
  for (const auto& c : cases) {
    // The chord is inserted into a flow mapping, so its YAML must be valid there; that is why the
    // blank strings carry their own quotes.
    auto p = parse_profile_yaml(
        with_controls("- {id: a, name: A, control_type: button, key: " + c.yaml + "}\n"));
    if (c.chord) {
      ASSERT_TRUE(p) << c.yaml << ": " << p.error().to_string();
      EXPECT_EQ(p->controls.at(0).key, c.chord) << c.yaml;
    } else {
      ASSERT_FALSE(p) << c.yaml;
      EXPECT_NE(p.error().to_string().find(c.error), std::string::npos)
          << c.yaml << ": " << p.error().to_string();
    }
  }
}

}  // namespace
}  // namespace game_sessions
