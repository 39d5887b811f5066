/*
 * Checks input rules from the outer record down to their sources, triggers, sequence steps and
 * outputs. A rule has header fields read directly and a definition chosen by trying the standard
 * form and then the modifier combination. The inner parts are also read alone through held_yaml,
 * where scalars already have a type: 12345 is an integer there and not text. This explains why the
 * same mistake can give a precise message for a part and a general one for the whole rule. The
 * final test looks for numbers that are not finite.
 */
#include "profiles/input_rule.hpp"

#include <gtest/gtest.h>

#include "profiles/names.hpp"
#include "profiles/tests/support.hpp"

namespace profiles {
namespace {

using profiles_test::held_yaml;
using profiles_test::json_value;
using profiles_test::message_of;
using profiles_test::yaml;
namespace tr = input_rule_trigger;
namespace st = input_rule_sequence_step;
namespace out = input_rule_output;
namespace co = modifier_combo_output;
namespace def = input_rule_definition;

// Stands for a failure anywhere in the source, trigger or output of a rule. To see the precise
// cause, read the part on its own, as the later suites do.
constexpr const char* kNoDefinition =
    "data did not match any variant of untagged enum InputRuleDefinition";

// The smallest complete standard definition. Each line ends in a newline because tests append
// header keys, such as cooldown_ms, after it.
constexpr const char* kStandard =
    "source: {device: rd, button: 3}\n"
    "trigger: {type: button_pressed}\n"
    "output: {type: tap_virtual_button, virtual_input_id: horn}\n";
// `kind: modifier_combo` has to stay at the start: one case overwrites 14 characters from offset
// 6, which is exactly `modifier_combo` after `kind: `, to get an unknown kind. Text put before it
// would make that case damage something else.
constexpr const char* kCombo =
    "kind: modifier_combo\n"
    "modifier: {device: rd, button: 10}\n"
    "target: {device: rd, axis: 2}\n"
    "output: {type: virtual_axis, virtual_input_id: alt}\n";

// Adds the two required header fields. Cases about a missing `id` or `name` therefore pass their
// text without this helper.
std::string rule(const std::string& body) { return "id: r\nname: R\n" + body; }

// Shared by the four tables below. `expected` is either "ok" or the full error text.
struct RuleCase {
  std::string name;
  std::string yaml;
  std::string expected;
};
// The name becomes part of the test's name, so gtest needs it to be unique within a table and made
// of letters, digits and underscores.
std::string case_name(const testing::TestParamInfo<RuleCase>& info) { return info.param.name; }

// ---- The rule record -------------------------------------------------------------------------

class RuleReading : public testing::TestWithParam<RuleCase> {};
// Reads the whole rule, so a fault in the definition shows up as the general message, while header
// faults keep their own text.
TEST_P(RuleReading, Message) {
  EXPECT_EQ(message_of(yaml<InputRule>(GetParam().yaml)), GetParam().expected);
}
// Header faults are reported ahead of the definition: a rule with no name, a hat without direction
// and a trigger of 5 is reported as `missing field name`. A device of 12345 without quotes is an
// integer inside the definition and makes both forms fail. A local tag such as `!x` stops the read
// with its own message, even on the unknown key `note`, so it is not hidden behind the general
// one. A second cooldown_ms is a duplicate even when the first is null.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleReading,
    testing::Values(
        RuleCase{"standard", rule(kStandard), "ok"}, RuleCase{"combo", rule(kCombo), "ok"},
        RuleCase{"neither_id_nor_name", kStandard, "missing field `id`"},
        RuleCase{"name_before_broken_definition",
                 "id: r\nsource: {device: rd, hat: 1}\ntrigger: 5\n", "missing field `name`"},
        RuleCase{"name_twice", rule(std::string("name: S\n") + kStandard),
                 "duplicate field `name`"},
        RuleCase{"cooldown_largest", rule(std::string(kStandard) + "cooldown_ms: 4294967295"),
                 "ok"},
        RuleCase{"cooldown_too_large", rule(std::string(kStandard) + "cooldown_ms: 4294967296"),
                 "invalid value: integer `4294967296`, expected u32"},
        RuleCase{"cooldown_fraction", rule(std::string(kStandard) + "cooldown_ms: 2.5"),
                 "invalid type: floating point `2.5`, expected u32"},
        RuleCase{"cooldown_negative", rule(std::string(kStandard) + "cooldown_ms: -1"),
                 "invalid type: integer `-1`, expected u32"},
        RuleCase{"cooldown_twice", rule(std::string(kStandard) + "cooldown_ms: ~\ncooldown_ms: 5"),
                 "duplicate field `cooldown_ms`"},
        RuleCase{"enabled_null", rule(std::string(kStandard) + "enabled: ~"),
                 "invalid type: unit value, expected a boolean"},
        RuleCase{"enabled_yes", rule(std::string(kStandard) + "enabled: yes"),
                 "invalid type: string \"yes\", expected a boolean"},
        RuleCase{"only_header", rule(""), kNoDefinition},
        RuleCase{"combo_without_target",
                 rule("kind: modifier_combo\nmodifier: {device: rd, button: 10}\n"
                      "output: {type: virtual_axis, virtual_input_id: alt}\n"),
                 kNoDefinition},
        RuleCase{"hat_without_direction",
                 rule("source: {device: rd, hat: 1}\ntrigger: {type: sequence, steps: []}\n"
                      "output: {type: tap_virtual_button, virtual_input_id: horn}\n"),
                 kNoDefinition},
        RuleCase{"unquoted_numeric_device",
                 rule("source: {device: 12345, button: 3}\ntrigger: {type: button_pressed}\n"
                      "output: {type: tap_virtual_button, virtual_input_id: horn}\n"),
                 kNoDefinition},
        RuleCase{"combo_kind_other", rule(std::string(kCombo).replace(6, 14, "chord")),
                 kNoDefinition},
        RuleCase{"local_tag_in_output",
                 rule("source: {device: rd, button: 3}\ntrigger: {type: button_pressed}\n"
                      "output: !tap {type: tap_virtual_button, virtual_input_id: horn}\n"),
                 "untagged and internally tagged enums do not support enum input"},
        RuleCase{"local_tag_on_unknown_key", rule(std::string(kStandard) + "note: !x y"),
                 "untagged and internally tagged enums do not support enum input"},
        RuleCase{"text_element", "horn",
                 "invalid type: string \"horn\", expected struct InputRule"},
        RuleCase{"sequence_element", "[a]", "invalid type: sequence, expected struct InputRule"}),
    case_name);

TEST(InputRule, HeaderDefaultsAndYamlTexts) {
  // Header texts are taken from the YAML scalar as written, so 42 becomes "42" and an empty
  // `name:` becomes empty text. The same bare number as a device would be refused. `cooldownMs` is
  // not the known spelling and is skipped like `comment`, which leaves cooldown_ms unset.
  auto r = yaml<InputRule>(std::string("id: 42\nname:\n") + kStandard +
                           "comment: [anything]\ncooldownMs: 5\n");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "42");
  EXPECT_EQ(r->name, "");
  EXPECT_TRUE(r->enabled);
  EXPECT_FALSE(r->cooldown_ms);
  const auto& s = std::get<def::Standard>(r->definition);
  EXPECT_EQ(s.source, (InputRuleSource{"rd", source_kind::Button{3}}));
  EXPECT_EQ(s.trigger, InputRuleTrigger(tr::ButtonPressed{}));
  EXPECT_EQ(s.output, InputRuleOutput(out::TapVirtualButton{"horn", std::nullopt}));
}

