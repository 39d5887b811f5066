/*
 * Pins which stored JSON values count as input rules and virtual inputs, and what the typed
 * readers make of them. The builders rule and combo give valid values of the two definition forms;
 * tests change one part and pass the result to read_input_rules, through failure for the error
 * text or read_one for the typed rule. A session keeps the raw JSON, so reading checks it without
 * rewriting it. The last test compares the JSON text of a whole session with
 * shape_of<GameSession>, which ties the reader and the described form together.
 */
#include "game_sessions/session_rules.hpp"

#include <gtest/gtest.h>

#include "game_sessions/files.hpp"

namespace game_sessions {
namespace {

using nlohmann::json;
namespace def = profiles::input_rule_definition;
namespace trig = profiles::input_rule_trigger;

// A bad trigger, source or output ends in this one text, because by then neither form of
// definition has matched. A case that expects it shows that a rule is refused, but not which part
// was the cause.
const std::string kNoDefinition =
    "data did not match any variant of untagged enum InputRuleDefinition";

// A standard rule around the given trigger, source and output.
json rule(json trigger, json source = json{{"device", "d"}, {"button", 1}},
          json output = json{{"type", "tap_virtual_button"}, {"virtual_input_id", "vb"}}) {
  return json{
      {"id", "r"}, {"name", "R"}, {"source", source}, {"trigger", trigger}, {"output", output}};
}

// Builds a rule of the combination form: a modifier and a target take the place of source and
// trigger, and `kind` tells the form apart.
json combo(json output, json kind = "modifier_combo",
           json modifier = json{{"device", "d"}, {"button", 1}}) {
  json r{{"id", "r"},
         {"name", "R"},
         {"modifier", modifier},
         {"target", json{{"device", "d"}, {"axis", 2}}},
         {"output", output}};
  // A null kind means that the key is left out, not that it is stored as null. This is how a test
  // asks for a combination without its tag.
  if (!kind.is_null()) r["kind"] = kind;
  return r;
}

// The text of the failure, or "" when the rule reads.
std::string failure(const json& value) {
  auto r = read_input_rules({value});
  return r ? "" : r.error();
}

// ASSERT macros need a function returning void, so a failure is recorded with EXPECT and a default
// rule is returned. The calling test then goes on with that default value.
profiles::InputRule read_one(const json& value) {
  auto r = read_input_rules({value});
  EXPECT_TRUE(r) << value.dump() << ": " << r.error();
  return r ? r->at(0) : profiles::InputRule{};
}

TEST(SessionRulesTest, RuleKeysDefaultsAndTypes) {
  const json base = rule(json{{"type", "button_pressed"}});
  profiles::InputRule r = read_one(base);
  EXPECT_TRUE(r.enabled);
  EXPECT_FALSE(r.cooldown_ms);

  // cooldown_ms is an unsigned 32-bit count: 4294967295 is the largest that fits, and one more is
  // refused. Null counts as not given. 100.0 is refused although it is whole, because it is stored
  // as a floating-point number.
  const std::vector<std::pair<json, bool>> cooldowns = {
      {4294967295u, true}, {nullptr, true}, {4294967296u, false}, {-1, false}, {100.0, false}};
  for (const auto& [value, reads] : cooldowns) {
    json v = base;
    v["cooldown_ms"] = value;
    EXPECT_EQ(failure(v).empty(), reads) << value;
  }
  json v = base;
  // The default of `enabled` applies only when the key is missing. An explicit null is an error
  // here, unlike for cooldown_ms.
  v["enabled"] = nullptr;
  EXPECT_NE(failure(v), "");
  v = base;
  v["id"] = 5;
  EXPECT_NE(failure(v).find("invalid type: integer `5`, expected a string"), std::string::npos)
      << failure(v);
  v = base;
  // With both keys gone the missing id is what gets reported, ahead of the general text about the
  // definition.
  v.erase("id");
  v.erase("trigger");
  EXPECT_EQ(failure(v), "missing field `id`");
  EXPECT_NE(failure("horn").find("struct InputRule"), std::string::npos) << failure("horn");
}

TEST(SessionRulesTest, StandardFormTriggersAndOutputs) {
  struct Case {
    json trigger;
    std::optional<profiles::InputRuleTrigger> read;  // nullopt: the rule fails
  };
  // A trigger is an object with a `type`, or an array holding the tag and then its fields in
  // order. An object may carry extra keys, but an array with an extra element fails. The type may
  // also be a position counted from zero: 3 is button_held, and 8 is past the end. Optional fields
  // such as release_point accept null, threshold does not. A range with min 0.5 above max -0.5
  // reads as given, neither swapped nor refused.
  const std::vector<Case> cases = {
      {json{{"type", "button_held"}}, std::nullopt},
      {json{{"type", "axis_crosses_above"}, {"threshold", 0.8}},
       trig::AxisCrossesAbove{0.8f, std::nullopt}},
      {json::array({"axis_in_range", -0.2, 0.2}), trig::AxisInRange{-0.2f, 0.2f, {}, {}}},
      {json::array({"button_held"}), std::nullopt},
      {json::array({"button_pressed", 1}), std::nullopt},
      {json{{"type", "button_pressed"}, {"min_ms", 5}}, trig::ButtonPressed{}},
      {json{{"min_ms", 500}, {"type", 3}}, trig::ButtonHeld{500}},
      {json{{"type", 8}}, std::nullopt},
      {"button_pressed", std::nullopt},
      {json{{"type", "axis_crosses_above"}, {"threshold", nullptr}}, std::nullopt},
      {json{{"type", "axis_crosses_above"}, {"threshold", 1}, {"release_point", nullptr}},
       trig::AxisCrossesAbove{1.0f, std::nullopt}},
      {json{{"type", "axis_in_range"}, {"min", 0.5}, {"max", -0.5}},
       trig::AxisInRange{0.5f, -0.5f, {}, {}}},
      {json{{"type", "sequence"}, {"steps", json::array()}}, trig::Sequence{}},
  };
  for (const auto& c : cases) {
    const json value = rule(c.trigger);
    if (!c.read) {
      EXPECT_EQ(failure(value), kNoDefinition) << c.trigger.dump();
      continue;
    }
    const auto r = read_one(value);
    const auto* standard = std::get_if<def::Standard>(&r.definition);
    // Ends the test here if the rule was read as the other form, since the next line uses the
    // pointer.
    ASSERT_TRUE(standard) << c.trigger.dump();
    EXPECT_EQ(standard->trigger, *c.read) << c.trigger.dump();
  }

  const json pressed{{"type", "button_pressed"}};
  // Position 0 stands for tap_virtual_button, while tag names must match in case. hold_ms follows
  // the rules of cooldown_ms: null is fine, but -1, 150.0 and 4294967296 are not. The tag
  // virtual_button belongs to combinations, so a standard rule refuses it.
  for (const auto& [output, reads] : std::vector<std::pair<json, bool>>{
           {json{{"type", 0}, {"virtual_input_id", "vb"}}, true},
           {json{{"type", "Tap_virtual_button"}, {"virtual_input_id", "vb"}}, false},
           {json{{"type", "tap_virtual_button"}, {"virtual_input_id", "vb"}, {"hold_ms", nullptr}},
            true},
           {json{{"type", "tap_virtual_button"}, {"virtual_input_id", "vb"}, {"hold_ms", -1}},
            false},
           {json{{"type", "tap_virtual_button"}, {"virtual_input_id", "vb"}, {"hold_ms", 150.0}},
            false},
           {json{{"type", "tap_virtual_button"},
                 {"virtual_input_id", "vb"},
                 {"hold_ms", 4294967296u}},
            false},
           {json{{"type", "hold_virtual_button"}, {"virtual_input_id", 5}}, false},
           {json{{"type", "virtual_button"}, {"virtual_input_id", "vb"}}, false},
       }) {
    EXPECT_EQ(failure(rule(pressed, json{{"device", "d"}, {"button", 1}}, output)).empty(), reads)
        << output.dump();
  }
  // A valid standard rule that also carries the combination's keys is a standard rule.
  json both = rule(pressed);
  // Both forms would fit this value, and the standard one has to win. If the combination were
  // preferred, the rule's own trigger and output would be dropped.
  both["kind"] = "modifier_combo";
  both["modifier"] = json{{"device", "d"}, {"button", 1}};
  both["target"] = json{{"device", "d"}, {"axis", 2}};
  EXPECT_TRUE(std::holds_alternative<def::Standard>(read_one(both).definition));
}

TEST(SessionRulesTest, ModifierCombinationsSourcesAndSteps) {
  namespace out = profiles::modifier_combo_output;
  const json button{{"type", "virtual_button"}, {"virtual_input_id", "vb"}};
  // Gives nullopt both when the rule does not read and when it reads as a standard rule, so an
  // expected nullopt says only that no combination came out.
  auto combo_output = [](const json& value) {
    auto r = read_input_rules({value});
    if (!r) return std::optional<profiles::ModifierComboOutput>();
    const auto* c = std::get_if<def::ModifierCombo>(&r->at(0).definition);
    return c ? std::optional(c->output) : std::nullopt;
  };
  EXPECT_EQ(combo_output(combo(button)), profiles::ModifierComboOutput(out::VirtualButton{
                                             "vb", profiles::ModifierComboMode::Hold, {}}));
  // combo leaves the key out for a null kind, so this is a combination without its tag. It is
  // refused, though modifier, target and output are all valid.
  EXPECT_FALSE(combo_output(combo(button, nullptr)));
  EXPECT_FALSE(combo_output(combo(button, "Modifier_combo")));
  // Besides its name, the kind may be given as position 0 or, as on the next line, as an object
  // with the name as its single key and null as the value.
  EXPECT_TRUE(combo_output(combo(button, 0)));
  EXPECT_TRUE(combo_output(combo(button, json{{"modifier_combo", nullptr}})));
  // A missing mode means Hold, but a null mode is refused, while a null hold_ms counts as absent.
  // Mode 2 is Toggle and 3 is past the last one. rest_value defaults to 0 and is not limited to an
  // axis range: 3.5 is kept as it is.
  const std::vector<std::pair<json, std::optional<profiles::ModifierComboOutput>>> outputs = {
      {json{{"type", "virtual_button"}, {"virtual_input_id", "vb"}, {"hold_ms", nullptr}},
       out::VirtualButton{"vb", profiles::ModifierComboMode::Hold, {}}},
      {json{{"type", "virtual_button"}, {"virtual_input_id", "vb"}, {"hold_ms", -5}}, {}},
      {json{{"type", "virtual_button"}, {"virtual_input_id", "vb"}, {"hold_ms", 2.5}}, {}},
      {json{{"type", "virtual_button"}, {"virtual_input_id", "vb"}, {"mode", nullptr}}, {}},
      {json{{"type", "virtual_button"}, {"virtual_input_id", "vb"}, {"mode", 2}},
       out::VirtualButton{"vb", profiles::ModifierComboMode::Toggle, {}}},
      {json{{"type", "virtual_button"}, {"virtual_input_id", "vb"}, {"mode", 3}}, {}},
      {json{{"type", "virtual_button"},
            {"virtual_input_id", "vb"},
            {"mode", {{"toggle", json::object()}}}},
       out::VirtualButton{"vb", profiles::ModifierComboMode::Toggle, {}}},
      {json{{"type", "virtual_axis"}, {"virtual_input_id", "va"}}, out::VirtualAxis{"va", 0.0f}},
      {json{{"type", "virtual_axis"}, {"virtual_input_id", "va"}, {"rest_value", 1}},
       out::VirtualAxis{"va", 1.0f}},
      {json{{"type", "virtual_axis"}, {"virtual_input_id", "va"}, {"rest_value", 3.5}},
       out::VirtualAxis{"va", 3.5f}},
      {json::array({"virtual_button", "vb"}),
       out::VirtualButton{"vb", profiles::ModifierComboMode::Hold, {}}},
      {json::array({"virtual_button"}), {}},
      {json::array({"virtual_axis", "va", 0.5, 1}), {}},
  };
  for (const auto& [output, expected] : outputs) {
    EXPECT_EQ(combo_output(combo(output)), expected) << output.dump();
  }

  // Sources, read through a combination's modifier.
  const std::vector<std::pair<json, bool>> sources = {
      {json{{"device", "d"}, {"hat", 0}, {"direction", "center"}}, false},
      {json{{"device", "d"}, {"hat", 0}, {"direction", 8}}, true},
      {json{{"device", "d"}, {"hat", 0}, {"direction", "Center"}}, true},
      {json{{"device", "d"}, {"hat", 0}, {"direction", "North"}}, false},
      {json{{"device", "d"}, {"hat", 0}}, false},
      {json{{"button", 1}}, false},
      {json{{"device", "d"}, {"axis", 65535}}, true},
      {json{{"device", "d"}, {"axis", 65536}}, false},
      {json{{"device", "d"}, {"axis", -1}, {"button", 3}}, true},
      {json{{"device", "d"}, {"axis", 2.0}}, false},
  };
  // A source is matched by whichever kind its fields fit. With axis -1 and button 3 the axis does
  // not fit 16 unsigned bits, yet the source still reads through its button. Directions go by
  // exact name or position, so "Center" and 8 read but "center" does not.
  for (const auto& [source, reads] : sources) {
    EXPECT_EQ(failure(combo(button, "modifier_combo", source)).empty(), reads) << source.dump();
  }
  // A device alone names no button, axis or hat, and the failure is the same general text as for a
  // standard rule.
  EXPECT_EQ(failure(combo(button, "modifier_combo", json{{"device", "d"}})), kNoDefinition);

  // Sequence steps.
  namespace step = profiles::input_rule_sequence_step;
  // min_ms defaults to 0 when it is missing, but null is refused because it is a plain number and
  // not an optional one. Extra keys such as label are ignored, and a numeric type is again a
  // position, with 2 being axis_above.
  const std::vector<std::pair<json, std::optional<profiles::InputRuleSequenceStep>>> steps = {
      {json{{"type", "axis_above"}, {"axis", 0}, {"threshold", 0.5}}, step::AxisAbove{0, 0.5f, 0}},
      {json{{"type", "axis_below"}, {"axis", 0}}, {}},
      {json{{"type", "button_pressed"}, {"button", 4}, {"label", "x"}}, step::ButtonPressed{4}},
      {json{{"type", 2}, {"axis", 1}, {"threshold", 1}}, step::AxisAbove{1, 1.0f, 0}},
      {json{{"type", "axis_above"}, {"axis", 0}, {"threshold", 0.5}, {"min_ms", nullptr}}, {}},
  };
  for (const auto& [s, expected] : steps) {
    // The step is read as the single element of a sequence trigger inside a rule that is otherwise
    // valid, so a failure can come only from the step.
    auto r = read_input_rules({rule(json{{"type", "sequence"}, {"steps", json::array({s})}})});
    if (!expected) {
      EXPECT_FALSE(r) << s.dump();
      continue;
    }
    ASSERT_TRUE(r) << s.dump() << r.error();
    const auto& seq =
        std::get<trig::Sequence>(std::get<def::Standard>(r->at(0).definition).trigger);
    EXPECT_EQ(seq.steps.at(0), *expected) << s.dump();
  }
}

TEST(SessionRulesTest, VirtualInputs) {
  EXPECT_TRUE(read_virtual_inputs({json{{"id", "a"}, {"name", "A"}, {"type", "axis"}, {"x", 1}}}));
  // The array form gives id, name and type by position and needs exactly three elements: the cases
  // below with two and with four fail. The object form above ignores an unknown key.
  EXPECT_TRUE(read_virtual_inputs({json::array({"a", "A", "axis"})}));
  auto two = read_virtual_inputs({json::array({"a", "A"})});
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().find("struct VirtualInput with 3 elements"), std::string::npos)
      << two.error();
  EXPECT_FALSE(read_virtual_inputs({json::array({"a", "A", "axis", 1})}));
  auto button = read_virtual_inputs({json{{"id", "a"}, {"name", "A"}, {"type", "Button"}}});
  ASSERT_FALSE(button);
  EXPECT_NE(button.error().find("unknown variant `Button`, expected `button` or `axis`"),
            std::string::npos)
      << button.error();
  auto text = read_virtual_inputs({"horn"});
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("struct VirtualInput"), std::string::npos);
  // The first element that fails hides the rest.
  auto first = read_virtual_inputs({json{{"id", "a"}}, "horn"});
  // Had the second element been read first, the message would be about struct VirtualInput. The
  // first element also lacks `type`, but the missing name is what is reported.
  EXPECT_EQ(first.error(), "missing field `name`");
}

