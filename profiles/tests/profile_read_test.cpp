// Reading a profile document on its three roads: YAML files, JSON text of exports and the JSON
// value of the update command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "profiles/profile.hpp"
#include "profiles/profile_validation.hpp"
#include "profiles/profile_yaml.hpp"
#include "testing/deep_nesting.hpp"

namespace profiles {
namespace {

using ::testing::HasSubstr;

// Returns "ok" when the text is read without error, so a case that should have failed shows up as
// a mismatch against "ok" instead of needing its own check.
std::string yaml_error(std::string_view text) {
  auto p = library::parse_profile_yaml(text);
  return p ? "ok" : p.error().to_string();
}

// The counterpart for JSON text, with the same "ok" convention.
std::string json_error(std::string_view text) {
  auto p = profile_from_json_text(text);
  return p ? "ok" : p.error().to_string();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the caller goes on with a default profile, so tests that index into a list check its size first.
Profile yaml_ok(std::string_view text) {
  auto p = library::parse_profile_yaml(text);
  EXPECT_TRUE(p) << text << "\n" << (p ? "" : p.error().to_string());
  return p ? *p : Profile{};
}

// The three roads, the validation of an edited text and the writer stop at the codec's depth
// bound however deep the document is.
TEST(ProfileDepth, EveryRoadStopsAtTheBound) {
  // Nested arrays are written the same way in YAML flow style and in JSON, so one string serves
  // all roads. The documents lack schema_version, yet the depth error is the one reported because
  // it stops the reading before missing fields are judged.
  const std::string deep = testing_support::nested_arrays(testing_support::kDeepLevels);
  // Readers of text add a position: the blueprint is on the second line of the YAML document,
  // while the JSON document has a single line.
  EXPECT_THAT(yaml_error("name: x\nmapping_blueprint: " + deep),
              HasSubstr("recursion limit exceeded at line 2 column"));
  EXPECT_THAT(json_error(R"({"name":"x","mapping_blueprint":)" + deep + "}"),
              HasSubstr("recursion limit exceeded at line 1 column"));
  // A value that is already parsed has no line or column, so the message is compared exactly and
  // without a position.
  auto value =
      profile_from_json(nlohmann::json::parse(R"({"name":"x","mapping_blueprint":)" + deep + "}"));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().to_string(), "recursion limit exceeded");
  // Validation reports the same failure as its single issue instead of as an error result.
  const auto issues = library::parse_profile_for_validation("name: x\nmapping_blueprint: " + deep);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_THAT(issues[0].message, HasSubstr("recursion limit exceeded"));

  // The blueprint is assigned directly and so bypasses the reader's bound. The writer has to stop
  // by itself and return an error.
  Profile p;
  p.name = "x";
  p.mapping_blueprint = nlohmann::json::parse(deep);
  auto written = library::profile_yaml_text(p);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), "recursion limit exceeded");
}

// Comparing with a default-constructed Profile would still pass if a default changed in the type
// itself, so the unset optionals and the false flag are checked separately.
TEST(ProfileReadYaml, OnlyTheRequiredKeysGiveEveryDefault) {
  const Profile p = yaml_ok("schema_version: 4\nname: Cab\n");
  Profile expected;
  expected.schema_version = 4;
  expected.name = "Cab";
  EXPECT_EQ(p, expected);
  EXPECT_FALSE(p.description || p.author || p.version || p.group || p.inherits ||
               p.mapping_blueprint);
  EXPECT_FALSE(p.feature_flags.single_release_brake);
}

// An empty text has no document at all, while "---" holds a null document that is read like an
// empty mapping and so fails on its first required field. Keys are case-sensitive: "Name" is
// skipped as unknown and name is then missing. 4294967296 is one more than a u32 can hold. An
// explicit null is refused for lists, maps and structs, unlike a key with nothing after it.
TEST(ProfileReadYaml, RefusesDocumentsWithTheReadersTexts) {
  // The error is only a part of the full message, so positions and other additions do not matter
  // here.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value"},
      {"---\n", "missing field `schema_version`"},
      {"{}\n", "missing field `schema_version`"},
      {"schema_version: 4\nname: a\n---\nschema_version: 4\nname: b\n",
       "more than one document is not supported"},
      {"- schema_version: 4\n", "expected struct Profile"},
      {"'x'\n", "expected struct Profile"},
      {"description: x\n", "missing field `schema_version`"},
      {"schema_version: 4\n", "missing field `name`"},
      {"schema_version: 4\nName: Cab\n", "missing field `name`"},
      {"schema_version: 4\nname: a\ndescription: x\ndescription: x\n",
       "duplicate field `description`"},
      {"schema_version: '4'\nname: a\n", "expected u32"},
      {"schema_version: 4.0\nname: a\n", "expected u32"},
      {"schema_version: -1\nname: a\n", "expected u32"},
      {"schema_version: 4294967296\nname: a\n", "expected u32"},
      {"schema_version: 4\nname: a\ncontrols: ~\n", "expected a sequence"},
      {"schema_version: 4\nname: a\naliases: null\n", "expected a map"},
      {"schema_version: 4\nname: a\nmatch: ~\n", "expected struct LocoMatch"},
      {"schema_version: 4\nname: a\nmatch:\n  object_class_contains: Class\n",
       "expected a sequence"},
      {"schema_version: 4\nname: a\nfeature_flags: null\n", "expected struct FeatureFlags"},
      {"schema_version: 4\nname: a\nfeature_flags:\n  single_release_brake: true\n"
       "  single_release_brake: true\n",
       "duplicate field `single_release_brake`"},
      {"schema_version: 4\nname: a\naliases:\n  horn: 42\n",
       "data did not match any variant of untagged enum AliasValue"},
  };
  for (const auto& c : cases) EXPECT_THAT(yaml_error(c.text), HasSubstr(c.error)) << c.text;
}