TEST(InputRule, FirstCompleteDefinitionWins) {
  // Complete standard keys beside complete combination keys: standard.
  auto both = yaml<InputRule>(rule(std::string(kStandard) +
                                   "kind: modifier_combo\nmodifier: {device: rd, button: 10}\n"
                                   "target: {device: rd, axis: 2}\n"));
  ASSERT_TRUE(both);
  EXPECT_TRUE(std::holds_alternative<def::Standard>(both->definition));
  // A combination output fails the standard form, so the combination is read.
  auto combo = yaml<InputRule>(rule(std::string(kCombo) + "source: {device: rd, button: 3}\n"
                                                          "trigger: {type: button_pressed}\n"));
  ASSERT_TRUE(combo);
  // std::get throws if another form was chosen, which also fails the test.
  const auto& c = std::get<def::ModifierCombo>(combo->definition);
  EXPECT_EQ(c.target, (InputRuleSource{"rd", source_kind::Axis{2}}));
  // The rest value was not given and is filled in as 0.
  EXPECT_EQ(c.output, ModifierComboOutput(co::VirtualAxis{"alt", 0.0f}));
}

TEST(InputRule, JsonValueRoad) {
  // Holds the members without the outer braces, so that a case can add one more member before
  // closing the object.
  constexpr const char* kBody =
      R"("id":"r","name":"R","source":{"device":"rd","button":3},)"
      R"("trigger":{"type":"button_pressed"},"output":{"type":"hold_virtual_button",)"
      R"("virtual_input_id":"h"})";
  EXPECT_EQ(message_of(json_value<InputRule>(std::string("{") + kBody + R"(,"enabled":null})")),
            "invalid type: null, expected a boolean");
  // From a JSON value, -1 is an integer of the right kind but out of range, hence an invalid
  // value. The YAML header reports the same number as an invalid type.
  EXPECT_EQ(message_of(json_value<InputRule>(std::string("{") + kBody + R"(,"cooldown_ms":-1})")),
            "invalid value: integer `-1`, expected u32");
  // A float is refused for a u32 even when it is a whole number such as 250.0.
  EXPECT_EQ(
      message_of(json_value<InputRule>(std::string("{") + kBody + R"(,"cooldown_ms":250.0})")),
      "invalid type: floating point `250.0`, expected u32");
  // cooldown_ms is met first in name order.
  EXPECT_EQ(message_of(json_value<InputRule>(std::string("{") + kBody +
                                             R"(,"cooldown_ms":"x","enabled":null})")),
            "invalid type: string \"x\", expected u32");
  // `id` is written last but comes before `name` in name order. A number is not turned into text
  // here, unlike `id: 42` in a YAML header.
  EXPECT_EQ(message_of(json_value<InputRule>(R"({"name":"R","id":7})")),
            "invalid type: integer `7`, expected a string");
  EXPECT_EQ(message_of(json_value<std::vector<InputRule>>("null")),
            "invalid type: null, expected a sequence");
}

