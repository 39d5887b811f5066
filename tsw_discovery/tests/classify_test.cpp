/*
 * Pins down how control names are scored and matched to roles, using fixed strings and hand-built
 * walk results, so no game server is involved. The checks build on one another: a role and a name
 * give a flag and a score, a name alone gives its roles, and a whole walk gives one resolution per
 * role. That last step orders the paths found for a role and offers a fallback path to some roles
 * that found none.
 */
#include "tsw_discovery/classify.hpp"

#include <gtest/gtest.h>

namespace {

using tsw_discovery::walk::Classification;
using tsw_discovery::walk::DiscoveredControl;
using tsw_discovery::walk::WalkResult;

struct ClassifyCase {
  const char* role;
  const char* name;
  // The first value says whether the name is accepted for the role, the second is its score.
  // Refused rows carry 100 too, the same as an accepted keyword match, so the score means nothing
  // until the flag has been read.
  Classification expected;
};

class ClassifyControlTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyControlTest, ScoresTheName) {
  const auto& c = GetParam();
  EXPECT_EQ(tsw_discovery::walk::classify_control(c.role, c.name), c.expected)
      << c.role << " / " << c.name;
}

// Exact known names score near 10000 and differ by rank, so for power MasterController_F (10000)
// beats Throttle(Lever) (9999) and ThrottleLever (9997). Matching them is case-sensitive:
// throttle(lever) drops to 100. One name can pass for one role and fail for another, as
// PZB_Release_F does for safety_release and safety_ack.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassifyControlTest,
    ::testing::Values(ClassifyCase{"power", "Throttle(Lever)", {true, 9999}},
                      ClassifyCase{"power", "throttle(lever)", {true, 100}},
                      ClassifyCase{"power", "ThrottleLever", {true, 9997}},
                      ClassifyCase{"power", "Regulator_F", {true, 9993}},
                      ClassifyCase{"power", "MasterController_F", {true, 10000}},
                      ClassifyCase{"master_controller", "MasterController_F", {true, 10000}},
                      ClassifyCase{"master_controller", "ThrottleLever", {false, 100}},
                      ClassifyCase{"power", "HUD_GetPowerHandle", {true, 100}},
                      ClassifyCase{"train_brake", "TrainBrakeHandle", {true, 100}},
                      ClassifyCase{"safety_release", "PZB_Release_F", {true, 10000}},
                      ClassifyCase{"safety_ack", "PZB_Release_F", {false, 100}},
                      ClassifyCase{"safety_release", "Brake_Release", {false, 100}},
                      ClassifyCase{"doors_left", "LeftDoorsOpen_F", {true, 10000}},
                      ClassifyCase{"doors_left", "LeftMirror", {false, 100}},
                      ClassifyCase{"doors_close", "DoorsClose_F", {true, 9999}},
                      ClassifyCase{"sander", "Sander_F", {true, 9999}},
                      ClassifyCase{"lights", "Headlights", {true, 10000}},
                      ClassifyCase{"power", "", {false, 100}},
                      ClassifyCase{"brake", "TrainBrake_F", {false, 100}}));

TEST(RolesForControlTest, InRoleOrder) {
  using V = std::vector<std::string>;
  // One name may serve several roles, and the order matters because callers compare and show the
  // list as it stands.
  EXPECT_EQ(tsw_discovery::walk::roles_for_control("MasterController_F"),
            (V{"power", "master_controller"}));
  EXPECT_EQ(tsw_discovery::walk::roles_for_control("IndependentBrake_F"), V{"independent_brake"});
  EXPECT_EQ(tsw_discovery::walk::roles_for_control("Headlights"), V{"lights"});
  EXPECT_EQ(tsw_discovery::walk::roles_for_control(""), V{});
  EXPECT_EQ(tsw_discovery::walk::role_table().size(), 24u);
}