// Covers the whole u32 range at its ends, and reads each version through YAML and JSON text so
// that both roads agree. Version 5 is read as well, although no upgrade to or from it exists in
// these tests.
TEST(ProfileReadYaml, ReadsEverySchemaVersionAsStored) {
  // Judging the version is migration's and validation's, not the reader's.
  for (std::uint32_t v : {0u, 1u, 2u, 3u, 4u, 5u, 4294967295u}) {
    const std::string text = "schema_version: " + std::to_string(v) + "\nname: Cab\n";
    EXPECT_EQ(yaml_ok(text).schema_version, v);
    auto json = profile_from_json_text(R"({"schema_version": )" + std::to_string(v) +
                                       R"(, "name": "Cab"})");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->schema_version, v);
  }
}

// The member decides how a plain scalar is understood. An integer member takes a sign or
// hexadecimal form, whereas a string member takes the source text, so 2024 and 1.10 arrive
// unchanged.
TEST(ProfileReadYaml, TakesScalarsAsTheirMembersWant) {
  EXPECT_EQ(yaml_ok("schema_version: +4\nname: a\n").schema_version, 4u);
  EXPECT_EQ(yaml_ok("schema_version: 0x4\nname: a\n").schema_version, 4u);
  EXPECT_EQ(yaml_ok("schema_version: 4294967295\nname: a\n").schema_version, 4294967295u);

  // For optional strings, ~, null and an empty value all mean unset, but the quoted 'null' is
  // ordinary text. The key extra appears twice without an error, because the duplicate check
  // applies to known members only.
  const Profile p = yaml_ok(
      "schema_version: 2\nname: 2024\nversion: 1.10\nauthor: ~\ngroup: null\ndescription:\n"
      "inherits: 'null'\nkind: custom\nextra: 1\nextra: [2]\n");
  EXPECT_EQ(p.schema_version, 2u);
  EXPECT_EQ(p.name, "2024");
  EXPECT_EQ(p.version, "1.10");
  EXPECT_FALSE(p.author || p.group || p.description);
  EXPECT_EQ(p.inherits, "null");
  // The name is required and cannot be unset, so ~ is kept as the text "~".
  EXPECT_EQ(yaml_ok("schema_version: 4\nname: ~\ndescription: ''\n").name, "~");
  // A quoted empty string sets the description to "", which differs from leaving it unset. Reading
  // also accepts a name without a value.
  EXPECT_EQ(yaml_ok("schema_version: 4\nname:\ndescription: ''\n").description, "");

  // A list, map or struct key with nothing after it gives the empty default, although the same key
  // with ~ or null is refused.
  const Profile lists =
      yaml_ok("schema_version: 4\nname: a\ncontrols:\nbindings:\naliases:\nmatch:\n");
  EXPECT_TRUE(lists.controls.empty() && lists.bindings.empty() && lists.aliases.empty());
  EXPECT_EQ(lists.match, LocoMatch{});
}

// Aliases form a map with free keys, so a repeated key replaces the earlier entry, whereas a
// repeated struct member is an error. The reference *b yields a second binding equal to the
// anchored one.
TEST(ProfileReadYaml, KeepsLaterAliasAndFollowsAnchors) {
  const Profile p = yaml_ok(
      "schema_version: 4\nname: a\naliases:\n  horn: A/B\n  horn: C/D\nbindings:\n"
      "- &b\n  source: {device: rd, button: 1}\n  target: horn\n  mode: {type: momentary}\n"
      "- *b\n");
  ASSERT_EQ(p.aliases.size(), 1u);
  EXPECT_EQ(std::get<std::string>(p.aliases.at("horn")), "C/D");
  ASSERT_EQ(p.bindings.size(), 2u);
  EXPECT_EQ(p.bindings[0], p.bindings[1]);
  EXPECT_EQ(p.bindings[0].target, "horn");
}