// ---- Sources ---------------------------------------------------------------------------------

TEST(InputRuleSource, Forms) {
  // Holds the inputs that must succeed, each with the kind it must give; the refusals follow in a
  // plain list because they share one message.
  struct Ok {
    const char* yaml;
    InputRuleSourceKind kind;
  };
  // Axis is tried before button, and button before hat: hat 1 with NE beside button 4 gives the
  // button. A direction may be a name, a number such as 1 for NE, or a one-key map. An integer key
  // stands for a kind by its position, so `0: 5` is axis 5.
  for (const Ok& c : {
           Ok{"{device: d, button: 0}", source_kind::Button{0}},
           Ok{"{device: d, axis: 1, button: 2}", source_kind::Axis{1}},
           Ok{"{device: d, hat: 0, direction: Center}",
              input_rule_source_kind::Hat{0, HatDirection::Center}},
           Ok{"{device: d, hat: 1, direction: NE, button: 4}", source_kind::Button{4}},
           Ok{"{device: d, hat: 2, direction: 1}",
              input_rule_source_kind::Hat{2, HatDirection::NE}},
           Ok{"{device: d, hat: 2, direction: {S: ~}}",
              input_rule_source_kind::Hat{2, HatDirection::S}},
           Ok{"{device: d, 0: 5}", source_kind::Axis{5}},
       }) {
    auto s = held_yaml<InputRuleSource>(c.yaml);
    ASSERT_TRUE(s) << c.yaml << ": " << s.error().to_string();
    EXPECT_EQ(s->source_kind, c.kind) << c.yaml;
  }
  // These inputs have a good device but no kind that fits. Direction 9 lies past the last one,
  // Center, which is 8, and `center` fails because names are matched by case.
  const std::string kNoKind = "data did not match any variant of untagged enum InputRuleSourceKind";
  for (const char* bad : {"{device: d}", "{device: d, axis: 65536}", "{device: d, axis: -1}",
                          "{device: d, axis: 2.0}", "{device: d, axis: '2'}",
                          "{device: d, hat: 0, direction: center}", "{device: d, hat: 0}",
                          "{device: d, hat: 0, direction: 9}"}) {
    EXPECT_EQ(message_of(held_yaml<InputRuleSource>(bad)), kNoKind) << bad;
  }
  // From here on the fault is in the device, in a key or in the outer shape. Such faults are
  // reported as they are, since they do not depend on which kind is tried.
  EXPECT_EQ(message_of(held_yaml<InputRuleSource>("{button: 1}")), "missing field `device`");
  EXPECT_EQ(message_of(held_yaml<InputRuleSource>("{device: a, device: b, button: 1}")),
            "duplicate field `device`");
  // The pair shows the effect of quotes: 12345 is an integer and fails, '12345' is text and
  // passes.
  EXPECT_EQ(message_of(held_yaml<InputRuleSource>("{device: 12345, button: 1}")),
            "invalid type: integer `12345`, expected a string");
  EXPECT_EQ(message_of(held_yaml<InputRuleSource>("{device: '12345', button: 1}")), "ok");
  // Keys have to be text or integers; a boolean key is refused even though `device` is present.
  EXPECT_EQ(message_of(held_yaml<InputRuleSource>("{device: d, true: 1}")),
            "invalid type: boolean `true`, expected field identifier");
  EXPECT_EQ(message_of(held_yaml<InputRuleSource>("~")),
            "invalid type: unit value, expected struct InputRuleSource");
}

