/*
 * Checks the text functions that stand between a caller's paths and values and the request target.
 * Paths are brought to one normal form, which EndpointPath stores and shares between copies.
 * Values are written as query text, with a separate route for scalars that must agree with the
 * JSON writer. The remaining tests read subscription ids from loosely typed JSON, escape text for
 * the target and detect segments that climb out of a path.
 */
#include "tsw_client/paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using nlohmann::json;
using tsw_client::normalize_endpoint_path;

struct PathCase {
  std::string input;
  std::string normal;
};

class NormalizeTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(NormalizeTest, GivesTheNormalForm) {
  EXPECT_EQ(normalize_endpoint_path(GetParam().input), GetParam().normal);
}

// A path that already has a dot keeps its start, and at most the slash before "Function." turns
// into a dot. One with slashes but no dot gets its last slash turned into a dot, and
// CurrentDrivableActor in front if it has no known root: "A/B/C" becomes
// "CurrentDrivableActor/A/B.C". Two segments under a known root stay as they are, as does a single
// word. Percent escapes are decoded first, but a plus sign is not read as a space.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeTest,
    ::testing::Values(
        PathCase{"CurrentDrivableActor/Function.HUD_GetSpeed",
                 "CurrentDrivableActor.Function.HUD_GetSpeed"},
        PathCase{"CurrentFormation/0/Function.HUD_GetSpeed",
                 "CurrentFormation/0.Function.HUD_GetSpeed"},
        PathCase{"CurrentFormation/0/PassengerDoorL.Function.GetCurrentOutputValue",
                 "CurrentFormation/0/PassengerDoorL.Function.GetCurrentOutputValue"},
        PathCase{"CurrentFormation/0", "CurrentFormation/0"},
        PathCase{"VirtualRailDriver.Throttle", "VirtualRailDriver.Throttle"},
        PathCase{"VirtualRailDriver.A/B", "VirtualRailDriver.A/B"},
        PathCase{"CurrentDrivableActor/BP_Sifa_Service.Property.bIsCutIn",
                 "CurrentDrivableActor/BP_Sifa_Service.Property.bIsCutIn"},
        PathCase{"CurrentDrivableActor/UnlockControls/InputValue",
                 "CurrentDrivableActor/UnlockControls.InputValue"},
        PathCase{"CurrentDrivableActor/UnlockControls", "CurrentDrivableActor/UnlockControls"},
        PathCase{"UnlockControls/InputValue", "CurrentDrivableActor/UnlockControls.InputValue"},
        PathCase{"A/B/C", "CurrentDrivableActor/A/B.C"}, PathCase{"Throttle", "Throttle"},
        PathCase{"", ""},
        PathCase{"CurrentDrivableActor%2FUnlockControls%2FInputValue",
                 "CurrentDrivableActor/UnlockControls.InputValue"},
        PathCase{"A%2fB", "CurrentDrivableActor/A.B"},
        PathCase{"A%2FB%FF", "A%2FB%FF"},  // decodes to invalid UTF-8: kept undecoded
        PathCase{"A%2", "A%2"}, PathCase{"A+B/C", "CurrentDrivableActor/A+B.C"},
        PathCase{"Weather%20Manager.Temperature", "Weather Manager.Temperature"}));

TEST(EndpointPathTest, HoldsTheNormalisedTextAndSharesIt) {
  tsw_client::EndpointPath a("UnlockControls/InputValue");
  tsw_client::EndpointPath b = a;
  EXPECT_EQ(a.text(), "CurrentDrivableActor/UnlockControls.InputValue");
  // Equal addresses show that a copy refers to the same string, which makes copying a path cheap.
  EXPECT_EQ(&a.text(), &b.text());
  EXPECT_EQ(tsw_client::EndpointPath().text(), "");
  // Normalising a path that is already normal changes nothing, so both spellings compare equal.
  EXPECT_EQ(a, tsw_client::EndpointPath("CurrentDrivableActor/UnlockControls.InputValue"));
}

TEST(ValueToQueryTextTest, WritesEachType) {
  EXPECT_EQ(tsw_client::value_to_query_text(json(true)), "true");
  EXPECT_EQ(tsw_client::value_to_query_text(json(false)), "false");
  EXPECT_EQ(tsw_client::value_to_query_text(json(nullptr)), "null");
  EXPECT_EQ(tsw_client::value_to_query_text(json(0.5)), "0.5");
  // A whole floating-point number keeps its ".0", which sets it apart from an integer.
  EXPECT_EQ(tsw_client::value_to_query_text(json(1.0)), "1.0");
  EXPECT_EQ(tsw_client::value_to_query_text(json(-2)), "-2");
  EXPECT_EQ(tsw_client::value_to_query_text(json(42u)), "42");
  EXPECT_EQ(tsw_client::value_to_query_text(json("abc")), "abc");
  // A string is written bare, without outer quotes or escapes, unlike its JSON form; arrays and
  // objects become compact JSON with sorted keys.
  EXPECT_EQ(tsw_client::value_to_query_text(json("a \"b\"")), "a \"b\"");
  EXPECT_EQ(tsw_client::value_to_query_text(json::array({1, 2})), "[1,2]");
  EXPECT_EQ(tsw_client::value_to_query_text(json{{"b", 1}, {"a", "x"}}), "{\"a\":\"x\",\"b\":1}");
}

