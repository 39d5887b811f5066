// The YAML file form of a profile: the writer's key order, omissions and text conventions, and
// writing the file.
#include "profiles/profile_yaml.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.hpp"

namespace profiles {
namespace {

namespace bm = binding_mode;

// Turns a profile into its YAML text for the tests below. A writer error is recorded as a
// non-fatal failure with its message, and the empty string returned then lets the caller go on to
// its own comparison instead of reading a missing result.
std::string yaml_of(const Profile& p) {
  auto text = library::profile_yaml_text(p);
  EXPECT_TRUE(text) << (text ? "" : text.error().to_string());
  return text ? *text : std::string();
}

// Builds the smallest profile used here: schema version 4 and a name, with the other members left
// at their defaults. Tests add just what they want to see in the text, so a change of a default
// shows up in the expected texts.
Profile yaml_named(std::string name) {
  Profile p;
  p.schema_version = 4;
  p.name = std::move(name);
  return p;
}

// Empty lists and maps and the feature flag are written even at their defaults, while unset
// optionals such as description and author leave no key. Virtual inputs, input rules and the
// mapping blueprint are left out too when there are none.
TEST(ProfileYaml, NameOnlyProfileWritesExactlyTheAlwaysKeys) {
  EXPECT_EQ(yaml_of(yaml_named("Cab")), R"(schema_version: 4
name: Cab
exposed_controls: []
controls: []
aliases: {}
match:
  object_class_exact: []
  object_class_contains: []
  object_class_regex: []
bindings: []
feature_flags:
  single_release_brake: false
)");
}

// Quotes go where a plain scalar would read back as a boolean, null or number, where the text is
// empty, and where ": " would start a mapping. The words yes, on and inf stay plain, as does
// 1.2.3, which has two dots and so is no number. An empty description still gets its key, unlike
// an unset one.
TEST(ProfileYaml, TextsThatReadAsOtherTypesAreQuoted) {
  Profile p = yaml_named("true");
  p.description = "";
  p.version = "1.2.3";
  p.exposed_controls = {"true", "null", "~",  "12",  "0x1F",  "1.5", "0123",
                        "",     "yes",  "on", "inf", "1.2.3", "a: b"};
  EXPECT_EQ(yaml_of(p), R"(schema_version: 4
name: 'true'
description: ''
version: 1.2.3
exposed_controls:
- 'true'
- 'null'
- '~'
- '12'
- '0x1F'
- '1.5'
- '0123'
- ''
- yes
- on
- inf
- 1.2.3
- 'a: b'
controls: []
aliases: {}
match:
  object_class_exact: []
  object_class_contains: []
  object_class_regex: []
bindings: []
feature_flags:
  single_release_brake: false
)");
  // Reading the text back shows that the quoting is sufficient: an unquoted true or 0123 would
  // come back as another type, and the profiles would differ.
  auto back = library::parse_profile_yaml(yaml_of(p));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, p);
}

TEST(ProfileYaml, LineBreaksBecomeLiteralBlocksThatReadBackExactly) {
  // The three texts end in no, one and two line breaks, which a literal block has to tell apart.
  // The search for "description: |" also matches a header with a chomping sign after the bar, so
  // the exact ending is checked by reading back.
  for (const char* text : {"line one\nline two", "line one\nline two\n", "a\n\n"}) {
    Profile p = yaml_named("Cab");
    p.description = text;
    const std::string y = yaml_of(p);
    EXPECT_NE(y.find("description: |"), std::string::npos) << y;
    auto back = library::parse_profile_yaml(y);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->description, text);
  }
  Profile p = yaml_named("Cab");
  p.description = "line one\nline two";
  // Without a final line break the header is |-, which strips the break after the last line. The
  // next key follows at once, so no blank line slips in.
  EXPECT_NE(yaml_of(p).find("description: |-\n  line one\n  line two\nexposed_controls"),
            std::string::npos);
}

