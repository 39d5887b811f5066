/*
 * Checks the pure functions that turn names and endpoint paths into keys, needs, members and
 * ratings. They are called directly on literal input, with no log, game or shared state, so the
 * tests can run in any order. The tables pin the edges of the matching rules: where a prefix ends,
 * which of two matching needs wins, and what empty or symbol-only text gives.
 */
#include "engine/investigation/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace engine::investigation;
using C = EndpointInvestigationConfidence;

TEST(InvestigationKeys, NamesReduceToKeysAndNodePathsToTheirNormalForm) {
  EXPECT_EQ(normalize_key("HUD_GetSpeed"), "hudgetspeed");
  EXPECT_EQ(normalize_key("Speed control / AFB"), "speedcontrolafb");
  // Umlauts are dropped, not turned into ASCII letters, so a name made only of such characters
  // reduces to the empty key.
  EXPECT_EQ(normalize_key("ÄÖ!"), "");
  // Slashes at the ends go, and "Root/" is put in front unless the first segment is exactly
  // "Root": "root/x" and "RootNode" both get the prefix. A double slash inside the path stays.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"/CurrentDrivableActor/", "Root/CurrentDrivableActor"},
      {"Root/DriverAid", "Root/DriverAid"},
      {"root/x", "Root/root/x"},
      {"RootNode", "Root/RootNode"},
      {"Root//A", "Root//A"},
      {"/", "Root"},
      {"", "Root"},
      {"Root/", "Root"}};
  for (const auto& [in, out] : paths) EXPECT_EQ(normalize_node_path(in), out) << in;
}

TEST(InvestigationKeys, TextsNameNeedsByTheirIdOrLabel) {
  // The whole reduced text must equal a reduced id or label: "WHEEL-SLIP" becomes "wheelslip", as
  // the id "wheel_slip" does, while "slip" is a mere part and gives none. "!!" reduces to the
  // empty key, which must match no need.
  const std::vector<std::pair<std::string, std::optional<TelemetryNeed>>> cases = {
      {"wheel_slip", TelemetryNeed::WheelSlip},
      {"Wheel Slip", TelemetryNeed::WheelSlip},
      {"WHEEL-SLIP", TelemetryNeed::WheelSlip},
      {"Wheel slip state", TelemetryNeed::WheelSlip},
      {"Speed control / AFB", TelemetryNeed::SpeedControl},
      {"DOORS", TelemetryNeed::Doors},
      {"Door state", TelemetryNeed::Doors},
      {"slip", std::nullopt},
      {"AFB", std::nullopt},
      {"", std::nullopt},
      {"!!", std::nullopt}};
  for (const auto& [text, need] : cases) EXPECT_EQ(need_from_text(text), need) << text;
  EXPECT_EQ(need_id(TelemetryNeed::PowerAndBrakeControls), "power_and_brake_controls");
  EXPECT_EQ(need_label(TelemetryNeed::Identity), "Train identity");
}

TEST(InvestigationKeys, EndpointPathsSuggestNeeds) {
  // The Sifa row also names a door, and Sifa must win, so a change in precedence between needs
  // shows up here.
  const std::vector<std::pair<std::string, std::optional<TelemetryNeed>>> cases = {
      {"DriverAid.Data.Route", TelemetryNeed::RouteData},
      {"CurrentDrivableActor/TractionControl.Property.LockActive", TelemetryNeed::TractionLock},
      {"CurrentDrivableActor/Sifa_DoorThing.Property.X", TelemetryNeed::Sifa},
      {"CurrentDrivableActor.Function.GetCurrentSpeedKPH", std::nullopt},
      {"CurrentDrivableActor.Function.HUD_GetSpeed", TelemetryNeed::Speed},
      {"X/Brake.Property.BrakeCylinderPressure", TelemetryNeed::Effort}};
  for (const auto& [path, need] : cases) EXPECT_EQ(classify_endpoint_category(path), need) << path;
  EXPECT_TRUE(in_dashboard_catalogue("CurrentDrivableActor.Function.HUD_GetSpeed"));
  // A longer path that merely begins with a listed endpoint is not in the catalogue.
  EXPECT_FALSE(in_dashboard_catalogue("CurrentDrivableActor.Function.HUD_GetSpeed.X"));
}

TEST(InvestigationKeys, GameSideActionsAreRefusedWhateverTheirLetterCase) {
  // The refused words count at the start of the function name, whatever follows them: "Setup" is
  // refused because it begins with "Set", while "GetRecord" passes because "Record" comes later.
  const std::vector<std::pair<std::string, bool>> members = {
      {"Function.HUD_GetSpeed", true}, {"Function.SetSpeed", false}, {"Function.Setup", false},
      {"Function.JumpTo", false},      {"Function.AskX", false},     {"Function.RecordY", false},
      {"Function.setSpeed", false},    {"function.RECORDY", false},  {"Function.Go", true},
      {"Function.GetRecord", true},    {"InputValue", true},         {"Function.", true}};
  for (const auto& [member, safe] : members) EXPECT_EQ(is_safe_to_sample(member), safe) << member;
  EXPECT_EQ(endpoint_member("CurrentDrivableActor.Function.HUD_GetSpeed"), "Function.HUD_GetSpeed");
  EXPECT_EQ(endpoint_member("CurrentDrivableActor/PZB_Service_V3.Function.PZB_GetProgramMode"),
            "Function.PZB_GetProgramMode");
  // With no dot in the last segment, that segment itself is the member.
  EXPECT_EQ(endpoint_member("A/B"), "B");
}