// Every number, boolean and null gets the JSON writer's own text, without a string of its own.
TEST(ValueToQueryTextTest, ScalarTextIsTheWritersText) {
  tsw_client::ScalarText room;
  // These sit at the edges of number formatting: minus zero, both exponent forms, widened floats,
  // a large negative integer and the largest unsigned 64-bit one.
  std::vector<json> values = {json(0.0),
                              json(-0.0),
                              json(1e-7),
                              json(1e21),
                              json(0.1f),
                              json(-1.5f),
                              json(123456.0),
                              json(1e15),
                              json(-7),
                              json(-(1LL << 62)),
                              json(18446744073709551615ull),
                              json(true),
                              json(nullptr)};
  // Every single-precision value of a control's travel, widened as direct writes widen it.
  for (int i = -1000; i <= 1000; ++i) values.emplace_back(static_cast<double>(i / 997.0f));
  // The steps of i / 997 have no finite binary form except at 0 and ±997, so after widening from
  // float they show long digit strings, where two number writers would be most likely to differ.
  for (const json& v : values) {
    auto text = tsw_client::scalar_query_text(v, room);
    ASSERT_TRUE(text) << v.dump();
    EXPECT_EQ(*text, v.dump()) << v.dump();
    EXPECT_EQ(tsw_client::value_to_query_text(v), v.dump());
  }
  // JSON has no text for NaN or infinity, so both are written as null.
  for (double odd : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(tsw_client::scalar_query_text(json(odd), room), "null");
  }
  // An empty result sends the caller to value_to_query_text, since strings and containers can be
  // of any length.
  EXPECT_FALSE(tsw_client::scalar_query_text(json("1.0"), room));
  EXPECT_FALSE(tsw_client::scalar_query_text(json::array({1}), room));
}

// Strings may have surrounding blanks, a plus sign and leading zeros, but no inner space. Numbers
// must be integers, so 17.0 is refused. The range ends at 4294967295 in both forms, and one more
// gives nothing instead of wrapping to 0.
TEST(JsonValueAsU32Test, ReadsIdsAndNothingElse) {
  for (const json& v :
       {json(17), json("17"), json("+17"), json("0017"), json(" 17 "), json("\t17\n")}) {
    EXPECT_EQ(tsw_client::json_value_as_u32(v), 17u) << v.dump();
  }
  EXPECT_EQ(tsw_client::json_value_as_u32(json(4294967295u)), 4294967295u);
  EXPECT_EQ(tsw_client::json_value_as_u32(json("4294967295")), 4294967295u);
  for (const json& v : {json(-1), json(17.5), json(17.0), json("-17"), json("1 7"),
                        json("4294967296"), json(4294967296u), json(""), json("   "), json("+"),
                        json("-"), json(nullptr), json(true), json::array({17}), json{{"a", 17}}}) {
    EXPECT_EQ(tsw_client::json_value_as_u32(v), std::nullopt) << v.dump();
  }
}

TEST(TargetTextTest, EscapesWhatWouldEndThePathEarly) {
  EXPECT_EQ(tsw_client::escape_target_text("A?B#C&D=E"), "A%3FB%23C%26D=E");
  // The percent sign is escaped too: "50%41" is sent as "50%2541" and decodes back to itself,
  // where unescaped it would arrive as "50A". Spaces and parentheses are left alone here.
  EXPECT_EQ(tsw_client::escape_target_text("1e+20 a+b 50%41"), "1e%2B20 a%2Bb 50%2541");
  EXPECT_EQ(tsw_client::escape_target_text("CurrentDrivableActor/Throttle(Lever).InputValue"),
            "CurrentDrivableActor/Throttle(Lever).InputValue");
}

TEST(TargetTextTest, FindsDotDotSegmentsInAllTheirForms) {
  // A backslash separates like a slash, %2e counts as a dot in either case, and tabs and line
  // breaks between the dots are skipped, because URL parsers may treat them so and would still see
  // "..".
  for (const char* p : {"..", "../info", "A/../../info", "A\\..\\info", "A/%2e%2E/B", "A/.%2e",
                        "A/.\n./B", "A/%2E%2e", "A/.\t\t\t\t\t\t\t\r\n./B"}) {
    EXPECT_TRUE(tsw_client::has_dot_dot_segment(p)) << p;
  }
  // The segment must be exactly two dots once decoded: three dots, a cut-off escape or further
  // letters do not count. An encoded slash, %2f, does not start a new segment.
  for (const char* p : {"A.B", "A/..B", "A/B..", "A/./B", "...", "CurrentDrivableActor.Function.X",
                        "A/%2e%2e.", "A/%2e%2", "A/%2e%2e%2e", "A/%2f..", "A/.%2e%2e/B"}) {
    EXPECT_FALSE(tsw_client::has_dot_dot_segment(p)) << p;
  }
}

}  // namespace