// ---- Triggers and steps ------------------------------------------------------------------------

class TriggerReading : public testing::TestWithParam<RuleCase> {};
// Reads a trigger alone, so the messages name the precise field. Through the whole rule many of
// these would end as the general definition error.
TEST_P(TriggerReading, Message) {
  // A tag can be a name or a position in the list of variants. `type: 3` is button_held, the
  // fourth of eight names, so 8 is the first position past the end. A negative tag is not a
  // position at all and gets a different message, `expected variant identifier`.
  EXPECT_EQ(message_of(held_yaml<InputRuleTrigger>(GetParam().yaml)), GetParam().expected);
}
// In list form the first item is the tag, and the reported length counts what follows it.
// `[axis_in_range, -0.2]` has length 1 and fails, while adding 0.2 is enough, as the other two of
// the four fields are optional. Too many items fail as well: `[button_held, 250, 1]` has length 2
// for one field. Null is fine for release_point and timeout_ms but not for a step's min_ms, which
// has a default yet is no optional. Steps have their own tags, so a trigger name such as
// axis_crosses_above is unknown there.
INSTANTIATE_TEST_SUITE_P(
    Cases, TriggerReading,
    testing::Values(
        RuleCase{"held_without_min", "{type: button_held}", "missing field `min_ms`"},
        RuleCase{"held_zero", "{type: button_held, min_ms: 0}", "ok"},
        RuleCase{"held_float", "{type: button_held, min_ms: 500.0}",
                 "invalid type: floating point `500.0`, expected u32"},
        RuleCase{"held_negative", "{type: button_held, min_ms: -1}",
                 "invalid value: integer `-1`, expected u32"},
        RuleCase{"held_largest", "{type: button_held, min_ms: 4294967295}", "ok"},
        RuleCase{"held_too_large", "{type: button_held, min_ms: 4294967296}",
                 "invalid value: integer `4294967296`, expected u32"},
        RuleCase{"threshold_null", "{type: axis_crosses_above, threshold: ~}",
                 "invalid type: unit value, expected f32"},
        RuleCase{"threshold_text", "{type: axis_crosses_above, threshold: '0.5'}",
                 "invalid type: string \"0.5\", expected f32"},
        RuleCase{"release_null", "{type: axis_crosses_above, threshold: 1, release_point: ~}",
                 "ok"},
        RuleCase{"type_last", "{threshold: 0.5, type: axis_crosses_below}", "ok"},
        RuleCase{"threshold_twice", "{type: axis_crosses_below, threshold: 0.1, threshold: 0.2}",
                 "duplicate field `threshold`"},
        RuleCase{"type_twice", "{type: button_pressed, type: button_pressed}",
                 "duplicate field `type`"},
        RuleCase{"unknown_tag", "{type: Button_Pressed}",
                 "unknown variant `Button_Pressed`, expected one of `button_pressed`, "
                 "`button_released`, `button_changed`, `button_held`, `axis_crosses_above`, "
                 "`axis_crosses_below`, `axis_in_range`, `sequence`"},
        RuleCase{"index_tag", "{type: 3, min_ms: 200}", "ok"},
        RuleCase{"index_past_end", "{type: 8}",
                 "invalid value: integer `8`, expected variant index 0 <= i < 8"},
        RuleCase{"tag_negative", "{type: -1}",
                 "invalid type: integer `-1`, expected variant identifier"},
        RuleCase{"empty_map", "{}", "missing field `type`"},
        RuleCase{"empty_list", "[]", "missing field `type`"},
        RuleCase{"bare_text", "axis_in_range",
                 "invalid type: string \"axis_in_range\", expected internally tagged enum "
                 "InputRuleTrigger"},
        RuleCase{"list_held", "[button_held, 250]", "ok"},
        RuleCase{"list_range_without_release", "[axis_in_range, -0.2, 0.2]", "ok"},
        RuleCase{"list_range_short", "[axis_in_range, -0.2]",
                 "invalid length 1, expected struct variant InputRuleTrigger::AxisInRange with 4 "
                 "elements"},
        RuleCase{"list_unit_with_field", "[button_pressed, 1]",
                 "invalid length 1, expected 0 elements in sequence"},
        RuleCase{"list_too_long", "[button_held, 250, 1]",
                 "invalid length 2, expected 1 element in sequence"},
        RuleCase{"range_without_max", "{type: axis_in_range, min: 0.2}", "missing field `max`"},
        RuleCase{"range_without_both", "{type: axis_in_range}", "missing field `min`"},
        RuleCase{"unit_skips_anything", "{type: button_pressed, note: x, 5: [1]}", "ok"},
        RuleCase{"bad_key_kind", "{type: button_held, min_ms: 1, 1.5: x}",
                 "invalid type: floating point `1.5`, expected field identifier"},
        RuleCase{"sequence_without_steps", "{type: sequence}", "missing field `steps`"},
        RuleCase{"sequence_null_steps", "{type: sequence, steps: ~}",
                 "invalid type: unit value, expected a sequence"},
        RuleCase{"sequence_list_empty", "[sequence]",
                 "invalid length 0, expected struct variant InputRuleTrigger::Sequence with 2 "
                 "elements"},
        RuleCase{"sequence_list_long", "[sequence, [], 1, 2]",
                 "invalid length 3, expected 2 elements in sequence"},
        RuleCase{"timeout_null", "{type: sequence, steps: [], timeout_ms: ~}", "ok"},
        RuleCase{"step_bare_text", "{type: sequence, steps: [button_pressed]}",
                 "invalid type: string \"button_pressed\", expected internally tagged enum "
                 "InputRuleSequenceStep"},
        RuleCase{"step_trigger_tag", "{type: sequence, steps: [{type: axis_crosses_above}]}",
                 "unknown variant `axis_crosses_above`, expected one of `button_pressed`, "
                 "`button_released`, `axis_above`, `axis_below`"},
        RuleCase{"step_index_past_end", "{type: sequence, steps: [{type: 4}]}",
                 "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        RuleCase{"step_tag_negative", "{type: sequence, steps: [{type: -1}]}",
                 "invalid type: integer `-1`, expected variant identifier"},
        RuleCase{
            "step_type_twice",
            "{type: sequence, steps: [{type: button_pressed, type: button_pressed, button: 1}]}",
            "duplicate field `type`"},
        RuleCase{
            "step_axis_short", "{type: sequence, steps: [[axis_below, 1]]}",
            "invalid length 1, expected struct variant InputRuleSequenceStep::AxisBelow with 3 "
            "elements"},
        RuleCase{"step_button_long", "{type: sequence, steps: [[button_pressed, 1, 2]]}",
                 "invalid length 2, expected 1 element in sequence"},
        RuleCase{"step_button_largest", "{type: sequence, steps: [{type: 0, button: 65535}]}",
                 "ok"},
        RuleCase{"step_button_too_large", "{type: sequence, steps: [{type: 0, button: 65536}]}",
                 "invalid value: integer `65536`, expected u16"},
        RuleCase{"step_button_float", "{type: sequence, steps: [{type: 0, button: 3.0}]}",
                 "invalid type: floating point `3.0`, expected u16"},
        RuleCase{"step_button_text", "{type: sequence, steps: [{type: 0, button: '3'}]}",
                 "invalid type: string \"3\", expected u16"},
        RuleCase{
            "step_min_null",
            "{type: sequence, steps: [{type: axis_above, axis: 1, threshold: 0.5, min_ms: ~}]}",
            "invalid type: unit value, expected u32"},
        RuleCase{"step_axis_missing_threshold",
                 "{type: sequence, steps: [{type: axis_above, axis: 1}]}",
                 "missing field `threshold`"}),
    case_name);

