// A paired device's settings patch: only an object is laid over the settings in force.
#include "companion/commands/settings_update.hpp"

#include <gtest/gtest.h>

namespace {

using companion::commands::merge_settings_patch;
using nlohmann::json;

// The refusal comes before anything is merged. The type names are the json library's own, so 7 is
// a "number" here, where the argument readers would say "integer `7`".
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
    // Stops at this case if the patch was taken, because the next line reads the error.
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), want);
  }
}

// Even an empty patch makes the full trip: the settings are written to JSON, read back and put
// through each check. The port shows that a value survives that trip.
TEST(CompanionSettingsPatch, AnObjectKeepsWhatItLeavesOut) {
  engine::settings::Settings current;
  current.tsw6.port = 31271;
  auto next = merge_settings_patch(current, json::object());
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->tsw6.port, 31271);
}

// The braces fill the members by position, so this has to follow their order in the struct.
// sound("a") has the id custom.a and a file under /home/driver, the prefix the next test searches
// for.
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
  // Searching the whole dump finds a path in any section, not just in the two fields known to hold
  // one.
  EXPECT_EQ(read.dump().find("/home/driver"), std::string::npos) << read.dump();
  EXPECT_FALSE(read["tsw6"].contains("api_key_path_override"));

  // The first sound keeps no stored_path at all, the second gets an empty one and the key path a
  // null: the three forms that mean "as it was". A null laid over the settings would otherwise
  // replace the path.
  read["audio"]["custom_sounds"][0]["display_name"] = "Renamed";
  // As the page completes what it read.
  read["audio"]["custom_sounds"][1]["stored_path"] = "";
  read["tsw6"]["api_key_path_override"] = nullptr;
  auto next = merge_settings_patch(current, read);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->tsw6.api_key_path_override, current.tsw6.api_key_path_override);
  // A list in a patch replaces the old list whole, so the stored paths survive only because they
  // are filled in again by sound id before the merge.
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
  // Neither version is refused; whatever number is sent, the result carries that of default
  // settings.
  for (const json& version : {json(4000000000U), json(3)}) {
    auto next = merge_settings_patch(current, {{"schema_version", version}});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->schema_version, engine::settings::Settings{}.schema_version);
  }
  // The audio section as it would read with only the first sound. The lambda works on a copy, so
  // current still holds both.
  const json one_left = json::parse(engine::settings::settings_to_json_text(
      [&] {
        auto s = current;
        s.audio.custom_sounds.pop_back();
        return s;
      }(),
      codec::JsonLayout::Compact))["audio"];
  // As lists are replaced and not merged, both patches really would drop a sound. Neither names a
  // new file, so the path check lets them through and the removal check is the one that answers.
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

// A phone's dashboard presses the buttons the desktop arranged; it neither empties, replaces
// nor adds a custom dashboard.
TEST(CompanionSettingsPatch, TheCustomDashboardsAreTheDesktops) {
  engine::settings::Settings current;
  engine::settings::CustomDashboardConfig dashboard;
  dashboard.columns = 12;
  engine::settings::CustomDashboardButton horn;
  horn.id = "horn:button";
  horn.control_id = horn.action = "horn";
  horn.label = "Horn";
  dashboard.controls.push_back(horn);
  current.ui.custom_dashboards["session-a"] = dashboard;
  const json controls = {{"columns", 12}, {"controls", json::array()}};
  // The first empties the buttons of session-a and the second adds session-b beside it. The third
  // lays 4 over the 12 columns and leaves the horn in place, so even one changed member is
  // refused.
  const json changes[] = {
      {{"ui", {{"custom_dashboards", {{"session-a", controls}}}}}},
      {{"ui", {{"custom_dashboards", {{"session-b", controls}}}}}},
      {{"ui", {{"custom_dashboards", {{"session-a", {{"columns", 4}}}}}}}},
  };
  for (const json& patch : changes) {
    auto next = merge_settings_patch(current, patch);
    ASSERT_FALSE(next) << patch.dump();
    EXPECT_EQ(next.error(), "ui.custom_dashboards is desktop-only");
  }
  // A whole document that repeats the desktop-only sections unchanged is accepted, since they are
  // compared by value and not by their presence in the patch.
  auto same = merge_settings_patch(current, json::parse(engine::settings::settings_to_json_text(
                                                current, codec::JsonLayout::Compact)));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, current);
}

// Each text a phone writes into its sections, and each name of an entry it adds, is kept to a
// bound; a longer text the desktop wrote and the phone sends back unchanged stays.
TEST(CompanionSettingsPatch, APhonesTextsAreBounded) {
  using companion::commands::kMaxPhoneSettingsTextBytes;
  // The bound is inclusive: 256 bytes pass and 257 do not.
  const std::string fits(kMaxPhoneSettingsTextBytes, 'x');
  const std::string over(kMaxPhoneSettingsTextBytes + 1, 'x');
  const std::string suffix = " may hold at most " + std::to_string(kMaxPhoneSettingsTextBytes) +
                             " bytes from a companion device";
  engine::settings::Settings current;
  current.audio.custom_sounds = {sound("a")};
  // 1004 bytes, well over the bound, but the desktop's own text.
  current.audio.custom_sounds[0].original_filename = std::string(1000, 'o') + ".ogg";
  const json held = json::parse(
      engine::settings::settings_to_json_text(current, codec::JsonLayout::Compact))["audio"];
  json renamed = held;
  renamed["custom_sounds"][0]["display_name"] = over;
  // The expected place is the path of member names joined by dots, with a list's index as a
  // number. An entry name that is too long is reported as "names" of its parent, so the long name
  // is not repeated in the error.
  const std::pair<json, std::string> refused[] = {
      {{{"ui", {{"theme", over}}}}, "ui.theme"},
      {{{"ui", {{"dashboard_update_rate", std::string(100000, 'r')}}}}, "ui.dashboard_update_rate"},
      {{{"audio", {{"rules", {{"doors_open", {{"sound_id", over}}}}}}}},
       "audio.rules.doors_open.sound_id"},
      {{{"audio", {{"rules", {{over, {{"enabled", true}}}}}}}}, "audio.rules names"},
      {{{"audio", renamed}}, "audio.custom_sounds.0.display_name"},
  };
  for (const auto& [patch, at] : refused) {
    auto next = merge_settings_patch(current, patch);
    ASSERT_FALSE(next) << at;
    EXPECT_EQ(next.error(), at + suffix);
  }
  // With the name back within the bound, the section still carries the 1004-byte file name. It is
  // taken because it equals what current holds at the same index.
  renamed["custom_sounds"][0]["display_name"] = fits;
  const json taken[] = {
      {{"ui", {{"theme", fits}}}},
      {{"audio", {{"rules", {{fits, {{"sound_id", fits}}}}}}}},
      {{"audio", renamed}},
  };
  for (const json& patch : taken) {
    auto next = merge_settings_patch(current, patch);
    EXPECT_TRUE(next) << next.error();
  }
}