// Entries of a string list are taken as text, so 42 and ~ become "42" and "~". Unknown keys are
// skipped whatever they hold, even a nested map, and the flag accepts True with a capital letter.
TEST(ProfileReadYaml, MatchAndFeatureFlags) {
  const Profile p = yaml_ok(
      "schema_version: 4\nname: a\nmatch:\n  object_class_exact: [42, ~, A]\n"
      "  other: {x: 1}\nfeature_flags:\n  single_release_brake: True\n  later: 3\n");
  EXPECT_EQ(p.match.object_class_exact, (std::vector<std::string>{"42", "~", "A"}));
  EXPECT_TRUE(p.match.object_class_contains.empty());
  EXPECT_TRUE(p.feature_flags.single_release_brake);
}

TEST(ProfileReadYaml, Controls) {
  // The second control has a numeric id that becomes text and an unknown comment key that is
  // dropped. Its endpoint without a value is unset, while the third control's quoted '' is a set
  // but empty endpoint.
  const Profile p = yaml_ok(
      "schema_version: 4\nname: a\ncontrols:\n"
      "- id: horn\n  name: Horn\n  type: button\n  key: H\n"
      "- id: 42\n  name: Throttle\n  type: 'axis'\n  endpoint:\n  keys:\n    increase: A\n"
      "    decrease: D\n  comment: dropped\n"
      "- {id: x, name: X, type: axis, endpoint: '', keys: ~}\n"
      "- {id: x, name: Y, type: button}\n");
  ASSERT_EQ(p.controls.size(), 4u);
  EXPECT_EQ(p.controls[0], (ProfileControl{"horn", "Horn", ProfileControlType::Button, std::nullopt,
                                           std::nullopt, "H"}));
  EXPECT_EQ(p.controls[1], (ProfileControl{"42", "Throttle", ProfileControlType::Axis, std::nullopt,
                                           AxisKeys{"A", "D"}, std::nullopt}));
  EXPECT_EQ(p.controls[2].endpoint, "");
  EXPECT_FALSE(p.controls[2].keys);
  EXPECT_EQ(p.controls[3].name, "Y");  // ids are not checked for uniqueness when reading

  // This head is valid on its own, so an error in the cases below can only come from the item
  // appended to it.
  const std::string head = "schema_version: 4\nname: a\ncontrols:\n";
  // Variant names are case-sensitive, so Button is refused. When several fields are missing the
  // first in member order is named: an item with only an id reports name, not type. An item
  // without content is read as an empty mapping and reports id. Axis keys given as a list are
  // refused here, though JSON text accepts that form.
  struct Case {
    std::string item;
    std::string error;
  } cases[] = {
      {"- id: t\n  name: T\n  type: axis\n  keys: {increase: A}\n", "missing field `decrease`"},
      {"- id: t\n  name: T\n  type: axis\n  keys: {}\n", "missing field `increase`"},
      {"- id: t\n  name: T\n  type: axis\n  keys: [A, D]\n", "expected struct AxisKeys"},
      {"- id: t\n  name: T\n  type: Button\n",
       "unknown variant `Button`, expected `axis` or "
       "`button`"},
      {"- id: t\n  name: T\n", "missing field `type`"},
      {"- id: t\n", "missing field `name`"},
      {"- type: axis\n", "missing field `id`"},
      {"- [t, T, axis]\n", "expected struct ProfileControl"},
      {"-\n", "missing field `id`"},
      {"- id: t\n  name: T\n  type: axis\n  key: A\n  key: B\n", "duplicate field `key`"},
  };
  for (const auto& c : cases) EXPECT_THAT(yaml_error(head + c.item), HasSubstr(c.error)) << c.item;
}

