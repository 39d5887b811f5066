/*
 * Holds the codec descriptions of the binding modes, their option enums and the notch entries.
 * Reading a mode starts at the Tagged table, where the tag picks a struct, whose record then names
 * the fields to read; writing follows the same tables. Fields marked defaulted fall back to the
 * initialisers in the header, so changing an initialiser changes what existing files mean.
 * Optional fields keep "not given" apart from zero. Nothing here checks ranges or how fields
 * relate to each other.
 */
#include "profiles/binding_mode.hpp"

#include "profiles/names.hpp"

namespace profiles {

// These texts are what files hold. An enumerator can be renamed in the code alone, but changing
// its text stops stored profiles from reading.
const codec::Enum<AxisDirection>& codec_describe(const AxisDirection*) {
  static const codec::Enum<AxisDirection> e(
      "AxisDirection",
      {{"increase", AxisDirection::Increase}, {"decrease", AxisDirection::Decrease}});
  return e;
}

const codec::Enum<AxisRangeSymmetry>& codec_describe(const AxisRangeSymmetry*) {
  static const codec::Enum<AxisRangeSymmetry> e(
      "AxisRangeSymmetry", {{"symmetric", AxisRangeSymmetry::Symmetric},
                            {"positive_only", AxisRangeSymmetry::PositiveOnly},
                            {"negative_only", AxisRangeSymmetry::NegativeOnly}});
  return e;
}

const codec::Enum<UnipolarFold>& codec_describe(const UnipolarFold*) {
  static const codec::Enum<UnipolarFold> e("UnipolarFold",
                                           {{"clamp_positive", UnipolarFold::ClampPositive},
                                            {"absolute_value", UnipolarFold::AbsoluteValue}});
  return e;
}

const codec::Enum<SpringBehavior>& codec_describe(const SpringBehavior*) {
  static const codec::Enum<SpringBehavior> e("SpringBehavior",
                                             {{"hold_relative", SpringBehavior::HoldRelative}});
  return e;
}

namespace notch_entry {

// An absent hold_ms stays unset, which code using the entry can tell from an explicit 0.
const codec::Record<Extended>& codec_describe(const Extended*) {
  // Only a mapping is an extended entry; a list never is.
  static const auto r = codec::Record<Extended>("Extended")
                            .field("pos", &Extended::pos)
                            .field("hold_ms", &Extended::hold_ms, codec::optional)
                            .without_list_form();
  return r;
}

const codec::Untagged<NotchEntry>& codec_describe(const NotchEntry*) {
  static const auto u =
      codec::Untagged<NotchEntry>("NotchEntry").alternative<float>().alternative<Extended>();
  return u;
}

}  // namespace notch_entry

namespace binding_mode {

namespace {
bool is_zero(float v) { return v == 0.0f; }  // -0.0 too; NaN is written
}  // namespace

const codec::Record<UnipolarFromBipolar>& codec_describe(const UnipolarFromBipolar*) {
  static const auto r = codec::Record<UnipolarFromBipolar>("UnipolarFromBipolar")
                            .field("fold", &UnipolarFromBipolar::fold);
  return r;
}

// Only deadzone_center has an omit rule, and it is exact: 0 disappears from the output, while a
// tiny value stays. zero_snap_threshold also defaults to 0 but has no such rule. Each clamp may be
// given without the other.
const codec::Record<RateControl>& codec_describe(const RateControl*) {
  static const auto r =
      codec::Record<RateControl>("RateControl")
          .field("max_rate", &RateControl::max_rate)
          .field("deadzone_center", &RateControl::deadzone_center, codec::defaulted)
          .omit_when(&RateControl::deadzone_center, is_zero)
          .field("curve", &RateControl::curve, codec::defaulted)
          .field("clamp_min", &RateControl::clamp_min, codec::optional)
          .field("clamp_max", &RateControl::clamp_max, codec::optional)
          .field("zero_snap_threshold", &RateControl::zero_snap_threshold, codec::defaulted);
  return r;
}

// With only the two unmarked fields given, hold_ms is 0, min_repeat_hz is 1 and direction is
// Symmetric, while max_repeat_hz and hold_threshold stay unset. No line here compares
// min_repeat_hz with max_repeat_hz.
const codec::Record<SpringDetent>& codec_describe(const SpringDetent*) {
  static const auto r = codec::Record<SpringDetent>("SpringDetent")
                            .field("activation_threshold", &SpringDetent::activation_threshold)
                            .field("hold_ms", &SpringDetent::hold_ms, codec::defaulted)
                            .field("min_repeat_hz", &SpringDetent::min_repeat_hz, codec::defaulted)
                            .field("max_repeat_hz", &SpringDetent::max_repeat_hz, codec::optional)
                            .field("step_on_commit", &SpringDetent::step_on_commit)
                            .field("hold_threshold", &SpringDetent::hold_threshold, codec::optional)
                            .field("direction", &SpringDetent::direction, codec::defaulted);
  return r;
}

const codec::Record<SpringMode>& codec_describe(const SpringMode*) {
  static const auto r =
      codec::Record<SpringMode>("SpringMode")
          .field("behavior", &SpringMode::behavior, codec::defaulted)
          .field("activation_threshold", &SpringMode::activation_threshold)
          .field("release_threshold", &SpringMode::release_threshold, codec::optional)
          .field("direction", &SpringMode::direction, codec::defaulted);
  return r;
}

// The two repeat fields are whole numbers that default to 0 when left out. Direction has an
// initialiser in the struct too, but is not marked defaulted here.
const codec::Record<Incremental>& codec_describe(const Incremental*) {
  static const auto r =
      codec::Record<Incremental>("Incremental")
          .field("step", &Incremental::step)
          .field("direction", &Incremental::direction)
          .field("repeat_delay_ms", &Incremental::repeat_delay_ms, codec::defaulted)
          .field("repeat_rate_hz", &Incremental::repeat_rate_hz, codec::defaulted);
  return r;
}

const codec::Record<Relative>& codec_describe(const Relative*) {
  static const auto r = codec::Record<Relative>("Relative")
                            .field("step", &Relative::step)
                            .field("clamp_min", &Relative::clamp_min, codec::optional)
                            .field("clamp_max", &Relative::clamp_max, codec::optional);
  return r;
}

// Nothing here sorts the positions or removes duplicates, so code that needs them ascending cannot
// rely on this record for it.
const codec::Record<SnapPositions>& codec_describe(const SnapPositions*) {
  static const auto r =
      codec::Record<SnapPositions>("SnapPositions").field("positions", &SnapPositions::positions);
  return r;
}

// The key hold_ms occurs at two levels: here it is a plain number for the whole control, while
// inside an Extended notch it is optional and belongs to that notch.
const codec::Record<NotchKeyboard>& codec_describe(const NotchKeyboard*) {
  static const auto r = codec::Record<NotchKeyboard>("NotchKeyboard")
                            .field("notches", &NotchKeyboard::notches)
                            .field("up_key", &NotchKeyboard::up_key)
                            .field("down_key", &NotchKeyboard::down_key)
                            .field("hold_ms", &NotchKeyboard::hold_ms);
  return r;
}

const codec::Record<Macro>& codec_describe(const Macro*) {
  static const auto r = codec::Record<Macro>("Macro").field("name", &Macro::name);
  return r;
}

// The first text is the stored tag, so it must stay stable, and each new mode needs a line here as
// well as a place in the variant. DirectAbsolute, DirectBipolar, Momentary and Toggle have no
// fields and therefore no record describer.
const codec::Tagged<BindingMode>& codec_describe(const BindingMode*) {
  static const auto t =
      codec::Tagged<BindingMode>("BindingMode")
          .variant<DirectAbsolute>("direct_absolute", "DirectAbsolute")
          .variant<DirectBipolar>("direct_bipolar", "DirectBipolar")
          .variant<UnipolarFromBipolar>("unipolar_from_bipolar", "UnipolarFromBipolar")
          .variant<RateControl>("rate_control", "RateControl")
          .variant<SpringDetent>("spring_detent", "SpringDetent")
          .variant<SpringMode>("spring_mode", "SpringMode")
          .variant<Incremental>("incremental", "Incremental")
          .variant<Relative>("relative", "Relative")
          .variant<SnapPositions>("snap_positions", "SnapPositions")
          .variant<NotchKeyboard>("notch_keyboard", "NotchKeyboard")
          .variant<Momentary>("momentary", "Momentary")
          .variant<Toggle>("toggle", "Toggle")
          .variant<Macro>("macro", "Macro");
  return t;
}

// Gives only the variant index and builds no mode: "direct_absolute" gives 0, "spring_mode" gives
// 5 and "macro" gives 12. Inserting a mode in the middle of the variant would shift the numbers
// after it.
common::Result<std::size_t, codec::Error> from_tag_name(std::string_view tag) {
  return variant_from_name<BindingMode>(tag);
}

}  // namespace binding_mode

}  // namespace profiles
