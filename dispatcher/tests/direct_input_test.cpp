/*
 * Checks how control nodes of a simulator's tree become the direct input map, from single helpers
 * up to the whole build. The first tests call pure functions with literal names and JSON. The
 * DirectInputMapTest cases fill a test server's tree, run the reading task to its end and compare
 * the resulting nodes, the requests made or the log records. A LogCapture has to exist before the
 * call whose records it is to see.
 */
#include "dispatcher/direct_input.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "dispatcher/tests/tsw_fixture.hpp"
#include "testing/log_capture.hpp"

namespace dispatcher_test {
namespace {

using namespace dispatcher;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using json = nlohmann::json;

// Pins the order of the fallbacks: a usable input identifier wins and is returned trimmed,
// whatever the class says. Without one, the object class decides whether the control qualifies at
// all, and only then does the node name choose the identifier.
TEST(CandidateIdentifier, PrefersTheInputIdentifierThenTheObjectClassAndName) {
  using O = std::optional<std::string>;
  struct Case {
    const char* name;
    O input_identifier;
    O object_class;
    O expected;
  };
  // The match on "None" is exact, so "none" counts as a real identifier. Rows with a lever or
  // controller class qualify in either letter case, but "Lever_PUSHBUTTON" does not, although it
  // contains "Lever". "TrainBrake" has a fitting class and still gives nothing, because its name
  // maps to no identifier.
  const std::vector<Case> cases = {
      {"X", " AutomaticBrake\u3000", "PushButton", "AutomaticBrake"},
      {"X", "none", std::nullopt, "none"},
      {"Throttle_F", "None", "BP_Lever_C", "Throttle"},
      {"Throttle_F", "  ", "BP_Lever_C", "Throttle"},
      {"Throttle_F", "", "BP_Lever_C", "Throttle"},
      {"Throttle_F", std::nullopt, "BP_Lever_C", "Throttle"},
      {"PowerController_B", std::nullopt, "Some_Lever", "Throttle"},
      {"MasterController", std::nullopt, "MasterControllerComponent", "Throttle"},
      {"AFB_SpeedF", std::nullopt, "BP_Lever_C", "CruiseControlAdjust"},
      {"AFB-Speed-B", std::nullopt, "lever", "CruiseControlAdjust"},
      {"AFBController", std::nullopt, "Controller", "CruiseControlAdjust"},
      {"TrainBrake", std::nullopt, "BP_Lever_C", std::nullopt},
      {"Throttle", std::nullopt, "Lever_PUSHBUTTON", std::nullopt},
      {"Throttle", std::nullopt, "BP_Switch_C", std::nullopt},
      {"Throttle", std::nullopt, std::nullopt, std::nullopt},
      {"Throttle", "None", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidate_identifier(c.name, c.input_identifier, c.object_class), c.expected)
        << c.name << " " << c.input_identifier.value_or("-") << " " << c.object_class.value_or("-");
  }
  // Letters are lower-cased and digits kept; the underscore, hyphen, space and the non-ASCII
  // letter drop out.
  EXPECT_EQ(normalize_key("AFB_Speed-F ü9"), "afbspeedf9");
}

// Both spellings of the normalised sources lead to the same function name. The lookup is
// case-sensitive, so "inputnormalised" is unknown.
TEST(ValueFunctionName, NamesTheFunctionsOfTheSixSources) {
  EXPECT_EQ(value_function_name("Input"), "GetCurrentInputValue");
  EXPECT_EQ(value_function_name("Output"), "GetCurrentOutputValue");
  EXPECT_EQ(value_function_name("InputNormalised"), "GetNormalisedInputValue");
  EXPECT_EQ(value_function_name("InputNormalized"), "GetNormalisedInputValue");
  EXPECT_EQ(value_function_name("OutputNormalised"), "GetNormalisedOutputValue");
  EXPECT_EQ(value_function_name("OutputNormalized"), "GetNormalisedOutputValue");
  EXPECT_EQ(value_function_name("inputnormalised"), std::nullopt);
  EXPECT_EQ(value_function_name("Notch"), std::nullopt);
}

// The argument sets only the top-level valueSource; the single named entry keeps "Input", so a
// test can make one of them unknown without touching the other.
json display_info(const char* source = "Output") {
  return {{"mode", "Notched"},
          {"valueSource", source},
          {"namedValues", json::array({{{"displayName", "Off"},
                                        {"bDisplayNameIsFormatString", false},
                                        {"valueRange", {{"min", 0}, {"max", 0.1}}},
                                        {"valueSource", "Input"}}})}};
}

TEST(ParseDisplayInfo, ReadsTheInnerValueObjectOrTheTopLevel) {
  const DisplayInfo expected{"Notched", "Output", {{"Off", false, 0.0, 0.1, "Input"}}};
  EXPECT_EQ(parse_display_info("n", display_info()), expected);
  EXPECT_EQ(parse_display_info("n", json{{"value", display_info()}}), expected);
  // A "value" that is not an object is ignored and the top level is read instead.
  json with_number = display_info();
  with_number["value"] = 3;
  EXPECT_EQ(parse_display_info("n", with_number), expected);
  // Once "value" is an object it is the sole source: the missing mode is not taken from the
  // complete top level.
  json inner_without_mode = display_info();
  inner_without_mode["value"] = {{"valueSource", "Output"}};
  EXPECT_EQ(parse_display_info("n", inner_without_mode), std::nullopt);

  // Each required key is tried twice, first absent and then present with a number, which is the
  // wrong type for all three.
  for (const char* key : {"mode", "valueSource", "namedValues"}) {
    json missing = display_info();
    missing.erase(key);
    EXPECT_EQ(parse_display_info("n", missing), std::nullopt) << key;
    missing[key] = 1;
    EXPECT_EQ(parse_display_info("n", missing), std::nullopt) << key;
  }
  EXPECT_EQ(parse_display_info("n", json::array()), std::nullopt);
}

// Separates two outcomes: a malformed entry is left out without a warning, while an unknown
// valueSource, at the top or in an entry, is kept as read and logged.
TEST(ParseDisplayInfo, LeavesOutUnqualifiedEntriesAndWarnsOfUnknownSources) {
  testing_support::LogCapture logs;
  json doc = display_info("Notch");
  json entry = doc["namedValues"][0];
  json no_flag = entry;
  no_flag.erase("bDisplayNameIsFormatString");
  json bad_range = entry;
  // The string "1" is not accepted as a number, so this range disqualifies its entry.
  bad_range["valueRange"]["max"] = "1";
  json unknown = entry;
  unknown["valueSource"] = "Speed";
  doc["namedValues"] = json::array({no_flag, 7, bad_range, unknown});

  auto info = parse_display_info("CurrentDrivableActor/Throttle", doc);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->value_source, "Notch");
  ASSERT_EQ(info->named_values.size(), 1u);
  EXPECT_EQ(info->named_values[0].value_source, "Speed");

