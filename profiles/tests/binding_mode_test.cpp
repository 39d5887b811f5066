/*
 * Pins down how BindingMode values are read from YAML and JSON and how they are written back, to
 * the exact text. The tests parse a short document, inspect the alternative it chose or the
 * message it was refused with, and compare the serialised form where order and number format
 * matter. A parameterised table holds the many one-line documents, accepted and refused. The tests
 * share constants but no changing state, so they can run in any order.
 */
#include "profiles/binding_mode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "profiles/names.hpp"
#include "profiles/tests/support.hpp"

namespace profiles {
namespace {

using profiles_test::held_yaml;
using profiles_test::json_text;
using profiles_test::json_value;
using profiles_test::message_of;
using profiles_test::yaml;
namespace bm = binding_mode;

// The tail of the message for an unknown tag. Its order is also the numbering that from_tag_name
// uses, so a tag added in the middle shifts the indexes expected in the TagNames test.
constexpr const char* kThirteenTags =
    "expected one of `direct_absolute`, `direct_bipolar`, `unipolar_from_bipolar`, "
    "`rate_control`, `spring_detent`, `spring_mode`, `incremental`, `relative`, "
    "`snap_positions`, `notch_keyboard`, `momentary`, `toggle`, `macro`";

TEST(BindingMode, SpringDetentDefaultsAndWrittenKeyOrder) {
  // The document puts step_on_commit first and type second, so the order checked below must come
  // from the writer and not from the input.
  auto m =
      yaml<BindingMode>("{step_on_commit: 0.1, type: spring_detent, activation_threshold: 0.5}");
  // An ASSERT leaves the test here on failure, before a result without a value is dereferenced.
  ASSERT_TRUE(m) << m.error().to_string();
  const auto& sd = std::get<bm::SpringDetent>(*m);
  EXPECT_EQ(sd.hold_ms, 0u);
  EXPECT_EQ(sd.min_repeat_hz, 1.0f);
  EXPECT_FALSE(sd.max_repeat_hz);
  EXPECT_FALSE(sd.hold_threshold);
  EXPECT_EQ(sd.direction, AxisRangeSymmetry::Symmetric);
  // Defaulted fields such as hold_ms are written out, while the two unset optionals, max_repeat_hz
  // and hold_threshold, are left out altogether.
  EXPECT_EQ(codec::to_json_text(*m),
            R"({"type":"spring_detent","activation_threshold":0.5,"hold_ms":0,)"
            R"("min_repeat_hz":1.0,"step_on_commit":0.1,"direction":"symmetric"})");
}

TEST(BindingMode, RateControlWithAndWithoutDeadzoneCenter) {
  // The whole number 2 is accepted for a float field and comes back as 2.0.
  auto plain = json_value<BindingMode>(R"({"type":"rate_control","max_rate":2})");
  ASSERT_TRUE(plain);
  const auto& rc = std::get<bm::RateControl>(*plain);
  EXPECT_EQ(rc.max_rate, 2.0f);
  EXPECT_EQ(rc.curve, "linear");
  EXPECT_FALSE(rc.clamp_min);
  EXPECT_EQ(codec::to_json_text(*plain),
            R"({"type":"rate_control","max_rate":2.0,"curve":"linear","zero_snap_threshold":0.0})");

  auto dz = yaml<BindingMode>("{type: rate_control, max_rate: 2, deadzone_center: 0.05}");
  ASSERT_TRUE(dz);
  // A deadzone_center that is given takes its place between max_rate and curve; in the output
  // above, where it was not given, the key does not appear.
  EXPECT_EQ(profiles_test::yaml_of(*dz),
            "type: rate_control\nmax_rate: 2.0\ndeadzone_center: 0.05\ncurve: linear\n"
            "zero_snap_threshold: 0.0\n");

  // Negative zero is zero.
  bm::RateControl neg;
  neg.max_rate = 1.0f;
  // Minus zero compares equal to zero, and the output has no deadzone_center key, just as when the
  // field was never given.
  neg.deadzone_center = -0.0f;
  EXPECT_EQ(codec::to_json_text(BindingMode(neg)),
            R"({"type":"rate_control","max_rate":1.0,"curve":"linear","zero_snap_threshold":0.0})");
}

TEST(BindingMode, SpringModeThresholdsKeepSixtyFourBits) {
  auto sm = yaml<BindingMode>("{type: spring_mode, activation_threshold: 0.1}");
  ASSERT_TRUE(sm);
  EXPECT_EQ(codec::to_json_text(*sm),
            R"({"type":"spring_mode","behavior":"hold_relative","activation_threshold":0.1,)"
            R"("direction":"symmetric"})");
  // Exact equality shows that the threshold never passed through a 32-bit float, which would have
  // turned 0.1 into 0.10000000149011612.
  EXPECT_EQ(codec::to_json_value(*sm)["activation_threshold"].get<double>(), 0.1);

  auto inc = yaml<BindingMode>("{type: incremental, step: 0.1, direction: increase}");
  ASSERT_TRUE(inc);
  const nlohmann::json tree = codec::to_json_value(*inc);
  // Here the step is a 32-bit float, so the JSON tree holds its widened value,
  // 0.10000000149011612, and not the double 0.1.
  EXPECT_EQ(tree.at("step").get<double>(), static_cast<double>(0.1f));
  // A tree dump sorts its members by key, so type comes last here, whereas to_json_text puts it
  // first.
  EXPECT_EQ(tree.dump(), R"({"direction":"increase","repeat_delay_ms":0,"repeat_rate_hz":0,)"
                         R"("step":0.10000000149011612,"type":"incremental"})");
}

struct Case {
  // Becomes the suffix of the generated test's name, so it must be unique and made of letters,
  // digits and underscores only.
  std::string name;
  std::string yaml;
  std::string expected;  // "ok" or the reader's message
};

class ModeReading : public testing::TestWithParam<Case> {};

TEST_P(ModeReading, Message) {
  const Case& c = GetParam();
  // message_of gives "ok" for a document that was read, so this one comparison serves accepted and
  // refused cases alike.
  EXPECT_EQ(message_of(yaml<BindingMode>(c.yaml)), c.expected);
}

// Missing fields are reported in declaration order: a bare spring_detent names
// activation_threshold, not step_on_commit. Null is accepted for an optional such as clamp_min but
// refused for a merely defaulted field such as curve. The hold_ms pair sits on the 32-bit limit:
// 4294967295 passes and one more fails. In positional form the length reported for a short list is
// the zero-based place of the first required element that is absent: after [spring_detent, 0.5]
// the next three places can be left out, and step_on_commit stands at place 4. For a list that is
// too long it is the number of elements after the tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeReading,
    testing::Values(
        Case{"unit_with_leftovers", "{type: toggle, step: 1, curve: expo}", "ok"},
        Case{"type_last", "{max_rate: 1, type: rate_control}", "ok"},
        Case{"no_type", "{max_rate: 1}", "missing field `type`"},
        Case{"type_twice", "{type: toggle, type: toggle}", "duplicate field `type`"},
        Case{"capitalised_tag", "{type: Toggle}",
             std::string("unknown variant `Toggle`, ") + kThirteenTags},
        Case{"bare_text", "toggle",
             "invalid type: string \"toggle\", expected internally tagged enum BindingMode"},
        Case{"null", "~", "invalid type: unit value, expected internally tagged enum BindingMode"},
        Case{"spring_detent_alone", "{type: spring_detent}",
             "missing field `activation_threshold`"},
        Case{"spring_detent_no_step", "{type: spring_detent, activation_threshold: 0.5}",
             "missing field `step_on_commit`"},
        Case{"rate_control_alone", "{type: rate_control}", "missing field `max_rate`"},
        Case{"rate_control_any_curve", "{type: rate_control, max_rate: 1, curve: anything}", "ok"},
        Case{"rate_control_null_curve", "{type: rate_control, max_rate: 1, curve: ~}",
             "invalid type: unit value, expected a string"},
        Case{"repeat_rate_whole",
             "{type: incremental, step: 1, direction: decrease, "
             "repeat_rate_hz: 10}",
             "ok"},
        Case{"repeat_rate_float",
             "{type: incremental, step: 1, direction: decrease, repeat_rate_hz: 10.0}",
             "invalid type: floating point `10.0`, expected u32"},
        Case{"repeat_rate_negative",
             "{type: incremental, step: 1, direction: decrease, repeat_rate_hz: -1}",
             "invalid value: integer `-1`, expected u32"},
        Case{"incremental_no_direction", "{type: incremental, step: 1}",
             "missing field `direction`"},
        Case{"hold_ms_largest",
             "{type: spring_detent, activation_threshold: 0.5, "
             "step_on_commit: 1, hold_ms: 4294967295}",
             "ok"},
        Case{"hold_ms_too_large",
             "{type: spring_detent, activation_threshold: 0.5, "
             "step_on_commit: 1, hold_ms: 4294967296}",
             "invalid value: integer `4294967296`, expected u32"},
        Case{"hold_ms_fraction",
             "{type: spring_detent, activation_threshold: 0.5, "
             "step_on_commit: 1, hold_ms: 250.5}",
             "invalid type: floating point `250.5`, expected u32"},
        Case{"float_as_text", "{type: relative, step: '0.5'}",
             "invalid type: string \"0.5\", expected f32"},
        Case{"relative_null_clamp", "{type: relative, step: 1, clamp_min: ~}", "ok"},
        Case{"field_twice", "{type: relative, step: 1, step: 2}", "duplicate field `step`"},
        Case{"unknown_field_skipped", "{type: relative, step: 1, Step: x, speed: [1]}", "ok"},
        Case{"snap_empty", "{type: snap_positions, positions: []}", "ok"},
        Case{"snap_number", "{type: snap_positions, positions: 1}",
             "invalid type: integer `1`, expected a sequence"},
        Case{"snap_text_item", "{type: snap_positions, positions: [0.5, x]}",
             "invalid type: string \"x\", expected f32"},
        Case{"notch_keyboard_order", "{type: notch_keyboard, up_key: a, down_key: b}",
             "missing field `notches`"},
        Case{"notch_keyboard_hold", "{type: notch_keyboard, notches: [], up_key: a, down_key: b}",
             "missing field `hold_ms`"},
        Case{"macro_no_name", "{type: macro}", "missing field `name`"},
        Case{"macro_empty_name", "{type: macro, name: ''}", "ok"},
        Case{"unipolar_no_fold", "{type: unipolar_from_bipolar}", "missing field `fold`"},
        Case{"fold_case", "{type: unipolar_from_bipolar, fold: Clamp_Positive}",
             "unknown variant `Clamp_Positive`, expected `clamp_positive` or `absolute_value`"},
        Case{"behavior_other", "{type: spring_mode, activation_threshold: 0.1, behavior: x}",
             "unknown variant `x`, expected `hold_relative`"},
        Case{"direction_null",
             "{type: spring_detent, activation_threshold: 0.5, step_on_commit: 1, direction: ~}",
             "invalid type: unit value, expected string or map"},
        Case{"direction_number",
             "{type: spring_detent, activation_threshold: 0.5, step_on_commit: 1, direction: 1}",
             "invalid type: integer `1`, expected string or map"},
        Case{"direction_two_keys",
             "{type: spring_detent, activation_threshold: 0.5, "
             "step_on_commit: 1, direction: {symmetric: ~, "
             "positive_only: ~}}",
             "invalid value: map, expected map with a single key"},
        Case{"direction_index_past_end",
             "{type: spring_detent, activation_threshold: 0.5, "
             "step_on_commit: 1, direction: {3: ~}}",
             "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        Case{"positional_spring_detent", "[spring_detent, 0.5]",
             "invalid length 4, expected struct variant BindingMode::SpringDetent with 7 elements"},
        Case{"positional_too_long", "[macro, a, b]",
             "invalid length 2, expected 1 element in sequence"},
        Case{"positional_unipolar", "[unipolar_from_bipolar]",
             "invalid length 0, expected struct variant BindingMode::UnipolarFromBipolar with 1 "
             "element"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(BindingMode, PositionalFormFillsDefaults) {
  // After the tag the values fill activation_threshold, hold_ms, min_repeat_hz, max_repeat_hz and
  // step_on_commit in turn. The null keeps the fourth place so that 1.5 lands on step_on_commit;
  // the last two fields, hold_threshold and direction, are not given and take their defaults.
  auto m = json_text<BindingMode>(R"(["spring_detent", 0.5, 10, 2, null, 1.5])");
  ASSERT_TRUE(m) << m.error().to_string();
  const auto& sd = std::get<bm::SpringDetent>(*m);
  EXPECT_EQ(sd.hold_ms, 10u);
  EXPECT_EQ(sd.min_repeat_hz, 2.0f);
  EXPECT_FALSE(sd.max_repeat_hz);
  EXPECT_EQ(sd.step_on_commit, 1.5f);
  EXPECT_EQ(sd.direction, AxisRangeSymmetry::Symmetric);
}

TEST(BindingMode, UnitVariantWritesTypeAlone) {
  // A momentary mode has no fields, so the step is ignored on reading and gone on writing; the tag
  // is found even though it comes second.
  auto m = json_text<BindingMode>(R"({"step":1,"type":"momentary"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(codec::to_json_text(*m), R"({"type":"momentary"})");
  // JSON has no integer tags for modes.
  EXPECT_EQ(message_of(json_value<BindingMode>(R"({"type":11})")),
            "invalid type: integer `11`, expected variant identifier");
}

TEST(BindingMode, DirectionMapForms) {
  // One direction in three spellings: by name, by zero-based index, and by name with an empty map
  // in place of null.
  for (const char* form : {"{positive_only: ~}", "{1: ~}", "{positive_only: {}}"}) {
    auto m = yaml<BindingMode>(std::string("{type: spring_mode, activation_threshold: 0.1, "
                                           "direction: ") +
                               form + "}");
    ASSERT_TRUE(m) << form << ": " << m.error().to_string();
    EXPECT_EQ(std::get<bm::SpringMode>(*m).direction, AxisRangeSymmetry::PositiveOnly) << form;
    // The document gives no behavior, so this checks the default.
    EXPECT_EQ(std::get<bm::SpringMode>(*m).behavior, SpringBehavior::HoldRelative);
  }
}

TEST(BindingMode, NotchEntries) {
  auto m = yaml<BindingMode>(
      "type: notch_keyboard\nup_key: a\ndown_key: z\nhold_ms: 40\n"
      "notches: [0, 0.5, 1, {pos: 0.25, hold_ms: 300}, {pos: 0.75, hold_ms: ~, note: x}]\n");
  ASSERT_TRUE(m) << m.error().to_string();
  const auto& n = std::get<bm::NotchKeyboard>(*m).notches;
  // The count must be right before the entries are indexed below, hence ASSERT.
  ASSERT_EQ(n.size(), 5u);
  // Bare numbers, whole or not, become plain float entries; a map with pos becomes an extended
  // one.
  EXPECT_EQ(n[0], NotchEntry(0.0f));
  EXPECT_EQ(n[1], NotchEntry(0.5f));
  EXPECT_EQ(n[2], NotchEntry(1.0f));
  EXPECT_EQ(n[3], NotchEntry(notch_entry::Extended{0.25f, 300u}));
  EXPECT_EQ(n[4], NotchEntry(notch_entry::Extended{0.75f, std::nullopt}));
  // An extended entry without a time stays extended; the unknown key is gone.
  EXPECT_EQ(codec::to_json_text(n), R"([0.0,0.5,1.0,{"pos":0.25,"hold_ms":300},{"pos":0.75}])");

  // Whatever is wrong inside an entry, a negative time, a repeated pos or a plain text, the same
  // message comes out, without the particular cause that other fields report.
  const std::string kNotch = "data did not match any variant of untagged enum NotchEntry";
  for (const char* bad : {"'0.5'", "[0.25, 300]", "{hold_ms: 3}", "{pos: 0.5, hold_ms: -1}",
                          "{pos: 0.5, hold_ms: 1.5}", "{pos: 0.5, pos: 0.6}", "true", "~"}) {
    // Three good entries stand before the bad one, so the case also shows that a single bad entry
    // refuses the whole mode.
    EXPECT_EQ(message_of(yaml<BindingMode>(
                  std::string("{type: notch_keyboard, up_key: a, down_key: z, hold_ms: 1, "
                              "notches: [0, 0.1, 0.2, ") +
                  bad + "]}")),
              kNotch)
        << bad;
  }
  // Nothing after the key is null, not an empty list.
  EXPECT_EQ(message_of(yaml<BindingMode>("type: notch_keyboard\nup_key: a\ndown_key: z\n"
                                         "hold_ms: 1\nnotches:\n")),
            "invalid type: unit value, expected a sequence");
}

TEST(BindingMode, NonFiniteNumbers) {
  auto m = yaml<BindingMode>("{type: relative, step: .nan, clamp_min: -.inf, clamp_max: .inf}");
  ASSERT_TRUE(m) << m.error().to_string();
  const auto& r = std::get<bm::Relative>(*m);
  // NaN is unequal even to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(r.step));
  // YAML has spellings for NaN and both infinities, so all three values survive being written.
  EXPECT_EQ(profiles_test::yaml_of(*m),
            "type: relative\nstep: .nan\nclamp_min: -.inf\nclamp_max: .inf\n");
  const std::string json = codec::to_json_text(*m);
  // JSON has no such numbers, so each becomes null. Reading that text back does not restore the
  // mode: the required step refuses null, and an infinite clamp would come back as no clamp.
  EXPECT_EQ(json, R"({"type":"relative","step":null,"clamp_min":null,"clamp_max":null})");
  // Non-optional null is refused; an optional one reads as absent.
  EXPECT_EQ(message_of(json_text<BindingMode>(json)), "invalid type: null, expected f32");
  auto back = json_text<BindingMode>(R"({"type":"relative","step":1,"clamp_min":null})");
  ASSERT_TRUE(back);
  EXPECT_FALSE(std::get<bm::Relative>(*back).clamp_min);
}

TEST(BindingMode, TagNames) {
  // The result is a zero-based position in the tag list: notch_keyboard is the tenth of thirteen,
  // giving 9, and macro is the last, giving 12.
  EXPECT_EQ(*bm::from_tag_name("notch_keyboard"), 9u);
  EXPECT_EQ(*bm::from_tag_name("macro"), 12u);
  // This text begins two real tags, spring_detent and spring_mode, but a tag has to match in full.
  auto bad = bm::from_tag_name("spring");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, std::string("unknown variant `spring`, ") + kThirteenTags);
  // Goes the other way, from a held alternative to its tag.
  EXPECT_EQ(variant_name(BindingMode(bm::Toggle{})), "toggle");
}

}  // namespace
}  // namespace profiles