TEST(InvestigationKeys, TheFilterProposesOnlyEndpointsWorthALook) {
  struct Case {
    std::string endpoint, node, member;
    bool proposed;
  };
  // Near-identical rows show what decides. CalcTargetOutputValue passes on the AFB node but not on
  // Throttle, so the node counts too. InputValue is refused only as a whole name, since
  // InputValueOutput passes, whereas IsBeingDestroyed is refused with more text after it as well.
  const std::vector<Case> cases = {
      {"A.Function.SetSpeed", "Root/A", "Function.SetSpeed", false},
      {"A.Function.JumpTo", "Root/A", "Function.JumpTo", false},
      {"A.Function.GetCurrentSpeedKPH", "Root/A", "Function.GetCurrentSpeedKPH", true},
      {"A.Property.bIsEnabledDefault", "Root/A", "Property.bIsEnabledDefault", false},
      {"A.Property.InputIdentifier", "Root/A", "Property.InputIdentifier", false},
      {"A.Property.Mode", "Root/A", "Property.Mode", true},
      {"A.Property.WarningStateAcoustic", "Root/A", "Property.WarningStateAcoustic", true},
      {"A.Function.IsBeingDestroyed", "Root/A", "Function.IsBeingDestroyed", false},
      {"A.Function.IsBeingDestroyedSoon", "Root/A", "Function.IsBeingDestroyedSoon", false},
      {"CurrentDrivableActor/AFB_Speed_F.Function.CalcTargetOutputValue",
       "Root/CurrentDrivableActor/AFB_Speed_F", "Function.CalcTargetOutputValue", true},
      {"CurrentDrivableActor/Throttle.Function.CalcTargetOutputValue",
       "Root/CurrentDrivableActor/Throttle", "Function.CalcTargetOutputValue", false},
      {"A.InputValue", "Root/A", "InputValue", false},
      {"A.InputValueOutput", "Root/A", "InputValueOutput", true},
      {"A.Function.GetMaximumSpeed", "Root/A", "Function.GetMaximumSpeed", false},
      {"A.Function.IsSlipping", "Root/A", "Function.IsSlipping", true},
      {"A.Function.PZBGet_Mode", "Root/A", "Function.PZBGet_Mode", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_candidate_endpoint(c.endpoint, c.node, c.member), c.proposed) << c.member;
}

TEST(InvestigationKeys, ConfidenceCountsMemberContextAndShape) {
  using S = EndpointInvestigationSample;
  auto sample = [](std::string shape) { return std::vector<S>{{"t", shape, "v"}}; };
  struct Case {
    std::string member, node;
    std::vector<S> samples;
    C confidence;
  };
  // Rows with the same member and node show what a sample adds: GetCurrentSpeedKPH is medium
  // without one, high with a number and still medium with a string. A string does lift
  // HUD_GetSomething from low to medium, so which shape helps depends on the member. A null rates
  // like no sample.
  const std::vector<Case> cases = {
      {"Function.GetCurrentSpeedKPH", "Root/CurrentDrivableActor", {}, C::Medium},
      {"Function.GetCurrentSpeedKPH", "Root/CurrentDrivableActor", sample("number"), C::High},
      {"Function.GetCurrentSpeedKPH", "Root/CurrentDrivableActor", sample("string"), C::Medium},
      {"Function.GetCurrentSpeedKPH", "Root/CurrentDrivableActor", sample("null"), C::Medium},
      {"Function.HUD_GetSomething", "Root/CurrentDrivableActor", {}, C::Low},
      {"Function.HUD_GetSomething", "Root/CurrentDrivableActor", sample("string"), C::Medium},
      {"Function.HUD_GetSomething", "Root/CurrentDrivableActor", sample("null"), C::Low},
      {"Property.WarningStateAcoustic", "Root/CurrentDrivableActor/BP_Sifa_Service", {}, C::Medium},
      {"Property.WarningStateAcoustic", "Root/CurrentDrivableActor/BP_Sifa_Service",
       sample("string"), C::High},
      {"Function.IsEnabled", "Root/X", sample("boolean"), C::Medium},
      {"Function.IsEnabled", "Root/X", sample("string"), C::Low},
      {"Property.Nothing", "", {}, C::Low},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_endpoint(c.member, c.node, c.samples), c.confidence)
        << c.member << " " << (c.samples.empty() ? "-" : c.samples.back().value_shape);
  // Only the newest sample's shape counts.
  std::vector<S> two{{"t", "null", ""}, {"t", "number", ""}};
  // The last element is the newest; rating by the first, a null, would give medium.
  EXPECT_EQ(classify_endpoint("Function.GetCurrentSpeedKPH", "Root/CurrentDrivableActor", two),
            C::High);
}

}  // namespace