  const auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "DisplayInfo has unknown throttle valueSource");
  EXPECT_EQ(records[0].field("node"), "CurrentDrivableActor/Throttle");
  EXPECT_EQ(records[0].field("value_source"), "Notch");
  EXPECT_EQ(records[1].message, "namedValues entry has unknown throttle valueSource");
  // The index counts positions in the source array, not among the kept entries: three entries
  // before this one were dropped, so the only survivor reports 3.
  EXPECT_EQ(records[1].field("index"), "3");
  EXPECT_EQ(records[1].target, "direct_input");
}

// The set of endpoints depends on the identifier. Throttle and brake nodes share nine; the notch
// index comes on top for the throttle, which has a notch count of 4, and not for the brake, which
// has none. The cruise control gets just two, even with a notch count of 3, and Horn gets nothing.
TEST(PowerDisplayEndpoints, ListsPerIdentifierSortedAndWithoutDuplicates) {
  DirectInputNode throttle{"T", 0, 1, 0, 4u, 0, std::nullopt};
  // The repeated "Input" source names a function already in the common list and must not appear
  // twice; the unknown "Speed" adds no endpoint.
  DirectInputNode brake{
      "B",
      0,
      1,
      0,
      std::nullopt,
      0,
      DisplayInfo{"m", "Input", {{"x", false, 0, 1, "Input"}, {"y", false, 0, 1, "Speed"}}}};
  DirectInputNode cruise{"C", 0, 1, 0, 3u, 0, std::nullopt};
  DirectInputMap map = {{"Throttle", {throttle}},
                        {"DirectBrake", {brake}},
                        {"CruiseControlAdjust", {cruise}},
                        {"Horn", {node_at("H")}}};
  const std::vector<std::string> common = {".Function.GetCurrentInputValue",
                                           ".Function.GetCurrentOutputValue",
                                           ".Function.GetNormalisedInputValue",
                                           ".Function.GetNormalisedOutputValue",
                                           ".Property.DisplayInfo",
                                           ".Property.InteractionEnvironmentComponent",
                                           ".Property.bControlIsLocked",
                                           ".Property.bInputEnabled",
                                           ".Property.bIsSlaveLinked"};
  std::vector<std::string> expected = {"C.Function.CalcTargetOutputValue",
                                       "C.Function.GetCurrentOutputValue",
                                       "T.Function.GetCurrentNotchIndex"};
  for (const auto& suffix : common) {
    expected.push_back("B" + suffix);
    expected.push_back("T" + suffix);
  }
  // The loop appends B and T paths alternately, so the list has to be sorted before it can match:
  // 3 + 2 * 9 = 21 paths.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(power_display_endpoints(map), expected);
  EXPECT_THAT(power_display_endpoints({{"Horn", {node_at("H")}}}), IsEmpty());
}