TEST(InputRuleTrigger, ReadValues) {
  // Mixes the ways to write a step. `type: 2` is the third step name, axis_above, and its
  // threshold of 1 is an integer read as 1.0. The list `[axis_below, 1, -0.5]` stops before
  // min_ms, which becomes 0. The unknown `note` is skipped.
  auto seq = held_yaml<InputRuleTrigger>(
      "{type: sequence, steps: [{type: 2, axis: 2, threshold: 1, note: x}, "
      "[axis_below, 1, -0.5], {type: button_released, button: 4}], timeout_ms: 0}");
  ASSERT_TRUE(seq) << seq.error().to_string();
  const auto& s = std::get<tr::Sequence>(*seq);
  // The size is asserted first because the lines after it index into the steps.
  ASSERT_EQ(s.steps.size(), 3u);
  EXPECT_EQ(s.steps[0], InputRuleSequenceStep(st::AxisAbove{2, 1.0f, 0}));
  EXPECT_EQ(s.steps[1], InputRuleSequenceStep(st::AxisBelow{1, -0.5f, 0}));
  EXPECT_EQ(s.steps[2], InputRuleSequenceStep(st::ButtonReleased{4}));
  // A timeout of 0 is kept as a given value and not treated as absent.
  EXPECT_EQ(s.timeout_ms, 0u);

  // Position 3 and the name button_held lead to the same trigger.
  auto held = held_yaml<InputRuleTrigger>("{type: 3, min_ms: 200}");
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, InputRuleTrigger(tr::ButtonHeld{200}));
  auto range = held_yaml<InputRuleTrigger>("[axis_in_range, -0.2, 0.2]");
  ASSERT_TRUE(range);
  // The two fields left off the end of the list stay unset instead of becoming 0.
  EXPECT_EQ(*range, InputRuleTrigger(tr::AxisInRange{-0.2f, 0.2f, std::nullopt, std::nullopt}));

  // Unknown keys are not written back.
  auto above = held_yaml<InputRuleTrigger>("{type: axis_crosses_above, note: 1, threshold: 0.6}");
  ASSERT_TRUE(above);
  // The tag is written first and unset optional fields are left out. The text shows 0.6 as it was
  // given, whereas a value tree would show the widened double.
  EXPECT_EQ(codec::to_json_text(*above), R"({"type":"axis_crosses_above","threshold":0.6})");
}

