// The JSON forms of a profile: JSON text (exports, command answers) and the JSON value that
// validation checks.
#include <gtest/gtest.h>

#include <cmath>

#include "profiles/profile.hpp"

namespace profiles {
namespace {

namespace co = modifier_combo_output;
namespace def = input_rule_definition;

// Sets just the version and the name, so whatever else turns up in an expected text comes from the
// member defaults or from what the test itself assigns.
Profile named(std::string name) {
  Profile p;
  p.schema_version = 4;
  p.name = std::move(name);
  return p;
}

// Compares the whole string, which pins the member order as well as the set of members. Empty
// controls, bindings, aliases and match lists are still written as [] or {}, while unset optionals
// and empty lists such as input_rules leave no key at all.
TEST(ProfileJsonText, MinimalProfileHasOnlyTheAlwaysMembers) {
  EXPECT_EQ(
      profile_to_json_text(named("Cab")),
      R"({"schema_version":4,"name":"Cab","exposed_controls":[],"controls":[],"aliases":{},)"
      R"("match":{"object_class_exact":[],"object_class_contains":[],"object_class_regex":[]},)"
      R"("bindings":[],"feature_flags":{"single_release_brake":false}})");
}

// The profile is encoded into a writer that already has a map open, so its indentation has to
// follow the writer's current depth: its members start at four spaces, not two. Empty containers
// stay on one line even in the indented layout.
TEST(ProfileJsonText, InsideAnExportTheProfileSitsAtLevelOne) {
  codec::JsonTextWriter w(codec::JsonLayout::Indented);
  w.begin_map();
  w.key("schema_version");
  w.uinteger(1);
  w.key("controller_profile");
  codec::encode(w, named("Cab"));
  w.end_map();
  EXPECT_EQ(w.str(), R"({
  "schema_version": 1,
  "controller_profile": {
    "schema_version": 4,
    "name": "Cab",
    "exposed_controls": [],
    "controls": [],
    "aliases": {},
    "match": {
      "object_class_exact": [],
      "object_class_contains": [],
      "object_class_regex": []
    },
    "bindings": [],
    "feature_flags": {
      "single_release_brake": false
    }
  }
})");
}

// Only the threshold varies between cases. The trigger's second member is left unset and must
// leave no key, which is why the expected fragments close the brace directly after the threshold.
InputRule axis_rule(float threshold) {
  InputRule r;
  r.id = "r";
  r.name = "R";
  r.definition = def::Standard{{"rd", source_kind::Axis{0}},
                               input_rule_trigger::AxisCrossesAbove{threshold, std::nullopt},
                               input_rule_output::HoldVirtualButton{"vb"}};
  return r;
}

// The rest value ends up in the output's rest_value member, which is written only when it differs
// from zero.
InputRule combo_rule(float rest) {
  InputRule r;
  r.id = "c";
  r.name = "C";
  r.definition = def::ModifierCombo{ModifierComboKind::ModifierCombo,
                                    {"rd", source_kind::Button{1}},
                                    {"rd", source_kind::Axis{2}},
                                    co::VirtualAxis{"va", rest}};
  return r;
}

// Floats are written as the shortest decimal that identifies the float, so 0.1f gives 0.1 and not
// 0.10000000149011612. A whole number keeps its fraction (2.0), and NaN, which JSON cannot
// express, becomes null. A rest value of -0.0 is left out like 0.0.
TEST(ProfileJsonText, RuleNumbersAndOmissions) {
  struct Case {
    InputRule rule;
    // A fragment looked for anywhere in the text. Its closing braces matter: they prove that no
    // further member follows, for example no rest_value after "va".
    std::string trigger_or_output;
  } cases[] = {
      {axis_rule(0.1f), R"("trigger":{"type":"axis_crosses_above","threshold":0.1})"},
      {axis_rule(2.0f), R"("threshold":2.0})"},
      {axis_rule(0.0000001f), R"("threshold":1e-7})"},
      {axis_rule(std::nanf("")), R"("threshold":null})"},
      {combo_rule(0.0f), R"("output":{"type":"virtual_axis","virtual_input_id":"va"}})"},
      {combo_rule(-0.0f), R"("output":{"type":"virtual_axis","virtual_input_id":"va"}})"},
      {combo_rule(0.25f), R"("virtual_input_id":"va","rest_value":0.25})"},
  };
  for (const auto& c : cases) {
    Profile p = named("Cab");
    p.input_rules = {c.rule};
    const std::string text = profile_to_json_text(p);
    EXPECT_NE(text.find(c.trigger_or_output), std::string::npos) << text;
  }
  // Checks the head of a rule separately: enabled is written although it is true by default, and a
  // source kind is flattened into the device object, so Button{1} becomes "button":1.
  Profile p = named("Cab");
  p.input_rules = {combo_rule(0.0f)};
  EXPECT_NE(profile_to_json_text(p).find(
                R"("input_rules":[{"id":"c","name":"C","enabled":true,"kind":"modifier_combo",)"
                R"("modifier":{"device":"rd","button":1},"target":{"device":"rd","axis":2},)"),
            std::string::npos);
}

// The text writer keeps its own member order (id, name, type, endpoint, keys, key). An alias in
// its full form writes is_optional even when it is false, so "b" is not an empty object.
TEST(ProfileJsonText, AliasesAndControlsKeepTheirMemberOrder) {
  Profile p = named("Cab");
  p.aliases = {{"a", alias_value::Full{std::nullopt, std::nullopt, true, "F"}},
               {"b", alias_value::Full{}},
               {"c", std::string("C/D")}};
  p.controls = {{"t", "T", ProfileControlType::Axis, "E", AxisKeys{"I", "D"}, "K"}};
  const std::string text = profile_to_json_text(p);
  EXPECT_NE(
      text.find(
          R"("aliases":{"a":{"is_optional":true,"fallback":"F"},"b":{"is_optional":false},"c":"C/D"})"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          R"("controls":[{"id":"t","name":"T","type":"axis","endpoint":"E","keys":{"increase":"I","decrease":"D"},"key":"K"}])"),
      std::string::npos)
      << text;
  // The same controls as a JSON value come out alphabetically, because nlohmann::json sorts object
  // keys. Text and value therefore cannot be compared as strings.
  EXPECT_EQ(
      codec::to_json_value(p.controls).dump(),
      R"([{"endpoint":"E","id":"t","key":"K","keys":{"decrease":"D","increase":"I"},"name":"T","type":"axis"}])");
}

TEST(ProfileJsonText, EscapesControlCharactersOnly) {
  const std::string text = profile_to_json_text(named("a\tb\x1f\xc3\xa9\"\\"));
  EXPECT_NE(text.find(R"("name":"a\tb\u001f)"
                      "\xc3\xa9"
                      R"(\"\\")"),
            std::string::npos)
      << text;
}

