/*
 * Checks two untagged values of a profile: response curves and the aliases map. In both, the form
 * is picked by the shape of the input, and input that fits no form gives one general message
 * without naming the faulty key. A small record defined here puts the aliases map under a key,
 * because an empty value there is read differently from a written null.
 */
#include <gtest/gtest.h>

#include "profiles/alias.hpp"
#include "profiles/curve.hpp"
#include "profiles/tests/support.hpp"

namespace profiles {
namespace {

using profiles_test::json_text;
using profiles_test::message_of;
using profiles_test::yaml;
using profiles_test::yaml_of;
namespace cd = curve_def;

constexpr const char* kNoCurve = "data did not match any variant of untagged enum CurveDef";
constexpr const char* kNoAlias = "data did not match any variant of untagged enum AliasValue";

struct CurveCase {
  const char* name;
  const char* yaml;
  CurveDef expected;
};

class CurveShapes : public testing::TestWithParam<CurveCase> {};

TEST_P(CurveShapes, FormTakenFromShape) {
  auto c = yaml<CurveDef>(GetParam().yaml);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(*c, GetParam().expected);
}

// The `type` key plays no part in the choice: `{type: lut, k: 1.5, samples: [0, 1]}` has a `k` and
// so becomes an Expo. A form that nearly fits is passed over: p1 with three numbers is no point,
// so the reader goes on to `samples`. Empty text and an empty sample list are both accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurveShapes,
    testing::Values(CurveCase{"named", "linear", std::string("linear")},
                    CurveCase{"empty_name", "''", std::string()},
                    CurveCase{"expo_with_type", "{type: expo, k: 2}", cd::Expo{2.0f}},
                    CurveCase{"type_does_not_choose", "{type: lut, k: 1.5, samples: [0, 1]}",
                              cd::Expo{1.5f}},
                    CurveCase{"bezier", "{p1: [0.15, 0.35], p2: [0.55, 1.0]}",
                              cd::Bezier{{0.15f, 0.35f}, {0.55f, 1.0f}}},
                    CurveCase{"bad_bezier_then_lut", "{p1: [0, 1, 2], p2: [0, 1], samples: [0.7]}",
                              cd::Lut{{0.7f}}},
                    CurveCase{"empty_lut", "{samples: []}", cd::Lut{}},
                    CurveCase{"seven_samples", "{samples: [0.0, 0.15, 0.32, 0.5, 0.68, 0.85, 1.0]}",
                              cd::Lut{{0.0f, 0.15f, 0.32f, 0.5f, 0.68f, 0.85f, 1.0f}}}),
    [](const testing::TestParamInfo<CurveCase>& info) { return std::string(info.param.name); });

TEST(Curve, ShapesThatFitNoForm) {
  // A bare scalar is a curve name only if it is text, so 1.5, true and `~` are refused, as is a
  // fitting map wrapped in a list.
  for (const char* bad : {"~", "1.5", "true", "[0, 1]", "{}", "{k: '2'}", "{p1: [0, 1]}",
                          "{p1: [0, 1, 2], p2: [0, 1]}", "{samples: [a]}", "[{k: 1}]"}) {
    EXPECT_EQ(message_of(yaml<CurveDef>(bad)), kNoCurve) << bad;
  }
  EXPECT_EQ(message_of(json_text<CurveDef>("null")), kNoCurve);
}

TEST(Curve, WrittenWithoutTag) {
  // The number keeps its decimal point, `2.0`, so it is still recognizable as a float in the text.
  EXPECT_EQ(codec::to_json_text(CurveDef(cd::Expo{2.0f})), R"({"k":2.0})");
  EXPECT_EQ(codec::to_json_text(default_curve()), R"("linear")");
  EXPECT_EQ(yaml_of(CurveDef(cd::Bezier{{0.15f, 0.35f}, {0.55f, 1.0f}})),
            "p1:\n- 0.15\n- 0.35\np2:\n- 0.55\n- 1.0\n");
}

// The aliases map as a document holds it.
struct AliasDoc {
  Aliases aliases;
};
const codec::Record<AliasDoc>& codec_describe(const AliasDoc*) {
  // The description is built on the first call and then shared, so the returned reference stays
  // valid.
  static const auto r =
      codec::Record<AliasDoc>("AliasDoc").field("aliases", &AliasDoc::aliases, codec::defaulted);
  return r;
}

TEST(Alias, KeyWithNothingAfterItIsAnEmptyMap) {
  // A key with nothing after it gives an empty map, but a written `~` is an error placed at column
  // 10, just after the nine characters of `aliases: `.
  auto empty = yaml<AliasDoc>("aliases:\n");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->aliases.empty());
  auto null = yaml<AliasDoc>("aliases: ~\n");
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().to_string(),
            "aliases: invalid type: unit value, expected a map at line 1 column 10");
}

TEST(Alias, ValueForms) {
  // Quotes matter here: '5' is text and makes a plain alias, while a bare 5 is refused in the next
  // test. In the full form a null endpoint is left unset and the unknown `note` is dropped.
  auto a = yaml<Aliases>(
      "throttle: CurrentDrivableActor/Throttle(Lever).InputValue\n"
      "five: '5'\n"
      "empty_full: {}\n"
      "action_only: {endpoint: ~, action: horn, note: x}\n");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->at("throttle"), AliasValue("CurrentDrivableActor/Throttle(Lever).InputValue"));
  EXPECT_EQ(a->at("five"), AliasValue("5"));
  EXPECT_EQ(a->at("empty_full"), AliasValue(alias_value::Full{}));
  EXPECT_EQ(a->at("action_only"),
            AliasValue(alias_value::Full{std::nullopt, "horn", false, std::nullopt}));
  // Sorted by name; a full value always carries is_optional.
  EXPECT_EQ(codec::to_json_text(*a),
            R"({"action_only":{"action":"horn","is_optional":false},"empty_full":)"
            R"({"is_optional":false},"five":"5","throttle":)"
            R"("CurrentDrivableActor/Throttle(Lever).InputValue"})");
}

TEST(Alias, Refusals) {
  // `yes` is text and not a boolean, and `is_optional` may be left out but not set to null.
  for (const char* bad : {"5", "true", "~", "", "[a]", "{is_optional: yes}", "{is_optional: ~}",
                          "{action: a, action: b}", "{endpoint: 5}"}) {
    EXPECT_EQ(message_of(yaml<Aliases>(std::string("x: ") + bad)), kNoAlias) << bad;
  }
}

TEST(Alias, MapForms) {
  // For a repeated alias name the later entry replaces the earlier one, in contrast to a repeated
  // field inside an alias, which makes that alias fail.
  auto twice = json_text<Aliases>(R"({"a":"first","a":"second"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->at("a"), AliasValue("second"));
  auto yaml_twice = yaml<Aliases>("a: first\na: second\n");
  ASSERT_TRUE(yaml_twice);
  EXPECT_EQ(yaml_twice->at("a"), AliasValue("second"));

  EXPECT_EQ(message_of(yaml<Aliases>("~")), "invalid type: unit value, expected a map");
  EXPECT_EQ(message_of(json_text<Aliases>("null")), "invalid type: null, expected a map");
  EXPECT_EQ(codec::to_json_text(Aliases{}), "{}");
}

}  // namespace
}  // namespace profiles