// ---- Outputs ---------------------------------------------------------------------------------

class OutputReading : public testing::TestWithParam<RuleCase> {};
// Covers the standard outputs; a combination's outputs are a separate type with a separate table
// below.
TEST_P(OutputReading, Message) {
  EXPECT_EQ(message_of(held_yaml<InputRuleOutput>(GetParam().yaml)), GetParam().expected);
}
// The id must be text here, so 7 fails and '7' passes. hold_ms accepts 0 to 4294967295 as a whole
// number; -1 and 4294967296 are invalid values, and 250.0 is an invalid type. A repeated hold_ms
// is refused even though the first one is null. The list `[hold_virtual_button, a, b]` is too
// long, as that output has one field, while a tap has two.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputReading,
    testing::Values(
        RuleCase{"index_tag", "{type: 1, virtual_input_id: h}", "ok"},
        RuleCase{"index_past_end", "{type: 4, virtual_input_id: h}",
                 "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        RuleCase{"unknown_tag", "{type: Tap_Virtual_Button}",
                 "unknown variant `Tap_Virtual_Button`, expected one of `tap_virtual_button`, "
                 "`hold_virtual_button`, `release_virtual_button`, `toggle_virtual_button`"},
        RuleCase{"list", "[toggle_virtual_button, cab_light]", "ok"},
        RuleCase{
            "list_short", "[tap_virtual_button]",
            "invalid length 0, expected struct variant InputRuleOutput::TapVirtualButton with 2 "
            "elements"},
        RuleCase{"list_long", "[hold_virtual_button, a, b]",
                 "invalid length 2, expected 1 element in sequence"},
        RuleCase{"hold_ms_largest",
                 "{type: tap_virtual_button, virtual_input_id: h, hold_ms: 4294967295}", "ok"},
        RuleCase{"hold_ms_too_large",
                 "{type: tap_virtual_button, virtual_input_id: h, hold_ms: 4294967296}",
                 "invalid value: integer `4294967296`, expected u32"},
        RuleCase{"hold_ms_negative", "{type: tap_virtual_button, virtual_input_id: h, hold_ms: -1}",
                 "invalid value: integer `-1`, expected u32"},
        RuleCase{"hold_ms_float", "{type: tap_virtual_button, virtual_input_id: h, hold_ms: 250.0}",
                 "invalid type: floating point `250.0`, expected u32"},
        RuleCase{"hold_ms_twice",
                 "{type: tap_virtual_button, virtual_input_id: h, hold_ms: ~, hold_ms: 5}",
                 "duplicate field `hold_ms`"},
        RuleCase{"id_number", "{type: hold_virtual_button, virtual_input_id: 7}",
                 "invalid type: integer `7`, expected a string"},
        RuleCase{"id_quoted", "{type: hold_virtual_button, virtual_input_id: '7'}", "ok"},
        RuleCase{"no_id", "{type: hold_virtual_button}", "missing field `virtual_input_id`"},
        RuleCase{"type_twice", "{type: 0, type: 0, virtual_input_id: h}", "duplicate field `type`"},
        RuleCase{"boolean", "true",
                 "invalid type: boolean `true`, expected internally tagged enum InputRuleOutput"}),
    case_name);

