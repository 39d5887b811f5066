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

engine::settings::CustomSoundConfig sound(std::string id) {
  return {"custom." + id, "Sound " + id, "/home/driver/.local/share/sounds/" + id + ".ogg",
          id + ".ogg", "audio/ogg"};
}

// What the phone reads of the settings names no file, and the whole document it sends back
// after an edit is taken without moving any.
TEST(CompanionSettingsPatch, APhoneNeitherReadsNorMovesFilePaths) {
  engine::settings::Settings current;
  current.tsw6.api_key_path_override = "/home/driver/keys/CommAPIKey.txt";
  current.audio.custom_sounds = {sound("a"), sound("b")};
  json read = companion::commands::settings_for_phone(
      json::parse(engine::settings::settings_to_json_text(current, codec::JsonLayout::Compact)));
  EXPECT_EQ(read.dump().find("/home/driver"), std::string::npos) << read.dump();
  EXPECT_FALSE(read["tsw6"].contains("api_key_path_override"));

  read["audio"]["custom_sounds"][0]["display_name"] = "Renamed";
  // As the page completes what it read.
  read["audio"]["custom_sounds"][1]["stored_path"] = "";
  read["tsw6"]["api_key_path_override"] = nullptr;
  auto next = merge_settings_patch(current, read);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->tsw6.api_key_path_override, current.tsw6.api_key_path_override);
  ASSERT_EQ(next->audio.custom_sounds.size(), 2u);
  EXPECT_EQ(next->audio.custom_sounds[0].display_name, "Renamed");
  EXPECT_EQ(next->audio.custom_sounds[0].stored_path, current.audio.custom_sounds[0].stored_path);
  EXPECT_EQ(next->audio.custom_sounds[1].stored_path, current.audio.custom_sounds[1].stored_path);
}

// The schema version and the imported sounds are the desktop's: a phone cannot move the one nor
// remove the others.
TEST(CompanionSettingsPatch, KeepsTheSchemaVersionAndEverySound) {
  engine::settings::Settings current;
  current.audio.custom_sounds = {sound("a"), sound("b")};
  for (const json& version : {json(4000000000U), json(3)}) {
    auto next = merge_settings_patch(current, {{"schema_version", version}});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->schema_version, engine::settings::Settings{}.schema_version);
  }
  const json one_left = json::parse(engine::settings::settings_to_json_text(
      [&] {
        auto s = current;
        s.audio.custom_sounds.pop_back();
        return s;
      }(),
      codec::JsonLayout::Compact))["audio"];
  const json removals[] = {
      {{"audio", {{"custom_sounds", json::array()}}}},
      {{"audio", one_left}},
  };
  for (const json& patch : removals) {
    auto next = merge_settings_patch(current, patch);
    ASSERT_FALSE(next) << patch.dump();
    EXPECT_EQ(next.error(), "removing a custom sound is desktop-only");
  }
}

}  // namespace