TEST(ProfileYaml, SectionsInTheirOrderWithNumbersAtTheirPrecision) {
  Profile p = yaml_named("Cab");
  p.author = "Ann";
  p.group = "RailDriver";
  p.inherits = "Base";
  // The horn leaves endpoint, keys and key empty and gets none of those lines; the throttle sets
  // the three and shows where they stand.
  p.controls = {{"horn", "Horn", ProfileControlType::Button, {}, {}, {}},
                {"throttle", "Throttle", ProfileControlType::Axis, "Throttle.InputValue",
                 AxisKeys{"A", "D"}, "X"}};
  // Listed as horn, bell but written as bell, horn, since aliases come out in key order. A full
  // alias becomes a mapping that states is_optional even when false.
  p.aliases = {{"horn", alias_value::Full{}}, {"bell", std::string("Bell/InputValue")}};
  p.match.object_class_contains = {"BR101"};
  Binding b;
  b.source = {"rd", source_kind::Button{1}};
  b.target = "horn";
  // Whole numbers keep a decimal point, 0.000001 is written out, and the next smaller step changes
  // to 1e-7. NaN is unequal to itself, so comparing text can check it where comparing floats could
  // not.
  b.mode = bm::SnapPositions{{1.0f, 0.1f, 0.000001f, 0.0000001f, std::nanf("")}};
  p.bindings = {b};
  p.mapping_blueprint =
      nlohmann::json::parse(R"({"b": 1, "a": [true, null, 1.5, "x"], "B": {"z": -3}})");
  p.virtual_inputs = {{"vb", "Virtual", VirtualInputType::Button}};
  InputRule r;
  r.id = "r";
  r.name = "Rule";
  r.definition =
      input_rule_definition::Standard{{"rd", source_kind::Button{2}},
                                      input_rule_trigger::ButtonPressed{},
                                      input_rule_output::TapVirtualButton{"vb", std::nullopt}};
  p.input_rules = {r};
  p.feature_flags.single_release_brake = true;
  EXPECT_EQ(yaml_of(p), R"(schema_version: 4
name: Cab
author: Ann
group: RailDriver
exposed_controls: []
controls:
- id: horn
  name: Horn
  type: button
- id: throttle
  name: Throttle
  type: axis
  endpoint: Throttle.InputValue
  keys:
    increase: A
    decrease: D
  key: X
inherits: Base
aliases:
  bell: Bell/InputValue
  horn:
    is_optional: false
match:
  object_class_exact: []
  object_class_contains:
  - BR101
  object_class_regex: []
bindings:
- source:
    device: rd
    button: 1
  target: horn
  mode:
    type: snap_positions
    positions:
    - 1.0
    - 0.1
    - 0.000001
    - 1e-7
    - .nan
  curve: linear
  invert: false
  priority: interactive
mapping_blueprint:
  B:
    z: -3
  a:
  - true
  - null
  - 1.5
  - x
  b: 1
virtual_inputs:
- id: vb
  name: Virtual
  type: button
input_rules:
- id: r
  name: Rule
  enabled: true
  source:
    device: rd
    button: 2
  trigger:
    type: button_pressed
  output:
    type: tap_virtual_button
    virtual_input_id: vb
feature_flags:
  single_release_brake: true
)");
}

TEST(ProfileYaml, KindIsDroppedAndBlueprintKeysComeBackSorted) {
  // The parser accepts a kind key, but the profile does not carry it on to the writer. The
  // blueprint keys return as B, a, b because they sort by byte value, with capitals before small
  // letters.
  auto p = library::parse_profile_yaml(
      "schema_version: 4\nname: a\nkind: custom\nmapping_blueprint: {b: 1, a: 2, B: 3}\n");
  ASSERT_TRUE(p) << p.error().to_string();
  const std::string y = yaml_of(*p);
  EXPECT_EQ(y.find("kind"), std::string::npos);
  EXPECT_NE(y.find("mapping_blueprint:\n  B: 3\n  a: 2\n  b: 1\n"), std::string::npos) << y;
}

class ProfileYamlFile : public testing_support::TempDirTest {};

TEST_F(ProfileYamlFile, WritesTheWholeTextAndReplacesAnOldFile) {
  const auto path = dir_ / "cab.yaml";
  dir_.write("cab.yaml", "old text that is longer than the new one ...........................");
  ASSERT_TRUE(library::write_profile_yaml(path, yaml_named("Cab")));
  EXPECT_EQ(dir_.read("cab.yaml"), yaml_of(yaml_named("Cab")));
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST_F(ProfileYamlFile, FailuresNameThePathAndLeaveTheOldFileWhole) {
  // A directory stands where the file should go, so the write must fail. The error has to carry
  // the path the caller passed in.
  std::filesystem::create_directory(dir_ / "taken");
  auto io = library::write_profile_yaml(dir_ / "taken", yaml_named("Cab"));
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind(), ProfileErrorKind::Io);
  EXPECT_EQ(io.error().path(), dir_ / "taken");

  // The writer does not create the missing parent directory; the system's own message ends up in
  // the error text.
  auto missing = library::write_profile_yaml(dir_ / "no" / "such.yaml", yaml_named("Cab"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "IO error at " + (dir_ / "no" / "such.yaml").string() + ": No such file or directory");

  dir_.write("bad.yaml", "kept");
  // The bytes FF FE are not valid UTF-8, so no YAML text can be made from this name. The old
  // content must survive such a failure.
  auto bad = library::write_profile_yaml(dir_ / "bad.yaml", yaml_named("\xff\xfe"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ProfileErrorKind::YamlParse);
  EXPECT_EQ(dir_.read("bad.yaml"), "kept");
}

}  // namespace
}  // namespace profiles
