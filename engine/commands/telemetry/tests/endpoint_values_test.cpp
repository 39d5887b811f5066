// The forms of an endpoint path and the lookup of cached values under them.
#include "engine/commands/telemetry/endpoint_values.hpp"

#include <gtest/gtest.h>

namespace {

namespace telemetry = engine::commands::telemetry;
using Forms = std::vector<std::string>;

// Either spelling gives both forms with the dotted one first, so a value cached under one is found
// when asked for by the other.
TEST(EndpointValues, PathVariants) {
  EXPECT_EQ(telemetry::endpoint_path_variants("CurrentDrivableActor/Function.HUD_GetSpeed"),
            (Forms{"CurrentDrivableActor.Function.HUD_GetSpeed",
                   "CurrentDrivableActor/Function.HUD_GetSpeed"}));
  EXPECT_EQ(telemetry::endpoint_path_variants("CurrentDrivableActor.Function.HUD_GetSpeed"),
            (Forms{"CurrentDrivableActor.Function.HUD_GetSpeed",
                   "CurrentDrivableActor/Function.HUD_GetSpeed"}));
  // These have no second form: no "Function" part, the wrong case, or no name after "Function".
  // The path then comes back alone and unchanged.
  for (const char* alone : {"CurrentFormation/0.ObjectClass", "currentdrivableactor.function.X",
                            "CurrentDrivableActor.Function", ""})
    EXPECT_EQ(telemetry::endpoint_path_variants(alone), Forms{alone}) << alone;
}

}  // namespace
