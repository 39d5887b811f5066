/*
 * Describes the JSON form of input rules and checks that the numbers in a rule are finite. A rule
 * is either a standard one, with a source, a trigger and an output, or a modifier combo; the
 * descriptions are nested the same way, from the single step or output up to the whole rule.
 * Triggers, sequence steps and outputs carry a tag that names their kind, whereas the source kind
 * and the rule definition have none and are told apart by their members. The finite check walks
 * the finished C++ value and not the JSON, and it names the keys on its way so that a message can
 * point to the number. A new kind with a floating-point member therefore needs both a description
 * and a place in that walk.
 */
#include "profiles/input_rule.hpp"

#include "profiles/enum_index.hpp"
#include "profiles/finite.hpp"

namespace profiles {

namespace {

// Partner of read_by_name_or_index in the field_with() calls below: reading takes a name or an
// index, but writing goes through the enumeration's own codec. A file that held an index is thus
// saved with the name.
template <class E>
void write_name(codec::Sink& sink, const E& e) {
  codec::encode(sink, e);
}

}  // namespace

namespace input_rule_source_kind {

// The only source kind described here; the axis and button kinds come from source_kind. The
// direction has its own reader and writer because an index is accepted for it as well as a name.
const codec::Record<Hat>& codec_describe(const Hat*) {
  static const auto r =
      codec::Record<Hat>("Hat")
          .declared_as("InputRuleSourceHat")
          .field("hat", &Hat::hat)
          .field_with("direction", &Hat::direction, codec::required,
                      read_by_name_or_index<HatDirection>, write_name<HatDirection>);
  return r;
}

// No tag is stored, so the members decide: a source with `hat` and `direction` is a Hat. A further
// alternative needs members that set it apart from these three.
const codec::Untagged<InputRuleSourceKind>& codec_describe(const InputRuleSourceKind*) {
  static const auto u = codec::Untagged<InputRuleSourceKind>("InputRuleSourceKind")
                            .alternative<source_kind::Axis>()
                            .alternative<source_kind::Button>()
                            .alternative<Hat>();
  return u;
}

}  // namespace input_rule_source_kind

// rest() is given no key, so the source kind gets no object of its own: its members stand beside
// `device`, as in a source with `device`, `hat` and `direction`. No source kind may therefore use
// the name `device` itself.
const codec::Record<InputRuleSource>& codec_describe(const InputRuleSource*) {
  static const auto r = codec::Record<InputRuleSource>("InputRuleSource")
                            .field("device", &InputRuleSource::device)
                            .rest(&InputRuleSource::source_kind);
  return r;
}

namespace input_rule_sequence_step {

// A step names its own button, so the steps of one sequence can refer to different buttons.
const codec::Record<ButtonPressed>& codec_describe(const ButtonPressed*) {
  static const auto r =
      codec::Record<ButtonPressed>("ButtonPressed").field("button", &ButtonPressed::button);
  return r;
}
const codec::Record<ButtonReleased>& codec_describe(const ButtonReleased*) {
  static const auto r =
      codec::Record<ButtonReleased>("ButtonReleased").field("button", &ButtonReleased::button);
  return r;
}
// min_ms is marked defaulted, not optional: a file may leave it out, and the member then keeps a
// plain default value instead of an empty optional.
const codec::Record<AxisAbove>& codec_describe(const AxisAbove*) {
  static const auto r = codec::Record<AxisAbove>("AxisAbove")
                            .field("axis", &AxisAbove::axis)
                            .field("threshold", &AxisAbove::threshold)
                            .field("min_ms", &AxisAbove::min_ms, codec::defaulted);
  return r;
}
// Has the same members as AxisAbove, so the tag in the step alone tells the two directions apart.
// Both thresholds are covered by visit() below.
const codec::Record<AxisBelow>& codec_describe(const AxisBelow*) {
  static const auto r = codec::Record<AxisBelow>("AxisBelow")
                            .field("axis", &AxisBelow::axis)
                            .field("threshold", &AxisBelow::threshold)
                            .field("min_ms", &AxisBelow::min_ms, codec::defaulted);
  return r;
}
// The first string is the tag in the file, the second the name of the type. Tags such as
// "button_pressed" occur in the trigger table too; the tables are separate, so the two do not
// clash.
const codec::Tagged<InputRuleSequenceStep>& codec_describe(const InputRuleSequenceStep*) {
  static const auto t = codec::Tagged<InputRuleSequenceStep>("InputRuleSequenceStep")
                            .variant<ButtonPressed>("button_pressed", "ButtonPressed")
                            .variant<ButtonReleased>("button_released", "ButtonReleased")
                            .variant<AxisAbove>("axis_above", "AxisAbove")
                            .variant<AxisBelow>("axis_below", "AxisBelow");
  return t;
}

}  // namespace input_rule_sequence_step

namespace input_rule_trigger {

const codec::Record<ButtonHeld>& codec_describe(const ButtonHeld*) {
  static const auto r =
      codec::Record<ButtonHeld>("ButtonHeld").field("min_ms", &ButtonHeld::min_ms);
  return r;
}
// The release point may be absent. check_finite() still passes it on, so when it is present it is
// held to the same rule as the threshold.
const codec::Record<AxisCrossesAbove>& codec_describe(const AxisCrossesAbove*) {
  static const auto r =
      codec::Record<AxisCrossesAbove>("AxisCrossesAbove")
          .field("threshold", &AxisCrossesAbove::threshold)
          .field("release_point", &AxisCrossesAbove::release_point, codec::optional);
  return r;
}
const codec::Record<AxisCrossesBelow>& codec_describe(const AxisCrossesBelow*) {
  static const auto r =
      codec::Record<AxisCrossesBelow>("AxisCrossesBelow")
          .field("threshold", &AxisCrossesBelow::threshold)
          .field("release_point", &AxisCrossesBelow::release_point, codec::optional);
  return r;
}
// The two release limits are optional independently of each other, so a range may widen its
// release on one side alone.
const codec::Record<AxisInRange>& codec_describe(const AxisInRange*) {
  static const auto r = codec::Record<AxisInRange>("AxisInRange")
                            .field("min", &AxisInRange::min)
                            .field("max", &AxisInRange::max)
                            .field("release_min", &AxisInRange::release_min, codec::optional)
                            .field("release_max", &AxisInRange::release_max, codec::optional);
  return r;
}
// Every element of `steps` goes through the tagged step description above, so a sequence can mix
// button and axis steps. The time limit for the whole may be left out.
const codec::Record<Sequence>& codec_describe(const Sequence*) {
  static const auto r = codec::Record<Sequence>("Sequence")
                            .field("steps", &Sequence::steps)
                            .field("timeout_ms", &Sequence::timeout_ms, codec::optional);
  return r;
}
// This table and visit() below belong together. visit() passes silently over a trigger type that
// it does not know, so a new variant with a floating-point member must get a branch there, or its
// value goes unchecked.
const codec::Tagged<InputRuleTrigger>& codec_describe(const InputRuleTrigger*) {
  static const auto t = codec::Tagged<InputRuleTrigger>("InputRuleTrigger")
                            .variant<ButtonPressed>("button_pressed", "ButtonPressed")
                            .variant<ButtonReleased>("button_released", "ButtonReleased")
                            .variant<ButtonChanged>("button_changed", "ButtonChanged")
                            .variant<ButtonHeld>("button_held", "ButtonHeld")
                            .variant<AxisCrossesAbove>("axis_crosses_above", "AxisCrossesAbove")
                            .variant<AxisCrossesBelow>("axis_crosses_below", "AxisCrossesBelow")
                            .variant<AxisInRange>("axis_in_range", "AxisInRange")
                            .variant<Sequence>("sequence", "Sequence");
  return t;
}

}  // namespace input_rule_trigger

namespace input_rule_output {

// hold_ms may be absent, which keeps "not given" distinct from a hold time of 0.
const codec::Record<TapVirtualButton>& codec_describe(const TapVirtualButton*) {
  static const auto r = codec::Record<TapVirtualButton>("TapVirtualButton")
                            .field("virtual_input_id", &TapVirtualButton::virtual_input_id)
                            .field("hold_ms", &TapVirtualButton::hold_ms, codec::optional);
  return r;
}
const codec::Record<HoldVirtualButton>& codec_describe(const HoldVirtualButton*) {
  static const auto r = codec::Record<HoldVirtualButton>("HoldVirtualButton")
                            .field("virtual_input_id", &HoldVirtualButton::virtual_input_id);
  return r;
}
// Has the same single member as the hold and toggle outputs, so without the tag from the table
// below the three could not be told apart.
const codec::Record<ReleaseVirtualButton>& codec_describe(const ReleaseVirtualButton*) {
  static const auto r = codec::Record<ReleaseVirtualButton>("ReleaseVirtualButton")
                            .field("virtual_input_id", &ReleaseVirtualButton::virtual_input_id);
  return r;
}
const codec::Record<ToggleVirtualButton>& codec_describe(const ToggleVirtualButton*) {
  static const auto r = codec::Record<ToggleVirtualButton>("ToggleVirtualButton")
                            .field("virtual_input_id", &ToggleVirtualButton::virtual_input_id);
  return r;
}
// check_finite() does not look into these outputs. A new one with a floating-point member would
// need a visit of its own there.
const codec::Tagged<InputRuleOutput>& codec_describe(const InputRuleOutput*) {
  static const auto t =
      codec::Tagged<InputRuleOutput>("InputRuleOutput")
          .variant<TapVirtualButton>("tap_virtual_button", "TapVirtualButton")
          .variant<HoldVirtualButton>("hold_virtual_button", "HoldVirtualButton")
          .variant<ReleaseVirtualButton>("release_virtual_button", "ReleaseVirtualButton")
          .variant<ToggleVirtualButton>("toggle_virtual_button", "ToggleVirtualButton");
  return t;
}

}  // namespace input_rule_output

const codec::Enum<ModifierComboMode>& codec_describe(const ModifierComboMode*) {
  static const codec::Enum<ModifierComboMode> e("ModifierComboMode",
                                                {{"tap", ModifierComboMode::Tap},
                                                 {"hold", ModifierComboMode::Hold},
                                                 {"toggle", ModifierComboMode::Toggle}});
  return e;
}

// An enumeration with one value serves as a marker: it is the `kind` member that a modifier combo
// carries and a standard rule does not.
const codec::Enum<ModifierComboKind>& codec_describe(const ModifierComboKind*) {
  static const codec::Enum<ModifierComboKind> e(
      "ModifierComboKind", {{"modifier_combo", ModifierComboKind::ModifierCombo}});
  return e;
}

namespace modifier_combo_output {

// A file may leave out the mode, and then the member's default stands. When given, it may be a
// name or an index, as with the hat direction.
const codec::Record<VirtualButton>& codec_describe(const VirtualButton*) {
  static const auto r =
      codec::Record<VirtualButton>("VirtualButton")
          .declared_as("ModifierComboVirtualButton")
          .field("virtual_input_id", &VirtualButton::virtual_input_id)
          .field_with("mode", &VirtualButton::mode, codec::defaulted,
                      read_by_name_or_index<ModifierComboMode>, write_name<ModifierComboMode>)
          .field("hold_ms", &VirtualButton::hold_ms, codec::optional);
  return r;
}
// A rest value of 0 is left out of the file, while 0.25 is written. Leaving it out works only
// because the field is defaulted and the default is 0, so changing that default would change the
// meaning of saved files. Minus zero compares equal to 0 and is left out as well.
const codec::Record<VirtualAxis>& codec_describe(const VirtualAxis*) {
  static const auto r =
      codec::Record<VirtualAxis>("VirtualAxis")
          .declared_as("ModifierComboVirtualAxis")
          .field("virtual_input_id", &VirtualAxis::virtual_input_id)
          .field("rest_value", &VirtualAxis::rest_value, codec::defaulted)
          .omit_when(&VirtualAxis::rest_value, [](float v) { return v == 0.0f; });  // NaN written
  return r;
}
const codec::Tagged<ModifierComboOutput>& codec_describe(const ModifierComboOutput*) {
  static const auto t = codec::Tagged<ModifierComboOutput>("ModifierComboOutput")
                            .variant<VirtualButton>("virtual_button", "VirtualButton")
                            .variant<VirtualAxis>("virtual_axis", "VirtualAxis");
  return t;
}

}  // namespace modifier_combo_output

namespace input_rule_definition {

// All three parts are stored under keys of their own, and no tag says that this is a standard
// rule; see InputRuleDefinition below.
const codec::Record<Standard>& codec_describe(const Standard*) {
  static const auto r = codec::Record<Standard>("Standard")
                            .field("source", &Standard::source)
                            .field("trigger", &Standard::trigger)
                            .field("output", &Standard::output);
  return r;
}
// The kind is marked required, since it is what identifies this form in a definition without a
// tag.
const codec::Record<ModifierCombo>& codec_describe(const ModifierCombo*) {
  static const auto r =
      codec::Record<ModifierCombo>("ModifierCombo")
          .field_with("kind", &ModifierCombo::kind, codec::required,
                      read_by_name_or_index<ModifierComboKind>, write_name<ModifierComboKind>)
          .field("modifier", &ModifierCombo::modifier)
          .field("target", &ModifierCombo::target)
          .field("output", &ModifierCombo::output);
  return r;
}
// Both forms have a member named `output`, so that key cannot decide between them. The others do:
// `source` and `trigger` for a standard rule; `kind`, `modifier` and `target` for a combo.
const codec::Untagged<InputRuleDefinition>& codec_describe(const InputRuleDefinition*) {
  static const auto u = codec::Untagged<InputRuleDefinition>("InputRuleDefinition")
                            .alternative<Standard>()
                            .alternative<ModifierCombo>();
  return u;
}

}  // namespace input_rule_definition

// The definition has no key of its own: its members stand in the rule's object, between `enabled`
// and `cooldown_ms`. A definition must therefore not use the names `id`, `name`, `enabled` or
// `cooldown_ms`.
const codec::Record<InputRule>& codec_describe(const InputRule*) {
  static const auto r = codec::Record<InputRule>("InputRule")
                            .field("id", &InputRule::id)
                            .field("name", &InputRule::name)
                            .field("enabled", &InputRule::enabled, codec::defaulted)
                            .rest(&InputRule::definition)
                            .field("cooldown_ms", &InputRule::cooldown_ms, codec::optional);
  return r;
}

namespace {

// Passes the trigger's floating-point numbers to the finder under their JSON keys. get_if gives
// null for every alternative but the one held, so at most one branch runs. Button triggers match
// none and add nothing, and times such as min_ms are not handed over.
void visit(finite::Finder& f, const InputRuleTrigger& t) {
  namespace tr = input_rule_trigger;
  if (const auto* a = std::get_if<tr::AxisCrossesAbove>(&t)) {
    f.number("threshold", a->threshold);
    f.number("release_point", a->release_point);
  } else if (const auto* b = std::get_if<tr::AxisCrossesBelow>(&t)) {
    f.number("threshold", b->threshold);
    f.number("release_point", b->release_point);
  } else if (const auto* r = std::get_if<tr::AxisInRange>(&t)) {
    f.number("min", r->min);
    f.number("max", r->max);
    f.number("release_min", r->release_min);
    f.number("release_max", r->release_max);
  } else if (const auto* s = std::get_if<tr::Sequence>(&t)) {
    // A sequence without steps skips the loop and so has nothing to report.
    for (std::size_t i = 0; i < s->steps.size(); ++i) {
      // The scope must be a named variable: a temporary would end with this statement, before the
      // threshold is passed on. As a local of the loop body it ends with each round, so the key of
      // step 0 is gone when step 1 is entered.
      auto scope = f.key(finite::Finder::item("steps", i));
      if (const auto* above = std::get_if<input_rule_sequence_step::AxisAbove>(&s->steps[i])) {
        f.number("threshold", above->threshold);
      } else if (const auto* below =
                     std::get_if<input_rule_sequence_step::AxisBelow>(&s->steps[i])) {
        f.number("threshold", below->threshold);
      }
    }
  }
}

}  // namespace

// JSON has no number form for NaN or infinity, so such values have to be found in the C++ value.
// For a NaN threshold in the second step of a sequence, the walk enters "trigger", then item 1 of
// "steps", and passes the value as "threshold".
std::optional<std::string> check_finite(const InputRule& rule) {
  finite::Finder f;
  if (const auto* standard = std::get_if<input_rule_definition::Standard>(&rule.definition)) {
    auto scope = f.key("trigger");
    visit(f, standard->trigger);
  } else {
    // std::get throws when the variant holds another type. This is sound as long as a definition
    // has just two alternatives; a third one needs its own branch before this else.
    const auto& combo = std::get<input_rule_definition::ModifierCombo>(rule.definition);
    // The rest value is the one number checked in a combo; one with a virtual button output passes
    // nothing to the finder.
    if (const auto* axis = std::get_if<modifier_combo_output::VirtualAxis>(&combo.output)) {
      auto scope = f.key("output");
      f.number("rest_value", axis->rest_value);
    }
  }
  // The message is made once, after the walk, and is labelled with the rule's id so that the rule
  // can be found among many.
  return f.message("input rule '" + rule.id + "'");
}

}  // namespace profiles
