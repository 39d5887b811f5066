/*
 * Turns JSON lists of virtual inputs and input rules into typed records, and describes to the
 * codec the looser shape in which a session keeps a rule. The two paths are separate: the read
 * functions share one template and use the profile types, while the descriptions build up from
 * steps, triggers and outputs to a whole rule. Each codec_describe makes its description once, in
 * a function-local static, and returns a reference to it, so later calls share one object. The
 * unnamed pointer parameter is not read; its type picks the overload.
 */
#include "game_sessions/session_rules.hpp"

#include "codec/codec.hpp"

namespace game_sessions {

namespace {
// All or nothing: the first element that does not read ends the loop, and the records read before
// it are dropped with `out`. An empty list gives an empty vector, not an error.
template <class T>
common::Result<std::vector<T>, std::string> read_all(const std::vector<nlohmann::json>& values) {
  std::vector<T> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    auto item = codec::from_json<T>(v);
    // The codec's message is passed on alone; the element's position in the list is not added to
    // it.
    if (!item) return common::unexpected(item.error().to_string());
    out.push_back(std::move(*item));
  }
  return out;
}
}  // namespace

common::Result<std::vector<profiles::VirtualInput>, std::string> read_virtual_inputs(
    const std::vector<nlohmann::json>& values) {
  // The record type is spelled out because it stands only in the result type of read_all and
  // cannot be deduced from `values`.
  return read_all<profiles::VirtualInput>(values);
}

common::Result<std::vector<profiles::InputRule>, std::string> read_input_rules(
    const std::vector<nlohmann::json>& values) {
  return read_all<profiles::InputRule>(values);
}