TEST(NameRulesTest, NormalisedNamesAndInputValueNames) {
  EXPECT_EQ(tsw_discovery::walk::normalize_control_name("Throttle(Lever)_F"), "throttleleverf");
  // The umlaut is dropped rather than folded to a plain letter, and the space and dash go with it,
  // which leaves b9.
  EXPECT_EQ(tsw_discovery::walk::normalize_control_name("Ä b-9"), "b9");
  EXPECT_TRUE(tsw_discovery::walk::is_max_input_value_name("GetMaximumInputValue"));
  EXPECT_FALSE(tsw_discovery::walk::is_max_input_value_name("GetMinimumInputValue"));
  EXPECT_TRUE(tsw_discovery::walk::is_min_input_value_name("Function.GetMinimumInputValue"));
  // The short form Min counts as well as Minimum, and underscores do not get in the way.
  EXPECT_TRUE(tsw_discovery::walk::is_min_input_value_name("Min_Input_Value"));
  EXPECT_FALSE(tsw_discovery::walk::is_min_input_value_name("GetMaximumInputValue"));
}

DiscoveredControl control(std::string name, std::string path) {
  DiscoveredControl c;
  // The roles are worked out before name is moved from; swapped, this line would classify a
  // moved-from string.
  c.roles = tsw_discovery::walk::roles_for_control(name);
  c.name = std::move(name);
  c.path = std::move(path);
  return c;
}

TEST(ResolveRolesTest, EmptyWalkGivesTheFallbacks) {
  auto roles = tsw_discovery::walk::resolve_roles(WalkResult{"CurrentDrivableActor", {}});
  ASSERT_EQ(roles.size(), 24u);
  std::map<std::string, std::string> fallbacks;
  for (const auto& r : roles) {
    EXPECT_TRUE(r.candidates.empty());
    EXPECT_FALSE(r.resolved);
    if (r.fallback) fallbacks[r.role] = *r.fallback;
  }
  // Five of the 24 roles have a fallback. The others stay without any path when the walk finds
  // nothing for them.
  EXPECT_EQ(fallbacks, (std::map<std::string, std::string>{
                           {"power", "VirtualRailDriver.Throttle"},
                           {"train_brake", "VirtualRailDriver.TrainBrake"},
                           {"independent_brake", "VirtualRailDriver.IndependentBrake"},
                           {"safety_ack", "VirtualRailDriver.Alerter"},
                           {"emergency_brake", "VirtualRailDriver.EmergencyBrake"}}));
  EXPECT_EQ(roles.front().role, "power");
  EXPECT_EQ(roles.back().role, "emergency_brake");
}

TEST(ResolveRolesTest, KnownNamesFirstThenKeywordMatchesByPath) {
  WalkResult walk{"CurrentDrivableActor", {}};
  walk.nodes["HUD_GetPowerHandle"].controls.push_back(
      control("HUD_GetPowerHandle", "CurrentDrivableActor.HUD_GetPowerHandle.InputValue"));
  walk.nodes["Throttle(Lever)"].controls.push_back(
      control("Throttle(Lever)", "CurrentDrivableActor/Throttle(Lever).InputValue"));
  walk.nodes["TractivePower"].controls.push_back(
      control("TractivePower", "CurrentDrivableActor/A/TractivePower.InputValue"));
  // A path found twice is listed once.
  walk.nodes["TractionPowerLever"].controls.push_back(
      control("TractionPowerLever", "CurrentDrivableActor/A/TractivePower.InputValue"));
  auto roles = tsw_discovery::walk::resolve_roles(walk);
  const auto& power = roles[0];
  // The known name leads by score. The other two are keyword matches and sort by path, where '.'
  // comes before '/' in ASCII, so the HUD path precedes the one under /A.
  EXPECT_EQ(power.candidates,
            (std::vector<std::string>{"CurrentDrivableActor/Throttle(Lever).InputValue",
                                      "CurrentDrivableActor.HUD_GetPowerHandle.InputValue",
                                      "CurrentDrivableActor/A/TractivePower.InputValue"}));
  EXPECT_TRUE(power.resolved);
  // A candidate was found, so the VirtualRailDriver path that an empty walk gives for power is not
  // offered.
  EXPECT_FALSE(power.fallback);
}

}  // namespace
