/*
 * Tells the codec how the test structs, enums and unions map to keys and texts. Each function is
 * an overload of codec_describe picked by a pointer type, and it returns a reference to a
 * function-local static description. Descriptions connect through member types: a Profile holds
 * bindings, virtual inputs and rules, and a rule reaches down to sources, triggers and outputs.
 * The order of calls in a record's chain is the order in which its keys are written as text, while
 * the field flags and omit_when predicates decide which keys may be missing.
 */
#include "codec/tests/test_records.hpp"

namespace codec_test {

// The pointer only selects the overload by its type. It is unnamed and never read, so its value
// does not matter here.
const codec::Record<Tsw6Config>& codec_describe(const Tsw6Config*) {
  // The chain runs once, on the first call, even if several threads arrive together. Later calls
  // return the same object, so callers may keep the reference; a plain local would leave it
  // dangling.
  static const auto r =
      codec::Record<Tsw6Config>("Tsw6Config")
          .field("host", &Tsw6Config::host, codec::defaulted)
          .field("port", &Tsw6Config::port, codec::defaulted)
          .field("api_key_path_override", &Tsw6Config::api_key_path_override, codec::optional)
          .field("request_timeout_ms", &Tsw6Config::request_timeout_ms, codec::defaulted)
          .field("auto_reconnect", &Tsw6Config::auto_reconnect, codec::defaulted);
  return r;
}

// The texts are the format and the enumerators are internal: VirtualInputType::Axis is written as
// "axis". Renaming an enumerator changes no document, but editing a text here does.
const codec::Enum<VirtualInputType>& codec_describe(const VirtualInputType*) {
  static const codec::Enum<VirtualInputType> e(
      "VirtualInputType", {{"button", VirtualInputType::Button}, {"axis", VirtualInputType::Axis}});
  return e;
}

// No field carries a flag, so none is marked as defaulted or optional. The "type" key is an
// ordinary field here, not the tag that the tagged unions write under the same name.
const codec::Record<VirtualInput>& codec_describe(const VirtualInput*) {
  static const auto r = codec::Record<VirtualInput>("VirtualInput")
                            .field("id", &VirtualInput::id)
                            .field("name", &VirtualInput::name)
                            .field("type", &VirtualInput::type);
  return r;
}

const codec::Enum<HatDirection>& codec_describe(const HatDirection*) {
  // These texts repeat the enumerators' spelling, capitals included, unlike the lower-case texts
  // of VirtualInputType. A new enumerator needs a row of its own, because this table is what links
  // it to a text.
  static const codec::Enum<HatDirection> e("HatDirection", {{"N", HatDirection::N},
                                                            {"NE", HatDirection::NE},
                                                            {"E", HatDirection::E},
                                                            {"SE", HatDirection::SE},
                                                            {"S", HatDirection::S},
                                                            {"SW", HatDirection::SW},
                                                            {"W", HatDirection::W},
                                                            {"NW", HatDirection::NW},
                                                            {"Center", HatDirection::Center}});
  return e;
}

const codec::Record<ButtonHeld>& codec_describe(const ButtonHeld*) {
  static const auto r =
      codec::Record<ButtonHeld>("ButtonHeld").field("min_ms", &ButtonHeld::min_ms);
  return r;
}
const codec::Record<AxisCrossesAbove>& codec_describe(const AxisCrossesAbove*) {
  // A set release_point is written after threshold, as in threshold 0.6 followed by release_point
  // 0.4. An unset one leaves no key behind.
  static const auto r =
      codec::Record<AxisCrossesAbove>("AxisCrossesAbove")
          .field("threshold", &AxisCrossesAbove::threshold)
          .field("release_point", &AxisCrossesAbove::release_point, codec::optional);
  return r;
}
const codec::Record<AxisInRange>& codec_describe(const AxisInRange*) {
  // The two release bounds are optional independently of each other, so a range with just
  // release_max set writes min, max and release_max.
  static const auto r = codec::Record<AxisInRange>("AxisInRange")
                            .field("min", &AxisInRange::min)
                            .field("max", &AxisInRange::max)
                            .field("release_min", &AxisInRange::release_min, codec::optional)
                            .field("release_max", &AxisInRange::release_max, codec::optional);
  return r;
}
const codec::Tagged<Trigger>& codec_describe(const Trigger*) {
  // The first argument of each variant is the text stored under "type", beside the alternative's
  // own fields: ButtonHeld with 4294967295 becomes min_ms 4294967295 and type "button_held".
  // ButtonPressed is an empty struct and has no codec_describe overload here, so its tag is all it
  // contributes.
  static const auto t = codec::Tagged<Trigger>("InputRuleTrigger")
                            .variant<ButtonPressed>("button_pressed", "ButtonPressed")
                            .variant<ButtonHeld>("button_held", "ButtonHeld")
                            .variant<AxisCrossesAbove>("axis_crosses_above", "AxisCrossesAbove")
                            .variant<AxisInRange>("axis_in_range", "AxisInRange");
  return t;
}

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
const codec::Tagged<Output>& codec_describe(const Output*) {
  // Both alternatives have a virtual_input_id, and hold_ms may be absent, so the keys alone could
  // not separate a tap from a hold. The tag is what makes the choice unambiguous.
  static const auto t = codec::Tagged<Output>("InputRuleOutput")
                            .variant<TapVirtualButton>("tap_virtual_button", "TapVirtualButton")
                            .variant<HoldVirtualButton>("hold_virtual_button", "HoldVirtualButton");
  return t;
}

const codec::Record<AxisKind>& codec_describe(const AxisKind*) {
  static const auto r = codec::Record<AxisKind>("Axis").field("axis", &AxisKind::axis);
  return r;
}
const codec::Record<ButtonKind>& codec_describe(const ButtonKind*) {
  static const auto r = codec::Record<ButtonKind>("Button").field("button", &ButtonKind::button);
  return r;
}
const codec::Record<HatKind>& codec_describe(const HatKind*) {
  static const auto r = codec::Record<HatKind>("Hat")
                            .field("hat", &HatKind::hat)
                            .field("direction", &HatKind::direction);
  return r;
}
const codec::Untagged<SourceKind>& codec_describe(const SourceKind*) {
  // There is no tag here, so the key sets must stay distinct: "axis", "button", or "hat" with
  // "direction". A new alternative needs a required key that the others lack.
  static const auto u = codec::Untagged<SourceKind>("InputRuleSourceKind")
                            .alternative<AxisKind>()
                            .alternative<ButtonKind>()
                            .alternative<HatKind>();
  return u;
}
const codec::Record<Source>& codec_describe(const Source*) {
  // rest() puts the keys of the kind next to "device" instead of nesting them. A Source with
  // ButtonKind{3} is written as device and then button: 3, with no "kind" key.
  static const auto r =
      codec::Record<Source>("InputRuleSource").field("device", &Source::device).rest(&Source::kind);
  return r;
}

const codec::Record<Standard>& codec_describe(const Standard*) {
  static const auto r = codec::Record<Standard>("Standard")
                            .field("source", &Standard::source)
                            .field("trigger", &Standard::trigger)
                            .field("output", &Standard::output);
  return r;
}
const codec::Enum<ComboKind>& codec_describe(const ComboKind*) {
  // With a single row, the "kind" field of ModifierCombo works as a fixed marker: "modifier_combo"
  // is the one text that this table knows.
  static const codec::Enum<ComboKind> e("ComboKind",
                                        {{"modifier_combo", ComboKind::ModifierCombo}});
  return e;
}
const codec::Record<ModifierCombo>& codec_describe(const ModifierCombo*) {
  static const auto r = codec::Record<ModifierCombo>("ModifierCombo")
                            .field("kind", &ModifierCombo::kind)
                            .field("modifier", &ModifierCombo::modifier)
                            .field("target", &ModifierCombo::target)
                            .field("output", &ModifierCombo::output);
  return r;
}
const codec::Untagged<Definition>& codec_describe(const Definition*) {
  // Both alternatives have an "output" key, so it cannot tell them apart. The difference lies in
  // "source" and "trigger" on one side and "kind", "modifier" and "target" on the other.
  static const auto u = codec::Untagged<Definition>("InputRuleDefinition")
                            .alternative<Standard>()
                            .alternative<ModifierCombo>();
  return u;
}
const codec::Record<InputRule>& codec_describe(const InputRule*) {
  // The position of rest() matters for the layout: the keys of the definition come after "enabled"
  // and before "cooldown_ms". They share one map with the rule's own keys, so no alternative of
  // Definition should use id, name, enabled or cooldown_ms as a key.
  static const auto r = codec::Record<InputRule>("InputRule")
                            .field("id", &InputRule::id)
                            .field("name", &InputRule::name)
                            .field("enabled", &InputRule::enabled, codec::defaulted)
                            .rest(&InputRule::definition)
                            .field("cooldown_ms", &InputRule::cooldown_ms, codec::optional);
  return r;
}

const codec::Record<Expo>& codec_describe(const Expo*) {
  // A curve is either a text or a map, so Expo, Bezier and Lut each give up the list form that a
  // record such as Tsw6Config has.
  static const auto r = codec::Record<Expo>("Expo").field("k", &Expo::k).without_list_form();
  return r;
}
const codec::Record<Bezier>& codec_describe(const Bezier*) {
  static const auto r = codec::Record<Bezier>("Bezier")
                            .field("p1", &Bezier::p1)
                            .field("p2", &Bezier::p2)
                            .without_list_form();
  return r;
}
const codec::Record<Lut>& codec_describe(const Lut*) {
  static const auto r =
      codec::Record<Lut>("Lut").field("samples", &Lut::samples).without_list_form();
  return r;
}
const codec::Untagged<Curve>& codec_describe(const Curve*) {
  // The std::string alternative lets a curve be a bare text such as "linear", while the other
  // three are maps with different keys: "k", "p1" with "p2", or "samples".
  static const auto u = codec::Untagged<Curve>("CurveDef")
                            .alternative<std::string>()
                            .alternative<Expo>()
                            .alternative<Bezier>()
                            .alternative<Lut>();
  return u;
}

const codec::Record<RateControl>& codec_describe(const RateControl*) {
  // An exact comparison is enough for deadzone_center, because the value to leave out is the
  // untouched initializer 0. A value of 0.05 is written. The curve has a default but no omit_when,
  // so "linear" still appears in the output.
  static const auto r =
      codec::Record<RateControl>("RateControl")
          .field("max_rate", &RateControl::max_rate)
          .field("deadzone_center", &RateControl::deadzone_center, codec::defaulted)
          .omit_when(&RateControl::deadzone_center, [](float v) { return v == 0.0f; })
          .field("curve", &RateControl::curve, codec::defaulted);
  return r;
}
const codec::Tagged<Mode>& codec_describe(const Mode*) {
  // Toggle is empty and needs no description of its own, so a toggle mode is just its tag.
  // RateControl adds its fields after the tag.
  static const auto t = codec::Tagged<Mode>("BindingMode")
                            .variant<Toggle>("toggle", "Toggle")
                            .variant<RateControl>("rate_control", "RateControl");
  return t;
}

const codec::Record<Binding>& codec_describe(const Binding*) {
  // Sensitivity is left out when it lies within 1e-6 of 1, so 1.0000005 is dropped and reads back
  // as the default 1.0, while 1.01 is written. A NaN fails the comparison and is therefore written
  // too.
  static const auto r =
      codec::Record<Binding>("Binding")
          .field("id", &Binding::id, codec::optional)
          .field("target", &Binding::target, codec::defaulted)
          .field("mode", &Binding::mode)
          .field("curve", &Binding::curve, codec::defaulted)
          .field("sensitivity", &Binding::sensitivity, codec::defaulted)
          .omit_when(&Binding::sensitivity, [](float v) { return std::fabs(v - 1.0f) < 1e-6f; });
  return r;
}

const codec::Record<Profile>& codec_describe(const Profile*) {
  // Empty virtual_inputs and input_rules are left out, whereas empty bindings and aliases are
  // written as [] and {}. The lists without a key still read back as empty because both fields are
  // defaulted.
  static const auto r =
      codec::Record<Profile>("Profile")
          .field("schema_version", &Profile::schema_version)
          .field("name", &Profile::name)
          .field("description", &Profile::description, codec::optional)
          .field("bindings", &Profile::bindings, codec::defaulted)
          .field("virtual_inputs", &Profile::virtual_inputs, codec::defaulted)
          .omit_when(&Profile::virtual_inputs, [](const auto& v) { return v.empty(); })
          .field("input_rules", &Profile::input_rules, codec::defaulted)
          .omit_when(&Profile::input_rules, [](const auto& v) { return v.empty(); })
          .field("aliases", &Profile::aliases, codec::defaulted);
  return r;
}

}  // namespace codec_test