// JSON text also accepts a struct as an array whose elements follow the member order. The two
// required members are enough for a profile, and the members after the end of the array take their
// defaults.
TEST(ProfileReadJson, PositionalAndKeyedForms) {
  auto p = profile_from_json_text(R"([4, "Cab"])");
  ASSERT_TRUE(p) << p.error().to_string();
  Profile cab;
  cab.schema_version = 4;
  cab.name = "Cab";
  EXPECT_EQ(*p, cab);

  // A null in an array holds the place of an unset optional, so "K" in the second control reaches
  // key past endpoint and keys. The match array has two lists, which fill the exact and contains
  // members and leave the regex list empty.
  auto controls = profile_from_json_text(
      R"( {"schema_version": 4, "name": "a", "controls": [["h", "Horn", "button"],
          ["t", "T", "axis", null, null, "K"], ["u", "U", "axis", null, ["I", "D"]]],
          "match": [["A"], ["B"]], "mapping_blueprint": null})");
  ASSERT_TRUE(controls) << controls.error().to_string();
  EXPECT_EQ(controls->controls[0],
            (ProfileControl{"h", "Horn", ProfileControlType::Button, {}, {}, {}}));
  EXPECT_EQ(controls->controls[1].key, "K");
  EXPECT_EQ(controls->controls[2].keys, (AxisKeys{"I", "D"}));
  EXPECT_EQ(controls->match.object_class_contains, std::vector<std::string>{"B"});
  EXPECT_TRUE(controls->match.object_class_regex.empty());
  EXPECT_FALSE(controls->mapping_blueprint);

  // An array that ends before the required members is an invalid length, while one with too many
  // elements fails as trailing characters: the profile case has 17 where 16 fit. JSON is stricter
  // about types than YAML, so a number is not accepted as a name or an id, and null is refused for
  // lists and maps.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"[]", "invalid length 0, expected struct Profile with 16 elements"},
      {"[4]", "invalid length 1, expected struct Profile with 16 elements"},
      {R"([4, "a", null, null, null, null, [], [], null, {}, {}, [], null, [], [], {}, 1])",
       "trailing characters"},
      {R"("Cab")", "expected struct Profile"},
      {"", "EOF while parsing a value"},
      {R"({"schema_version": 4, "name": 2024})", "expected a string"},
      {R"({"schema_version": 4, "name": null})", "expected a string"},
      {R"({"schema_version": 4, "name": "a", "controls": null})", "expected a sequence"},
      {R"({"schema_version": 4, "name": "a", "input_rules": null})", "expected a sequence"},
      {R"({"schema_version": 4, "name": "a", "aliases": null})", "expected a map"},
      {R"({"schema_version": 4, "name": "a", "name": "b"})", "duplicate field `name`"},
      {R"({"schema_version": 4, "name": "a", "controls": [["h", "H"]]})",
       "invalid length 2, expected struct ProfileControl with 6 elements"},
      {R"({"schema_version": 4, "name": "a", "controls": [["h","H","axis",null,null,null,1]]})",
       "trailing characters"},
      {R"({"schema_version": 4, "name": "a", "controls": [{"id": 42, "name": "H", "type": "axis"}]})",
       "expected a string"},
      {R"({"schema_version": 4, "name": "a", "match": [[], [], [], []]})", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_THAT(json_error(c.text), HasSubstr(c.error)) << c.text;
}

// An enum may also be given as an object with the variant as its only key and null as its value.
// An alias given as an object reads as the full form even if it is empty or holds unknown keys
// only, and a string stays a string.
TEST(ProfileReadJson, ParsedValueOfTheUpdateCommand) {
  auto p = profile_from_json(nlohmann::json::parse(R"({
    "schema_version": 4, "name": "a",
    "controls": [{"id": "t", "name": "T", "type": {"axis": null}}],
    "aliases": {"a": {"endpoint": null}, "b": {}, "c": {"other": 1}, "d": "X/Y"}})"));
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->controls[0].type, ProfileControlType::Axis);
  const AliasValue empty_full = alias_value::Full{};
  EXPECT_EQ(p->aliases.at("a"), empty_full);
  EXPECT_EQ(p->aliases.at("b"), empty_full);
  EXPECT_EQ(p->aliases.at("c"), empty_full);
  EXPECT_EQ(p->aliases.at("d"), AliasValue(std::string("X/Y")));

  // Two variant keys are ambiguous. is_optional may be absent but not null, because it is a plain
  // flag and not an optional member. An array with only the version lacks the required name.
  for (const char* bad : {
           R"({"schema_version": 4, "name": "a", "controls": [{"id": "t", "name": "T",
               "type": {"axis": null, "button": null}}]})",
           R"({"schema_version": 4, "name": "a", "aliases": {"x": {"is_optional": null}}})",
           R"({"schema_version": 4, "name": "a", "aliases": {"x": 42}})",
           R"({"schema_version": 4, "name": "a", "controls": null})",
           R"([4])",
       }) {
    EXPECT_FALSE(profile_from_json(nlohmann::json::parse(bad))) << bad;
  }
  // An alias is tried against its possible forms without a tag to choose by, so the reader reports
  // one general message instead of the reason why each form failed.
  auto alias = profile_from_json(
      nlohmann::json::parse(R"({"schema_version": 4, "name": "a", "aliases": {"x": [1]}})"));
  ASSERT_FALSE(alias);
  EXPECT_EQ(alias.error().message, "data did not match any variant of untagged enum AliasValue");
}

}  // namespace
}  // namespace profiles
