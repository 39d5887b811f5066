/*
 * Checks how a dashboard control's id resolves to an identifier: the endpoint in the given profile
 * comes first, then the catalog's name, and an id that neither can serve gives nullopt.
 */
#include "engine/commands/connection/dashboard_action.hpp"

#include <gtest/gtest.h>

namespace engine::commands::connection {
namespace {

TEST(DashboardControlIdentifier, SessionProfileFirstThenTheCatalog) {
  EXPECT_EQ(dashboard_control_identifier(std::nullopt, "horn"), "Horn");
  EXPECT_EQ(dashboard_control_identifier(std::nullopt, "power"), "Throttle");
  // A split target's own identifier, not its parent's: it has none.
  EXPECT_EQ(dashboard_control_identifier(std::nullopt, "power_increase"), std::nullopt);
  EXPECT_EQ(dashboard_control_identifier(std::nullopt, "no_such_control"), std::nullopt);

  game_sessions::GameProfile profile;
  game_sessions::GameProfileControl horn;
  horn.id = "horn";
  horn.endpoint = "CurrentDrivableActor/Horn.InputValue";
  profile.controls = {horn};
  EXPECT_EQ(dashboard_control_identifier(profile, "horn"), "CurrentDrivableActor/Horn.InputValue");
  // A profile that lists the control but gives it no endpoint does not end the lookup: "horn" goes
  // on to the catalog's "Horn".
  profile.controls[0].endpoint.reset();
  EXPECT_EQ(dashboard_control_identifier(profile, "horn"), "Horn");
}

}  // namespace
}  // namespace engine::commands::connection