TEST(InputRuleOutput, ReadValues) {
  // Integer keys count the fields of the chosen output: 0 is virtual_input_id and 1 is hold_ms. A
  // tap has just these two, so key 2 is unknown and skipped.
  auto tap = held_yaml<InputRuleOutput>("{type: tap_virtual_button, 0: horn, 1: 300, 2: x}");
  ASSERT_TRUE(tap) << tap.error().to_string();
  EXPECT_EQ(*tap, InputRuleOutput(out::TapVirtualButton{"horn", 300u}));
  // hold_ms belongs to the tap output. On a hold output it is an unknown key, so it is dropped and
  // does not come back when the output is written.
  auto hold = held_yaml<InputRuleOutput>(
      "{type: hold_virtual_button, virtual_input_id: h, hold_ms: 5, note: short blast}");
  ASSERT_TRUE(hold);
  EXPECT_EQ(codec::to_json_text(*hold), R"({"type":"hold_virtual_button","virtual_input_id":"h"})");
  // A null hold_ms is the same as none and leaves no key in the text. Position 0 is written back
  // as the name.
  auto no_hold = held_yaml<InputRuleOutput>("{type: 0, virtual_input_id: h, hold_ms: ~}");
  ASSERT_TRUE(no_hold);
  EXPECT_EQ(codec::to_json_text(*no_hold),
            R"({"type":"tap_virtual_button","virtual_input_id":"h"})");
  // The position follows the order of names in the unknown-variant message, where
  // release_virtual_button is third and so has index 2.
  EXPECT_EQ(*variant_from_name<InputRuleOutput>("release_virtual_button"), 2u);
}

// ---- Modifier combinations -------------------------------------------------------------------

class ComboOutputReading : public testing::TestWithParam<RuleCase> {};
// Reads a combination's output alone, for the same precise messages as the tables above.
TEST_P(ComboOutputReading, Message) {
  EXPECT_EQ(message_of(held_yaml<ModifierComboOutput>(GetParam().yaml)), GetParam().expected);
}
// With two output types, the positions are 0 and 1, and 2 is past the end. `mode` may be left out
// but not null; it can be a name or a one-key map, whose key may be a position, so `{2: ~}` is
// read as the third mode. Lists count what follows the tag: virtual_button has three fields and
// virtual_axis two, so `[virtual_axis, a, 0.5, 1]` is one too long.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComboOutputReading,
    testing::Values(
        RuleCase{"unknown_tag", "{type: button, virtual_input_id: h}",
                 "unknown variant `button`, expected `virtual_button` or `virtual_axis`"},
        RuleCase{"index_past_end", "{type: 2, virtual_input_id: h}",
                 "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        RuleCase{"mode_other", "{type: virtual_button, virtual_input_id: h, mode: press}",
                 "unknown variant `press`, expected one of `tap`, `hold`, `toggle`"},
        RuleCase{"mode_null", "{type: virtual_button, virtual_input_id: h, mode: ~}",
                 "invalid type: unit value, expected string or map"},
        RuleCase{"mode_map", "{type: virtual_button, virtual_input_id: h, mode: {2: ~}}", "ok"},
        RuleCase{"hold_ms_too_large",
                 "{type: virtual_button, virtual_input_id: h, hold_ms: 4294967296}",
                 "invalid value: integer `4294967296`, expected u32"},
        RuleCase{"rest_text", "{type: virtual_axis, virtual_input_id: a, rest_value: x}",
                 "invalid type: string \"x\", expected f32"},
        RuleCase{"text", "x",
                 "invalid type: string \"x\", expected internally tagged enum ModifierComboOutput"},
        RuleCase{
            "list_short", "[virtual_button]",
            "invalid length 0, expected struct variant ModifierComboOutput::VirtualButton with "
            "3 elements"},
        RuleCase{
            "list_axis_short", "[virtual_axis]",
            "invalid length 0, expected struct variant ModifierComboOutput::VirtualAxis with 2 "
            "elements"},
        RuleCase{"list_long", "[virtual_axis, a, 0.5, 1]",
                 "invalid length 3, expected 2 elements in sequence"},
        RuleCase{"type_missing", "{virtual_input_id: h}", "missing field `type`"}),
    case_name);

