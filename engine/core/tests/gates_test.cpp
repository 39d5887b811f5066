/*
 * Checks how environment variables turn capability gates on: which words count as on, and which
 * variable each gate reads. The tests change the environment of the test process itself.
 */
#include "engine/core/gates.hpp"

#include <gtest/gtest.h>

#include "engine/tests/home_fixture.hpp"

namespace {

// The whole value must match, case and spaces included: "TRUE" counts beside "true", but "True",
// "ON" and "yes " do not.
TEST(CapabilityGates, OnlyTheExactWordsTurnAGateOn) {
  engine_test::SavedEnv saved({engine::core::kExplicitSessionsVar});
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true},    {"on", true},    {"yes", true},   {"true", true},
               {"TRUE", true}, {"True", false}, {"yes ", false}, {" 1", false},
               {"2", false},   {"", false},     {"ON", false},   {"\xff", false}};
  for (const auto& c : cases) {
    ::setenv(engine::core::kExplicitSessionsVar, c.value, 1);
    EXPECT_EQ(engine::core::env_flag_enabled(engine::core::kExplicitSessionsVar), c.on)
        << '"' << c.value << '"';
  }
  ::unsetenv(engine::core::kExplicitSessionsVar);
  EXPECT_FALSE(engine::core::env_flag_enabled(engine::core::kExplicitSessionsVar));
}

TEST(CapabilityGates, EachGateHasItsOwnVariable) {
  engine_test::SavedEnv saved({engine::core::kExplicitSessionsVar,
                               engine::core::kSlimDashboardSnapshotsVar,
                               engine::core::kControllerDesignerRulesVar});
  ::unsetenv(engine::core::kExplicitSessionsVar);
  ::setenv(engine::core::kSlimDashboardSnapshotsVar, "TRUE", 1);
  ::setenv(engine::core::kControllerDesignerRulesVar, "True", 1);
  // One variable is unset, one on and one a near miss, so a gate that read the dashboard's
  // variable by mistake would come out true.
  auto g = engine::core::read_capability_gates();
  EXPECT_FALSE(g.explicit_sessions);
  EXPECT_TRUE(g.slim_dashboard_snapshots);
  EXPECT_FALSE(g.controller_designer_rules);
}

}  // namespace