class DirectInputMapTest : public TswTest {
 protected:
  // A null argument leaves the endpoint out of the tree altogether, which differs from an endpoint
  // that answers with null.
  void control(const std::string& node, json input_identifier, json object_class = nullptr) {
    server.add_node(node);
    if (!input_identifier.is_null()) endpoint(node, "Property.InputIdentifier", input_identifier);
    if (!object_class.is_null()) endpoint(node, "ObjectClass", object_class);
  }
};

// Of the controls set up here, four nodes under three identifiers survive. Reverser is dropped
// because it is neither in the known set nor built in, and Button1 because "None" sends it to its
// push button class, which yields no identifier.
TEST_F(DirectInputMapTest, BuildsTheMapFromDriverInputChildrenAndFixedPaths) {
  testing_support::LogCapture logs;
  control("DriverInput/Throttle", " Throttle ");
  endpoint("DriverInput/Throttle", "Function.GetMinimumInputValue", -1);
  endpoint("DriverInput/Throttle", "Function.GetMaximumInputValue", 1.0);
  endpoint("DriverInput/Throttle", "Function.GetDefaultInputValue", 0.1);
  endpoint("DriverInput/Throttle", "Function.GetNotchCount", 4);
  endpoint("DriverInput/Throttle", "Function.GetMinimumOutputValue", -0.5);
  endpoint("DriverInput/Throttle", "Property.DisplayInfo", json{{"value", display_info()}});
  control("DriverInput/Horn", "Horn");
  control("DriverInput/Reverser", "Reverser");
  control("DriverInput/AFB_SpeedF", nullptr, "BP_Lever_C");
  // Served on purpose although the build must not take it over; the expected node below has no
  // display info.
  endpoint("DriverInput/AFB_SpeedF", "Property.DisplayInfo", display_info());
  control("DriverInput/Button1", "None", "PushButton_Lever");
  control("CurrentDrivableActor/Throttle", nullptr, "BP_Throttle_Lever_C");
  // A boolean is not a number, so the minimum must stay at the default that node_at supplies.
  endpoint("CurrentDrivableActor/Throttle", "Function.GetMinimumInputValue", true);

  const auto map = run(build_direct_input_map(*rt, client, {"Horn", "CruiseControlAdjust"}));
  ASSERT_EQ(map.size(), 3u);
  ASSERT_EQ(map.at("Throttle").size(), 2u);
  const DirectInputNode driver{
      "DriverInput/Throttle", -1.0f, 1.0f, 0.1f, 4u, -0.5, parse_display_info("", display_info())};
  const DirectInputNode actor = node_at("CurrentDrivableActor/Throttle");
  EXPECT_THAT(map.at("Throttle"), UnorderedElementsAre(driver, actor));
  EXPECT_THAT(map.at("Horn"), ElementsAre(node_at("DriverInput/Horn")));
  // No DisplayInfo for an identifier outside the four.
  EXPECT_THAT(map.at("CruiseControlAdjust"), ElementsAre(node_at("DriverInput/AFB_SpeedF")));

  const auto built = logs.records().back();
  EXPECT_EQ(built.message, "directInput map built");
  EXPECT_EQ(built.field("identifier_count"), "3");
  EXPECT_EQ(built.field("node_count"), "4");
}