// Floats here must be finite: NaN would be written as null and would not compare equal to itself.
// The blueprint mixes value kinds, including a nested null that has to survive.
TEST(ProfileJsonText, ReadsBackWhatItWrites) {
  Profile p = named("Cab");
  p.description = "d";
  p.aliases = {{"a", alias_value::Full{"E", "A", true, "F"}}};
  p.mapping_blueprint = nlohmann::json::parse(R"({"k": [1, -2, 2.5, "x", null, {"z": true}]})");
  p.input_rules = {axis_rule(0.5f), combo_rule(-0.5f)};
  p.virtual_inputs = {{"vb", "V", VirtualInputType::Button}, {"va", "A", VirtualInputType::Axis}};
  for (auto layout : {codec::JsonLayout::Compact, codec::JsonLayout::Indented}) {
    auto back = profile_from_json_text(profile_to_json_text(p, layout));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, p);
  }
}

// Unset endpoint and keys vanish instead of becoming null. Members are in alphabetical order here
// because the value is dumped by nlohmann::json.
TEST(ProfileJsonValue, LeavesOutUnsetMembersAndNeverWritesNull) {
  Profile p = named("Cab");
  p.controls = {{"horn", "Horn", ProfileControlType::Button, {}, {}, "H"}};
  p.aliases = {{"x", alias_value::Full{}}};
  const nlohmann::json v = profile_to_json_value(p);
  EXPECT_EQ(
      v.dump(),
      R"({"aliases":{"x":{"is_optional":false}},"bindings":[],)"
      R"("controls":[{"id":"horn","key":"H","name":"Horn","type":"button"}],)"
      R"("exposed_controls":[],"feature_flags":{"single_release_brake":false},)"
      R"("match":{"object_class_contains":[],"object_class_exact":[],"object_class_regex":[]},)"
      R"("name":"Cab","schema_version":4})");
}

TEST(ProfileJsonValue, SinglePrecisionNumbersArriveAsTheirShortestDecimal) {
  Profile p = named("Cab");
  Binding b;
  b.source = {"rd", source_kind::Axis{0}};
  b.target = "t";
  b.deadzone_center = 0.01f;
  b.sensitivity = std::nanf("");
  b.curve = curve_def::Lut{{0.1f, std::numeric_limits<float>::infinity()}};
  p.bindings = {b};
  const nlohmann::json v = profile_to_json_value(p)["bindings"][0];
  EXPECT_EQ(v.at("deadzone_center").get<double>(), 0.01);
  EXPECT_TRUE(v.at("sensitivity").is_null());
  EXPECT_EQ(v.at("curve").at("samples").dump(), "[0.1,null]");
}

}  // namespace
}  // namespace profiles
