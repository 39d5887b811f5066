// The keyboard action list: which entries make rows, their names and labels, and their order.
#include "engine/commands/diagnostics/keyboard.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "input_keyboard/control_catalog.hpp"
#include "input_keyboard/key_codes.hpp"

namespace engine::commands::diagnostics {
namespace {

namespace am = input_keyboard::action_map;

TEST(KeyboardActionList, NamesComeFromTheCatalogOrTheId) {
  const auto catalog = am::parse_control_catalog(R"({"schema_version": 1, "tabs": [
    {"id": "t", "name": "T", "groups": [{"id": "g", "name": "G", "default_open": true, "controls": [
      {"id": "power", "name": "Power handle", "kind": "axis", "key_hint": "",
       "split_targets": [{"id": "power_up", "name": "Power up", "kind": "button", "key_hint": "A",
                          "split_targets": [{"id": "deep", "name": "Deep", "kind": "button",
                                             "key_hint": "B"}]}]},
      {"id": "horn", "name": "Horn", "kind": "button", "key_hint": "Space"}]}]}]})");
  ASSERT_TRUE(catalog) << catalog.error().detail;
  struct Case {
    const char* id;
    const char* name;
  } cases[] = {{"horn", "Horn"},           {"power", "Power handle"},
               {"power_up", "Power up"},   {"deep", "Deep"},
               {"cab_light", "Cab Light"}, {"__two__words_", "Two Words"},
               {"x", "X"}};
  for (const auto& c : cases) EXPECT_EQ(action_display_name(*catalog, c.id), c.name) << c.id;
}

TEST(KeyboardActionList, KeyActionsSortedByNameWithLabelsOfTheLayout) {
  const auto& catalog = am::control_catalog();
  const auto map = am::action_map_global(catalog);
  for (bool german : {false, true}) {
    const auto rows = nlohmann::json::parse(keyboard_action_list_json(map, catalog, german));
    std::size_t keys = 0;
    for (const auto& [id, entry] : map) keys += std::holds_alternative<am::KeyAction>(entry);
    ASSERT_EQ(rows.size(), keys) << "axis entries make no row";
    for (std::size_t i = 1; i < rows.size(); ++i) {
      EXPECT_LE(rows[i - 1]["display_name"].get<std::string>(),
                rows[i]["display_name"].get<std::string>());
    }
    for (const auto& row : rows) {
      EXPECT_EQ(row["group"], "Controls");
      const std::string kind = row["kind"];
      EXPECT_TRUE(kind == "TapKey" || kind == "HoldKey" || kind == "RepeatKey") << kind;
      ASSERT_TRUE(map.contains(row["id"].get<std::string>()));
    }
  }
  // Each label is the key's name for the layout asked for.
  const auto de = nlohmann::json::parse(keyboard_action_list_json(map, catalog, true));
  for (const auto& row : de) {
    const auto& key = std::get<am::KeyAction>(map.at(row["id"].get<std::string>()));
    EXPECT_EQ(row["primary_key"], input_keyboard::key_display_name(key.chord.code, true));
    ASSERT_EQ(row["modifier_keys"].size(), key.chord.modifiers.size());
    std::size_t i = 0;
    for (auto code : key.chord.modifiers) {
      EXPECT_EQ(row["modifier_keys"][i++], input_keyboard::key_display_name(code, true));
    }
  }
}

}  // namespace
}  // namespace engine::commands::diagnostics