// With nothing known, AutomaticBrake still passes as a built-in identifier while Horn is filtered
// out.
TEST_F(DirectInputMapTest, OnlyTheFourBuiltInIdentifiersPassAnEmptyKnownSet) {
  control("DriverInput/Brake", "AutomaticBrake");
  control("DriverInput/Horn", "Horn");
  const auto map = run(build_direct_input_map(*rt, client, {}));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.contains("AutomaticBrake"));
}

// The bounds are 1 and 4294967295; one more no longer fits and gives none. 4.0 is refused although
// it is whole, because JSON keeps it as a floating-point number.
TEST_F(DirectInputMapTest, NotchCountIsOnlyAPositive32BitInteger) {
  const std::vector<std::pair<json, std::optional<std::uint32_t>>> cases = {
      {4, 4u},
      {1, 1u},
      {4294967295u, 4294967295u},
      {0, std::nullopt},
      {-3, std::nullopt},
      {4.0, std::nullopt},
      {2.5, std::nullopt},
      {4294967296u, std::nullopt},
      {"4", std::nullopt}};
  for (const auto& [answer, expected] : cases) {
    // Each row starts from an empty tree, so no answer is left over from the row before.
    server.clear_tree();
    endpoint("DriverInput/N", "Function.GetNotchCount", answer);
    endpoint("DriverInput/N", "Function.GetMinimumInputValue", 0.1);
    const auto [id, node] = run(read_direct_input_node(client, "DriverInput/N", "Reverser"));
    EXPECT_EQ(id, "Reverser");
    EXPECT_EQ(node.notch_count, expected) << answer;
    // The value is held as a float, so the comparison needs 0.1f; the double 0.1 would not be
    // equal.
    EXPECT_EQ(node.minimum_input_value, 0.1f);
    EXPECT_EQ(node.maximum_input_value, 1.0f);
  }
}

// The tree has no DriverInput node, so the listing itself fails. The build then stops early: no
// fixed path is requested and no summary is logged.
TEST_F(DirectInputMapTest, AFailedListingGivesAnEmptyMapAndReadsNothingElse) {
  testing_support::LogCapture logs;
  const auto map = run(build_direct_input_map(*rt, client, {"Horn"}));
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(logs.contains("failed to list DriverInput"));
  EXPECT_FALSE(logs.contains("directInput map built"));
  for (const auto& path : requested("GET"))
    EXPECT_EQ(path.find("CurrentDrivableActor"), std::string::npos);
}

// Here the node exists without children, so the listing succeeds and the build goes on. The fixed
// paths answer nothing, yet the summary is logged with zero counts.
TEST_F(DirectInputMapTest, AnEmptyListingStillTriesTheTenFixedPaths) {
  testing_support::LogCapture logs;
  server.add_node("DriverInput");
  const auto map = run(build_direct_input_map(*rt, client, {}));
  EXPECT_TRUE(map.empty());
  std::size_t identity_reads = 0;
  for (const auto& path : requested("GET")) {
    // Counting the InputIdentifier requests counts the nodes tried, as each fixed path is asked
    // for it once.
    identity_reads += path.ends_with(".Property.InputIdentifier") ? 1 : 0;
  }
  EXPECT_EQ(identity_reads, 10u);
  const auto built = logs.records().back();
  EXPECT_EQ(built.message, "directInput map built");
  EXPECT_EQ(built.field("identifier_count"), "0");
  EXPECT_EQ(built.field("node_count"), "0");
}

// Children come in byte order, so "B" stands before "a". The flag is set only from a JSON boolean:
// the string "true" and a missing endpoint both leave it empty.
TEST_F(DirectInputMapTest, SurfaceListsChildrenByNameWithTheirEnabledFlag) {
  endpoint("DriverInput/b", "Property.bInputEnabled", true);
  endpoint("DriverInput/B", "Property.bInputEnabled", "true");
  server.add_node("DriverInput/a");
  const auto surface = run(list_driver_input_surface(client));
  ASSERT_TRUE(surface);
  EXPECT_THAT(*surface, ElementsAre(DriverInputSurfaceEntry{"B", std::nullopt},
                                    DriverInputSurfaceEntry{"a", std::nullopt},
                                    DriverInputSurfaceEntry{"b", true}));
  // Without the DriverInput node the result holds no value, as distinct from an empty list.
  server.clear_tree();
  EXPECT_FALSE(run(list_driver_input_surface(client)));
}

}  // namespace
}  // namespace dispatcher_test
