/*
 * Checks virtual inputs and input rules against each other and reports the first problem found.
 * The virtual inputs are gathered into a map from id to type, and each rule is then checked
 * against that map by the function for its kind of definition. Both of those functions follow the
 * same path: devices present, source suited to the rule, output id known, output type right. The
 * map must be complete before the first rule is looked at, since an unknown id is treated as an
 * error.
 */
#include "profiles/rule_checks.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/unicode.hpp"

namespace profiles::library {

namespace {

using common::unexpected;

// A text of white space alone counts as blank, but ids are stored and compared untrimmed, so "a"
// and " a" are two different ids.
bool blank(const std::string& s) { return common::trim_white_space(s).empty(); }

ProfileError fail(std::string message) {
  return ProfileError::schema_validation(std::move(message));
}

ProfileError empty_id(std::string_view label) {
  return fail(std::string(label) + " id must not be empty");
}

enum class TriggerGroup { Button, Axis, Sequence };

// Button is the fallback: a trigger type added to the variant counts as a button trigger until it
// is named here.
TriggerGroup group_of(const InputRuleTrigger& t) {
  namespace tr = input_rule_trigger;
  if (std::holds_alternative<tr::Sequence>(t)) return TriggerGroup::Sequence;
  if (std::holds_alternative<tr::AxisCrossesAbove>(t) ||
      std::holds_alternative<tr::AxisCrossesBelow>(t) ||
      std::holds_alternative<tr::AxisInRange>(t)) {
    return TriggerGroup::Axis;
  }
  return TriggerGroup::Button;
}

bool is_axis(const InputRuleSource& s) {
  return std::holds_alternative<source_kind::Axis>(s.source_kind);
}
bool is_button(const InputRuleSource& s) {
  return std::holds_alternative<source_kind::Button>(s.source_kind);
}
bool is_hat(const InputRuleSource& s) {
  return std::holds_alternative<input_rule_source_kind::Hat>(s.source_kind);
}

// Every alternative of the output must have a virtual_input_id for this to compile. The explicit
// return type keeps the lambda from copying the string, so the reference points into o and lives
// as long as it does.
const std::string& output_id(const InputRuleOutput& o) {
  return std::visit([](const auto& v) -> const std::string& { return v.virtual_input_id; }, o);
}

std::string_view type_word(VirtualInputType t) {
  return t == VirtualInputType::Axis ? "Axis" : "Button";
}

using TypeMap = std::unordered_map<std::string, VirtualInputType>;

common::Result<void, ProfileError> check_standard(const InputRule& rule,
                                                  const input_rule_definition::Standard& d,
                                                  const TypeMap& types) {
  if (blank(d.source.device)) return unexpected(empty_id("input rule source device"));
  const TriggerGroup g = group_of(d.trigger);
  // Hats need this test of their own, because the pairing test below looks only at buttons and
  // axes and would let a hat with a button trigger through.
  if (is_hat(d.source) && g != TriggerGroup::Sequence) {
    return unexpected(fail("input rule '" + rule.id +
                           "' uses a hat source, but hat triggers are not supported yet"));
  }
  // A button source with AxisInRange is refused, and so is an axis source with a button trigger.
  // Sequence triggers pass with either source.
  if ((is_button(d.source) && g == TriggerGroup::Axis) ||
      (is_axis(d.source) && g == TriggerGroup::Button)) {
    return unexpected(fail("input rule '" + rule.id + "' source kind does not match trigger type"));
  }
  const std::string& vid = output_id(d.output);
  auto it = types.find(vid);
  if (it == types.end()) {
    return unexpected(
        fail("input rule '" + rule.id + "' references unknown virtual input '" + vid + "'"));
  }
  // A standard rule can drive only a virtual button, even when its source is an axis.
  if (it->second == VirtualInputType::Axis) {
    return unexpected(
        fail("input rule '" + rule.id + "' output '" + vid + "' must target a virtual button"));
  }
  return {};
}

common::Result<void, ProfileError> check_combo(const InputRule& rule,
                                               const input_rule_definition::ModifierCombo& d,
                                               const TypeMap& types) {
  namespace co = modifier_combo_output;
  if (blank(d.modifier.device)) return unexpected(empty_id("modifier input device"));
  if (blank(d.target.device)) return unexpected(empty_id("target input device"));
  if (!is_button(d.modifier)) {
    return unexpected(fail("input rule '" + rule.id + "' modifier must be a physical button"));
  }
  // The target decides the type twice over: the output must be the matching alternative, and the
  // virtual input it names must be declared with the same type. An axis target whose VirtualAxis
  // output names an input declared as Button passes the first test and fails at the comparison
  // with expected.
  VirtualInputType expected = VirtualInputType::Button;
  if (is_axis(d.target)) {
    if (!std::holds_alternative<co::VirtualAxis>(d.output)) {
      return unexpected(
          fail("input rule '" + rule.id + "' axis target must output a virtual axis"));
    }
    expected = VirtualInputType::Axis;
  } else if (is_button(d.target)) {
    if (!std::holds_alternative<co::VirtualButton>(d.output)) {
      return unexpected(
          fail("input rule '" + rule.id + "' button target must output a virtual button"));
    }
  } else {
    // Reached by a hat target, for instance; a hat used as modifier has already failed above.
    return unexpected(
        fail("input rule '" + rule.id + "' modifier target must be a button or axis"));
  }
  const std::string& vid =
      std::visit([](const auto& o) -> const std::string& { return o.virtual_input_id; }, d.output);
  auto it = types.find(vid);
  if (it == types.end()) {
    return unexpected(
        fail("input rule '" + rule.id + "' references unknown virtual input '" + vid + "'"));
  }
  if (it->second != expected) {
    return unexpected(fail("input rule '" + rule.id + "' output '" + vid +
                           "' must target a virtual " + std::string(type_word(expected)) +
                           ", but it targets a virtual " + std::string(type_word(it->second))));
  }
  return {};
}

}  // namespace

common::Result<void, ProfileError> validate_profile_rules(
    const std::vector<VirtualInput>& virtual_inputs, const std::vector<InputRule>& input_rules) {
  TypeMap types;
  types.reserve(virtual_inputs.size());
  for (const VirtualInput& vi : virtual_inputs) {
    if (blank(vi.id)) return unexpected(empty_id("virtual input"));
    if (blank(vi.name)) return unexpected(empty_id("virtual input name"));
    // emplace leaves the map unchanged and returns false when the id is already there, so a
    // repeated id is caught even if both entries have the same type.
    if (!types.emplace(vi.id, vi.type).second) {
      return unexpected(fail("duplicate virtual input id '" + vi.id + "'"));
    }
  }
  // Rule ids are kept apart from virtual input ids, so a rule may share its id with a virtual
  // input.
  std::unordered_set<std::string> rule_ids;
  rule_ids.reserve(input_rules.size());
  for (const InputRule& rule : input_rules) {
    if (blank(rule.id)) return unexpected(empty_id("input rule"));
    if (blank(rule.name)) return unexpected(empty_id("input rule name"));
    if (!rule_ids.insert(rule.id).second) {
      return unexpected(fail("duplicate input rule id '" + rule.id + "'"));
    }
    common::Result<void, ProfileError> r;
    if (const auto* s = std::get_if<input_rule_definition::Standard>(&rule.definition)) {
      r = check_standard(rule, *s, types);
    } else {
      // std::get throws if the definition holds anything but a ModifierCombo, so a further kind of
      // definition needs its own branch here.
      r = check_combo(rule, std::get<input_rule_definition::ModifierCombo>(rule.definition), types);
    }
    if (!r) return r;
  }
  return {};
}

}  // namespace profiles::library