namespace kept_rule {

// min_ms is a single optional, so the struct can tell "left out" from a given 0 but has no
// separate state for null, unlike release_point below.
const codec::Record<AxisAboveStep>& codec_describe(const AxisAboveStep*) {
  using T = AxisAboveStep;
  static const auto r = codec::Record<T>("SessionRuleAxisAboveStep")
                            .field("axis", &T::axis)
                            .field("threshold", &T::threshold)
                            .field("min_ms", &T::min_ms, codec::optional);
  return r;
}
const codec::Record<AxisBelowStep>& codec_describe(const AxisBelowStep*) {
  using T = AxisBelowStep;
  static const auto r = codec::Record<T>("SessionRuleAxisBelowStep")
                            .field("axis", &T::axis)
                            .field("threshold", &T::threshold)
                            .field("min_ms", &T::min_ms, codec::optional);
  return r;
}
// Names the same four types as the Step variant, so the two lists have to change together. The
// button steps are the profile's own types; the axis steps are the local ones, whose min_ms may be
// left out.
const codec::Tagged<Step>& codec_describe(const Step*) {
  static const auto t = codec::Tagged<Step>("SessionRuleSequenceStep")
                            .variant<step::ButtonPressed>("button_pressed", "ButtonPressed")
                            .variant<step::ButtonReleased>("button_released", "ButtonReleased")
                            .variant<AxisAboveStep>("axis_above", "AxisAbove")
                            .variant<AxisBelowStep>("axis_below", "AxisBelow");
  return t;
}
// release_point is an optional inside an optional, which gives three states: {"threshold": 0.5}
// leaves the outer one empty, "release_point": null fills the outer and leaves the inner empty,
// and 0.4 fills both.
const codec::Record<CrossesAbove>& codec_describe(const CrossesAbove*) {
  using T = CrossesAbove;
  static const auto r = codec::Record<T>("SessionRuleCrossesAbove")
                            .field("threshold", &T::threshold)
                            .field("release_point", &T::release_point, codec::optional);
  return r;
}
const codec::Record<CrossesBelow>& codec_describe(const CrossesBelow*) {
  using T = CrossesBelow;
  static const auto r = codec::Record<T>("SessionRuleCrossesBelow")
                            .field("threshold", &T::threshold)
                            .field("release_point", &T::release_point, codec::optional);
  return r;
}
// Both bounds are required, while the two release bounds are independent: one may be given, null
// or left out whatever the other is.
const codec::Record<InRange>& codec_describe(const InRange*) {
  using T = InRange;
  static const auto r = codec::Record<T>("SessionRuleInRange")
                            .field("min", &T::min)
                            .field("max", &T::max)
                            .field("release_min", &T::release_min, codec::optional)
                            .field("release_max", &T::release_max, codec::optional);
  return r;
}
const codec::Record<Sequence>& codec_describe(const Sequence*) {
  using T = Sequence;
  static const auto r = codec::Record<T>("SessionRuleSequence")
                            .field("steps", &T::steps)
                            .field("timeout_ms", &T::timeout_ms, codec::optional);
  return r;
}
// The button tags match those of a sequence step, but the axis tags differ: a trigger says
// "axis_crosses_above" where a step says "axis_above". A text that is right in one place does not
// read in the other.
const codec::Tagged<Trigger>& codec_describe(const Trigger*) {
  static const auto t = codec::Tagged<Trigger>("SessionRuleTrigger")
                            .variant<trigger::ButtonPressed>("button_pressed", "ButtonPressed")
                            .variant<trigger::ButtonReleased>("button_released", "ButtonReleased")
                            .variant<trigger::ButtonChanged>("button_changed", "ButtonChanged")
                            .variant<trigger::ButtonHeld>("button_held", "ButtonHeld")
                            .variant<CrossesAbove>("axis_crosses_above", "AxisCrossesAbove")
                            .variant<CrossesBelow>("axis_crosses_below", "AxisCrossesBelow")
                            .variant<InRange>("axis_in_range", "AxisInRange")
                            .variant<Sequence>("sequence", "Sequence");
  return t;
}
const codec::Record<Tap>& codec_describe(const Tap*) {
  static const auto r = codec::Record<Tap>("SessionRuleTap")
                            .field("virtual_input_id", &Tap::virtual_input_id)
                            .field("hold_ms", &Tap::hold_ms, codec::optional);
  return r;
}
// Tap is the local type because its hold_ms may be left out or null; the other three outputs reuse
// the profile's types unchanged.
const codec::Tagged<Output>& codec_describe(const Output*) {
  static const auto t =
      codec::Tagged<Output>("SessionRuleOutput")
          .variant<Tap>("tap_virtual_button", "TapVirtualButton")
          .variant<output::HoldVirtualButton>("hold_virtual_button", "HoldVirtualButton")
          .variant<output::ReleaseVirtualButton>("release_virtual_button", "ReleaseVirtualButton")
          .variant<output::ToggleVirtualButton>("toggle_virtual_button", "ToggleVirtualButton");
  return t;
}
const codec::Record<Standard>& codec_describe(const Standard*) {
  static const auto r = codec::Record<Standard>("SessionRuleStandard")
                            .field("source", &Standard::source)
                            .field("trigger", &Standard::trigger)
                            .field("output", &Standard::output);
  return r;
}
// `mode` can be left out but has no null state, while hold_ms has both, as the single and double
// optionals of the struct show.
const codec::Record<ComboButton>& codec_describe(const ComboButton*) {
  using T = ComboButton;
  static const auto r = codec::Record<T>("SessionRuleComboButton")
                            .field("virtual_input_id", &T::virtual_input_id)
                            .field("mode", &T::mode, codec::optional)
                            .field("hold_ms", &T::hold_ms, codec::optional);
  return r;
}
const codec::Tagged<ComboOutput>& codec_describe(const ComboOutput*) {
  static const auto t =
      codec::Tagged<ComboOutput>("SessionRuleComboOutput")
          .variant<ComboButton>("virtual_button", "VirtualButton")
          .variant<profiles::modifier_combo_output::VirtualAxis>("virtual_axis", "VirtualAxis");
  return t;
}
const codec::Record<Combo>& codec_describe(const Combo*) {
  static const auto r = codec::Record<Combo>("SessionRuleCombo")
                            .field("kind", &Combo::kind)
                            .field("modifier", &Combo::modifier)
                            .field("target", &Combo::target)
                            .field("output", &Combo::output);
  return r;
}
// No tag tells the two forms apart, so their members must: Standard requires source and trigger,
// Combo requires kind, modifier and target. `output` is in both and settles nothing. Making those
// members optional would blur the choice.
const codec::Untagged<Definition>& codec_describe(const Definition*) {
  static const auto u = codec::Untagged<Definition>("SessionRuleDefinition")
                            .alternative<Standard>()
                            .alternative<Combo>();
  return u;
}

}  // namespace kept_rule

// `definition` is given without a member name, because the members of the rule's form stand beside
// id and name in the same object: a standard rule has "source", "trigger" and "output" at the top
// level.
const codec::Record<KeptInputRule>& codec_describe(const KeptInputRule*) {
  using T = KeptInputRule;
  static const auto r = codec::Record<T>("SessionInputRule")
                            .field("id", &T::id)
                            .field("name", &T::name)
                            .field("enabled", &T::enabled, codec::optional)
                            .rest(&T::definition)
                            .field("cooldown_ms", &T::cooldown_ms, codec::optional);
  return r;
}

}  // namespace game_sessions
