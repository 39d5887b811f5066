// A paired device's settings patch: only an object is laid over the settings in force.
#include "companion/commands/settings_update.hpp"

#include <gtest/gtest.h>

namespace {

using companion::commands::merge_settings_patch;
using nlohmann::json;

TEST(CompanionSettingsPatch, APatchThatIsNotAnObjectIsRefused) {
  engine::settings::Settings current;
  current.tsw6.port = 31271;
  const std::pair<json, const char*> cases[] = {
      {json::array(), "invalid type: array, expected a settings patch object"},
      {json(nullptr), "invalid type: null, expected a settings patch object"},
      {json("x"), "invalid type: string, expected a settings patch object"},
      {json(7), "invalid type: number, expected a settings patch object"},
  };
  for (const auto& [patch, want] : cases) {
    SCOPED_TRACE(patch.dump());
    auto next = merge_settings_patch(current, patch);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), want);
  }
}

TEST(CompanionSettingsPatch, AnObjectKeepsWhatItLeavesOut) {
  engine::settings::Settings current;
  current.tsw6.port = 31271;
  auto next = merge_settings_patch(current, json::object());
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->tsw6.port, 31271);
}

}  // namespace