TEST(SessionRulesTest, StoredValuesAreKeptAsGiven) {
  GameSession s;
  s.input_rules = {
      json{{"trigger", json{{"type", "button_pressed"}, {"z", 1}}},
           {"id", "r"},
           {"name", "R"},
           {"source", json{{"device", "d"}, {"button", 1}}},
           {"output", json{{"type", "hold_virtual_button"}, {"virtual_input_id", "v"}}}}};
  // Reading must succeed despite the unknown key `z` in the trigger. The typed result is thrown
  // away; the session still holds the JSON it was given.
  ASSERT_TRUE(read_input_rules(s.input_rules));
  // The keys come out sorted, but `z: 1` is still there. Writing from the typed rule instead would
  // lose it, because the reader ignores keys it does not know.
  auto text = session_yaml_text(s);
  ASSERT_TRUE(text);
  EXPECT_NE(
      text->find("input_rules:\n- id: r\n  name: R\n  output:\n    type: hold_virtual_button\n"
                 "    virtual_input_id: v\n  source:\n    button: 1\n    device: d\n"
                 "  trigger:\n    type: button_pressed\n    z: 1\n"),
      std::string::npos)
      << *text;
}

// The page reads the rules and virtual inputs as the session's description declares them: every
// form a session keeps them in, from the page's rule templates to a profile's own rules, is it.
TEST(SessionRulesTest, KeptRulesAndVirtualInputsHaveTheDescribedForm) {
  const json axis{{"device", "d"}, {"axis", 0}};
  const json tap{{"type", "tap_virtual_button"}, {"virtual_input_id", "vb"}};
  const json hold{{"type", "hold_virtual_button"}, {"virtual_input_id", "vb"}};
  json enabled = rule(json{{"type", "button_changed"}});
  enabled["enabled"] = false;
  json cooldown = rule(json{{"type", "button_pressed"}});
  // An explicit null, as opposed to a missing key, has to fit the described form as well as the
  // reader.
  cooldown["cooldown_ms"] = nullptr;
  json spaced = rule(json{{"type", "button_held"}, {"min_ms", 650}});
  spaced["cooldown_ms"] = 200;
  // Puts nulls into the optional fields one level down, release_min of the trigger and hold_ms of
  // the output, and leaves release_max out altogether.
  json unset = rule(
      json{{"type", "axis_in_range"}, {"min", -0.2}, {"max", 0.2}, {"release_min", nullptr}}, axis,
      json{{"type", "tap_virtual_button"}, {"virtual_input_id", "vb"}, {"hold_ms", nullptr}});
  // This rule starts as a typed value and becomes JSON through the codec, unlike the others, which
  // are written as JSON by hand. It covers the form that the program's own writer gives, with
  // release_max unset.
  profiles::InputRule written;
  written.id = "w";
  written.name = "W";
  written.definition =
      def::Standard{{"d", profiles::input_rule_source_kind::Hat{2, profiles::HatDirection::SW}},
                    trig::AxisInRange{-0.5f, 0.5f, -0.4f, std::nullopt},
                    profiles::input_rule_output::TapVirtualButton{"vb", 80}};
  // A new trigger, source or output form belongs in this list too. Otherwise the reader could
  // accept it while the description still refuses it, and no test here would notice.
  const std::vector<json> kept = {
      enabled,
      cooldown,
      spaced,
      unset,
      rule(json{{"type", "axis_crosses_above"}, {"threshold", 0.7}, {"release_point", 0.55}}, axis,
           hold),
      rule(json{{"type", "axis_crosses_below"}, {"threshold", -0.12}}, axis, hold),
      rule(
          json{{"type", "sequence"},
               {"timeout_ms", 1000},
               {"steps", json::array({json{{"type", "axis_below"}, {"axis", 0}, {"threshold", 0.7}},
                                      json{{"type", "button_pressed"}, {"button", 1}}})}},
          axis, tap),
      rule(json{{"type", "button_released"}}, json{{"device", "d"}, {"hat", 0}, {"direction", "N"}},
           json{{"type", "toggle_virtual_button"}, {"virtual_input_id", "vb"}}),
      combo(json{{"type", "virtual_button"}, {"virtual_input_id", "vb"}, {"mode", "tap"}}),
      combo(json{{"type", "virtual_button"}, {"virtual_input_id", "vb"}}),
      combo(json{{"type", "virtual_axis"}, {"virtual_input_id", "va"}, {"rest_value", 0.5}}),
      codec::to_json_value(written),
  };
  GameSession s;
  s.display_name = "S";
  s.virtual_inputs = {json{{"id", "vb"}, {"name", "B"}, {"type", "button"}},
                      json{{"id", "va"}, {"name", "A"}, {"type", "axis"}}};
  // Each rule is tried alone in the session, so a mismatch can be put down to that rule, and its
  // JSON is printed with the failure.
  for (const json& r : kept) {
    ASSERT_TRUE(read_input_rules({r})) << r.dump();
    s.input_rules = {r};
    // Goes through text and back, so that the shape is compared with what is really sent and not
    // with the value held in memory.
    const json sent = json::parse(codec::to_json_text(s));
    EXPECT_EQ(codec::shape_mismatch(&codec::shape_of<GameSession>, sent), std::nullopt) << r.dump();
  }
  // The declaration is the rule's own: not any value.
  for (const auto& [key, value] : {std::pair<std::string, json>{"enabled", "yes"},
                                   {"trigger", json{{"type", "button_tapped"}}},
                                   {"source", json{{"device", "d"}}}}) {
    // Each round starts from a fresh valid rule and overwrites one key, so the mismatch must come
    // from that key: a string for `enabled`, an unknown trigger type, or a source with a device
    // alone.
    json bad = rule(json{{"type", "button_pressed"}});
    bad[key] = value;
    s.input_rules = {bad};
    EXPECT_NE(
        codec::shape_mismatch(&codec::shape_of<GameSession>, json::parse(codec::to_json_text(s))),
        std::nullopt)
        << key;
  }
  // The last bad rule has to go first. Left in place, it would cause a mismatch by itself, and the
  // check below would pass whatever became of the virtual input's type.
  s.input_rules.clear();
  s.virtual_inputs = {json{{"id", "vb"}, {"name", "B"}, {"type", "lever"}}};
  EXPECT_NE(
      codec::shape_mismatch(&codec::shape_of<GameSession>, json::parse(codec::to_json_text(s))),
      std::nullopt);
}

}  // namespace
}  // namespace game_sessions