TEST(ModifierCombo, DefaultsAndWrittenForm) {
  // The tag comes last here, so the fields before it must be kept until the type is known.
  // rest_value belongs to the axis output and is then ignored.
  auto button = held_yaml<ModifierComboOutput>(
      "{virtual_input_id: h, hold_ms: ~, rest_value: 3, type: virtual_button}");
  ASSERT_TRUE(button);
  EXPECT_EQ(*button, ModifierComboOutput(co::VirtualButton{"h", ModifierComboMode::Hold, {}}));
  // The mode is written even at its default, hold, while the unset hold_ms is left out.
  EXPECT_EQ(codec::to_json_text(*button),
            R"({"type":"virtual_button","virtual_input_id":"h","mode":"hold"})");

  // The reverse case: `mode` means nothing to an axis output, so it is skipped even with a valid
  // name.
  auto axis =
      held_yaml<ModifierComboOutput>("{type: virtual_axis, virtual_input_id: a, mode: tap}");
  ASSERT_TRUE(axis);
  EXPECT_EQ(codec::to_json_text(*axis), R"({"type":"virtual_axis","virtual_input_id":"a"})");
  // A rest value of zero is the default and is left out. Negative zero compares equal to zero, so
  // its sign is lost when the output is written and read again.
  for (float rest : {0.0f, -0.0f}) {
    EXPECT_EQ(codec::to_json_text(ModifierComboOutput(co::VirtualAxis{"a", rest})),
              R"({"type":"virtual_axis","virtual_input_id":"a"})");
  }
  // The integer 1 is accepted for a float field and becomes 1.0.
  auto one = held_yaml<ModifierComboOutput>("[virtual_axis, a, 1]");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, ModifierComboOutput(co::VirtualAxis{"a", 1.0f}));
  // In a list, `~` holds the place of hold_ms and leaves it unset, just as a null key does in a
  // map.
  auto list = held_yaml<ModifierComboOutput>("[virtual_button, b, tap, ~]");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, ModifierComboOutput(co::VirtualButton{"b", ModifierComboMode::Tap, {}}));
}

TEST(InputRule, NonFiniteNumbersAreFound) {
  // `.nan` is a valid YAML float, so the rule is read without an error and the check afterwards
  // has to find it.
  auto r =
      yaml<InputRule>(rule("source: {device: rd, axis: 1}\n"
                           "trigger: {type: sequence, steps: [{type: button_pressed, button: 1}, "
                           "{type: axis_above, axis: 1, threshold: .nan}]}\n"
                           "output: {type: tap_virtual_button, virtual_input_id: horn}\n"));
  ASSERT_TRUE(r) << r.error().to_string();
  // The message names the rule by its id and gives the path from the definition down. Steps count
  // from zero, so the second one is `steps[1]`.
  EXPECT_EQ(check_finite(*r),
            "input rule 'r' field `trigger.steps[1].threshold` is not a finite number: .nan");
  // Takes the combination path, where rest_value is the number to be checked.
  auto c = yaml<InputRule>(rule(
      "kind: modifier_combo\nmodifier: {device: rd, button: 1}\ntarget: {device: rd, axis: 2}\n"
      "output: {type: virtual_axis, virtual_input_id: a, rest_value: -.inf}\n"));
  ASSERT_TRUE(c);
  EXPECT_EQ(check_finite(*c),
            "input rule 'r' field `output.rest_value` is not a finite number: -.inf");
  // A rule without a bad number gives an empty optional, not empty text.
  auto fine = yaml<InputRule>(rule(kStandard));
  ASSERT_TRUE(fine);
  EXPECT_EQ(check_finite(*fine), std::nullopt);
}

}  // namespace
}  // namespace profiles
