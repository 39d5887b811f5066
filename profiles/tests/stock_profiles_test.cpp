// The stock table, the catalog copies, the stock controls of each game, recognising a stock
// file, and bringing a stock profile up to date with the catalog.
#include "profiles/stock_profiles.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace profiles::library {
namespace {

// Returns a pointer into p.controls, to the first control with that id, or null when none has it.
// Inserting into the vector or erasing from it can invalidate the pointer, so look the control up
// again after such a change.
ProfileControl* find_control(Profile& p, std::string_view id) {
  for (ProfileControl& c : p.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

TEST(StockTable, ThirteenRowsInTableOrderWithValidIds) {
  const std::vector<std::string_view> keys{
      "tsw-en",  "tsw-de",  "running-train", "tsc-en", "tsc-de", "simrail-en", "simrail-de",
      "run8-en", "run8-de", "dv-en",         "dv-de",  "or-en",  "or-de"};
  const auto rows = stock_profile_rows();
  ASSERT_EQ(rows.size(), keys.size());
  std::set<common::Uuid> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].key, keys[i]);
    EXPECT_EQ(rows[i].file, std::string(keys[i]) + ".yaml");
    EXPECT_EQ(rows[i].uuid().version(), 4) << rows[i].key;
    EXPECT_EQ(rows[i].uuid().to_string(), rows[i].id);
    EXPECT_TRUE(rows[i].description.ends_with(".")) << rows[i].key;
    // Only the suffix "-de" means German; "running-train" has no language suffix and counts as
    // English.
    EXPECT_EQ(rows[i].language,
              rows[i].key.ends_with("-de") ? KeyHintLanguage::De : KeyHintLanguage::En);
    ids.insert(rows[i].uuid());
  }
  EXPECT_EQ(ids.size(), rows.size());
  EXPECT_EQ(rows[1].display_name, "TSW - DE");
  EXPECT_EQ(rows[1].description,
            "Stock Train Sim World keyboard layout using German keyboard key hints.");
  EXPECT_EQ(rows[2].description, "Stock Running Train keyboard-only layout.");
  EXPECT_EQ(rows[9].display_name, "Derail Valley - EN");
  EXPECT_EQ(rows[9].game, games::Game::DerailValley);
  EXPECT_EQ(rows[12].id, "dddddddd-dddd-4ddd-8ddd-dddddddddddd");
}

// The match is on the whole text: a capital, a trailing space or a missing last letter is enough
// to fail. Tsw6 takes both "train" and "other", while "running_train" belongs to its own game even
// though it ends in "train".
TEST(StockCatalog, TabRuleIsExactPerGame) {
  struct Case {
    games::Game game;
    std::string_view tab;
    bool matches;
  };
  const Case cases[] = {
      {games::Game::Tsw6, "train", true},
      {games::Game::Tsw6, "other", true},
      {games::Game::Tsw6, "running_train", false},
      {games::Game::Tsw6, "Train", false},
      {games::Game::Tsw6, "train ", false},
      {games::Game::Tsw6, "trai", false},
      {games::Game::RunningTrain, "running_train", true},
      {games::Game::RunningTrain, "train", false},
      {games::Game::TrainSimulatorClassic, "train_simulator_classic", true},
      {games::Game::SimRail, "simrail", true},
      {games::Game::Run8, "run8", true},
      {games::Game::DerailValley, "derail_valley", true},
      {games::Game::OpenRails, "open_rails", true},
      {games::Game::OpenRails, "", false},
      {games::Game::Custom, "train", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalog_tab_matches(c.game, c.tab), c.matches) << c.tab;
  }
}

TEST(StockCatalog, BothCopiesHoldTheBuiltInTabsAndParseOnce) {
  const nlohmann::json* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = &control_catalog(); });
  std::thread b([&] { seen[1] = &game::control_catalog(); });
  // Both joins come before seen is read; they are what makes the threads' writes visible here
  // without a lock.
  a.join();
  b.join();
  EXPECT_EQ(seen[0], &control_catalog());
  // Compares contents, not addresses: the two functions may return separate objects, but their
  // JSON has to be equal.
  EXPECT_EQ(*seen[0], *seen[1]);
  std::vector<std::string> tabs;
  for (const auto& tab : control_catalog().at("tabs")) tabs.push_back(tab.at("id"));
  EXPECT_EQ(tabs,
            (std::vector<std::string>{"train", "other", "running_train", "simrail", "derail_valley",
                                      "train_simulator_classic", "run8", "open_rails"}));
  // Members are kept sorted by key.
  EXPECT_EQ(control_catalog().begin().key(), "schema_version");
}

TEST(StockControls, CountsPerGameAndNoRepeatedIds) {
  struct Case {
    games::Game game;
    std::size_t controls;
    std::size_t axes;
  };
  const Case cases[] = {
      {games::Game::Tsw6, 168, 12},
      {games::Game::RunningTrain, 24, 3},
      {games::Game::TrainSimulatorClassic, 36, 9},
      {games::Game::SimRail, 27, 6},
      {games::Game::Run8, 29, 9},
      {games::Game::DerailValley, 27, 10},
      {games::Game::OpenRails, 35, 7},
  };
  for (const Case& c : cases) {
    const auto controls = build_stock_controls(c.game);
    std::set<std::string> ids;
    std::size_t axes = 0;
    for (const ProfileControl& control : controls) {
      ids.insert(control.id);
      if (control.type == ProfileControlType::Axis) ++axes;
      // Comparing the two flags for inequality demands exactly one of them: a single key or a pair
      // of axis keys, not both and not neither.
      EXPECT_NE(control.key.has_value(), control.keys.has_value()) << control.id;
    }
    EXPECT_EQ(controls.size(), c.controls);
    EXPECT_EQ(axes, c.axes);
    EXPECT_EQ(ids.size(), controls.size());
    // Built once for the process, they stay what the catalog makes however often they serve.
    Profile p;
    EXPECT_TRUE(apply_stock_controls(p, c.game));
    EXPECT_EQ(p.controls, controls);
    // Spoils the profile's own copy of the first control. The next call must put the catalog's
    // keys back, which it could not do if the edit had reached the shared list.
    p.controls[0].key = "F12";
    p.controls[0].keys.reset();
    EXPECT_TRUE(apply_stock_controls(p, c.game));
    EXPECT_EQ(p.controls, controls);
    EXPECT_EQ(build_stock_controls(c.game), *build_stock_controls_from(control_catalog(), c.game));
  }
}

TEST(StockControls, TrainSimWorldTakesTrainTabBeforeOtherAndTheCatalogsFields) {
  const auto controls = build_stock_controls(games::Game::Tsw6);
  // Guards the access to index 126 below; with 126 controls from "train", the remaining 42 come
  // from "other".
  ASSERT_EQ(controls.size(), 168u);
  // The "train" tab holds 126 controls; the first of "other" follows them.
  const auto& tabs = control_catalog().at("tabs");
  EXPECT_EQ(controls.front().id, tabs.at(0).at("groups").at(0).at("controls").at(0).at("id"));
  EXPECT_EQ(controls[126].id, tabs.at(1).at("groups").at(0).at("controls").at(0).at("id"));

  // Returns a copy. For an unknown id it records a failure naming the id and gives back a default
  // control, so the checks that follow still run instead of dereferencing nothing.
  auto by_id = [&](std::string_view id) {
    for (const ProfileControl& c : controls) {
      if (c.id == id) return c;
    }
    ADD_FAILURE() << id;
    return ProfileControl{};
  };
  EXPECT_EQ(by_id("power"), (ProfileControl{"power", "Throttle", ProfileControlType::Axis,
                                            "Throttle", AxisKeys{"A", "D"}, std::nullopt}));
  const ProfileControl brake = by_id("train_brake");
  EXPECT_EQ(brake.type, ProfileControlType::Axis);
  EXPECT_EQ(brake.endpoint, "AutomaticBrake");
  EXPECT_EQ(brake.keys, (AxisKeys{"'", ";"}));
  const ProfileControl emergency = by_id("emergency_brake");
  EXPECT_EQ(emergency.type, ProfileControlType::Button);
  EXPECT_EQ(emergency.endpoint, "EmergencyBrake");
  EXPECT_EQ(emergency.key, "Backspace");
  EXPECT_FALSE(emergency.keys);
}

// A one-tab catalog for the game Run 8 holding the given controls.
nlohmann::json run8_catalog(nlohmann::json controls) {
  // nlohmann::json reads a braced list as an object when its entries are all pairs that start with
  // a string, and as an array otherwise. The extra braces around the tab and around the group are
  // therefore what makes "tabs" and "groups" one-element arrays.
  return nlohmann::json{
      {"tabs",
       {{{"id", "run8"},
         {"name", "Run 8"},
         {"groups", {{{"id", "g"}, {"name", "G"}, {"controls", std::move(controls)}}}}}}}};
}

// An axis gets its pair from the key hints of its first two split targets: "two" takes W and S and
// ignores X. With one target, "one" has no pair and keeps its whole hint, "Q / E", as the single
// key. An input_identifier becomes the endpoint only if it is text, so 7 gives none and "Horn" is
// kept.
TEST(StockControls, SplitTargetsEndpointAndKindRules) {
  const auto built = build_stock_controls_from(run8_catalog(nlohmann::json::parse(R"([
        {"id": "one", "name": "One", "kind": "axis", "key_hint": "Q / E",
         "split_targets": [{"id": "one_up", "key_hint": "Q"}]},
        {"id": "two", "name": "Two", "kind": "axis", "key_hint": "W / S",
         "split_targets": [{"id": "a", "key_hint": "W"}, {"id": "b", "key_hint": "S"},
                           {"id": "c", "key_hint": "X"}], "input_identifier": 7},
        {"id": "three", "name": "Three", "kind": "button", "key_hint": "T",
         "split_targets": "none", "input_identifier": "Horn"}
      ])")),
                                               games::Game::Run8);
  ASSERT_TRUE(built) << built.error();
  ASSERT_EQ(built->size(), 3u);
  EXPECT_EQ((*built)[0], (ProfileControl{"one", "One", ProfileControlType::Axis, std::nullopt,
                                         std::nullopt, "Q / E"}));
  EXPECT_EQ((*built)[1], (ProfileControl{"two", "Two", ProfileControlType::Axis, std::nullopt,
                                         AxisKeys{"W", "S"}, std::nullopt}));
  EXPECT_EQ((*built)[2], (ProfileControl{"three", "Three", ProfileControlType::Button, "Horn",
                                         std::nullopt, "T"}));
}

// A member of the wrong type is reported like an absent one: groups given as an object, or a name
// given as a number. An unsupported kind differs, since its text is quoted in the message.
TEST(StockControls, DefectiveCatalogsNameTheMissingMember) {
  struct Case {
    const char* catalog;
    const char* error;
  };
  // In the last row the control has its own key_hint; the error comes from the empty second split
  // target.
  const Case cases[] = {
      {R"({"tab": []})", "control catalog tabs missing"},
      {R"({"tabs": [{"id": "run8", "groups": {}}]})", "control catalog groups missing"},
      {R"({"tabs": [{"id": "run8", "groups": [{"id": "g"}]}]})",
       "control catalog controls missing"},
      {R"({"tabs": [{"id": "run8", "groups": [{"controls": [{"name": "N", "kind": "button",
          "key_hint": "K"}]}]}]})",
       "control catalog id missing"},
      {R"({"tabs": [{"id": "run8", "groups": [{"controls": [{"id": "c", "name": 1,
          "kind": "button", "key_hint": "K"}]}]}]})",
       "control catalog name missing"},
      {R"({"tabs": [{"id": "run8", "groups": [{"controls": [{"id": "c", "name": "N",
          "key_hint": "K"}]}]}]})",
       "control catalog kind missing"},
      {R"({"tabs": [{"id": "run8", "groups": [{"controls": [{"id": "c", "name": "N",
          "kind": "lever", "key_hint": "K"}]}]}]})",
       "unsupported control catalog kind 'lever'"},
      {R"({"tabs": [{"id": "run8", "groups": [{"controls": [{"id": "c", "name": "N",
          "kind": "button"}]}]}]})",
       "control catalog key_hint missing"},
      {R"({"tabs": [{"id": "run8", "groups": [{"controls": [{"id": "c", "name": "N",
          "kind": "axis", "key_hint": "K", "split_targets": [{"key_hint": "A"}, {}]}]}]}]})",
       "control catalog key_hint missing"},
  };
  for (const Case& c : cases) {
    const auto built =
        build_stock_controls_from(nlohmann::json::parse(c.catalog), games::Game::Run8);
    ASSERT_FALSE(built) << c.catalog;
    EXPECT_EQ(built.error(), c.error);
  }
  // Only the tabs of the game are looked into; a tab without a text id belongs to none.
  const auto other = build_stock_controls_from(
      nlohmann::json::parse(R"({"tabs": [{"id": "simrail"}, {"id": 5}, {"name": "x"}]})"),
      games::Game::Run8);
  // The "simrail" tab has no groups, yet that is no error for Run 8 because the tab is skipped.
  // Finding no tab for the game gives an empty list, not a failure.
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

// The lookup is case-sensitive and wants the file directly under "user", with either slash as
// separator. It does not tidy the path first, so "./user/tsw-de.yaml" is not recognised.
TEST(StockFiles, RecognisedOnlyAsUserFilesWrittenExactly) {
  struct Case {
    std::string_view path;
    const char* key;  // nullptr: not a stock file
  };
  const Case cases[] = {
      {"user/tsw-de.yaml", "tsw-de"},    {"user\\tsw-de.yaml", "tsw-de"},
      {"user/or-de.yaml", "or-de"},      {"user/running-train.yaml", "running-train"},
      {"USER/TSW-DE.YAML", nullptr},     {"user/TSW-DE.yaml", nullptr},
      {"imported/tsw-de.yaml", nullptr}, {"tsw-de.yaml", nullptr},
      {"user/tsw-de.yml", nullptr},      {"user/sub/tsw-de.yaml", nullptr},
      {"./user/tsw-de.yaml", nullptr},   {"", nullptr},
  };
  for (const Case& c : cases) {
    const StockProfileRow* row = stock_controls_for(c.path);
    if (c.key == nullptr) {
      EXPECT_EQ(row, nullptr) << c.path;
    } else {
      ASSERT_NE(row, nullptr) << c.path;
      EXPECT_EQ(row->key, c.key);
    }
  }
  for (const StockProfileRow& row : stock_profile_rows()) {
    // Compares addresses: the lookup has to return the table's own row, and both functions have to
    // refer to the same storage.
    EXPECT_EQ(stock_controls_for(row.relative_path()), &row);
  }
}

// The return value says whether the profile changed, which is why the first call gives true and
// the repeat false.
TEST(ApplyStockControls, EmptyProfileGainsAllAndASecondCallChangesNothing) {
  Profile p = Profile::create("Mine");
  EXPECT_TRUE(apply_stock_controls(p, games::Game::RunningTrain));
  EXPECT_EQ(p.controls, build_stock_controls(games::Game::RunningTrain));
  const Profile before = p;
  EXPECT_FALSE(apply_stock_controls(p, games::Game::RunningTrain));
  EXPECT_EQ(p, before);
}

// The catalog decides the keys and endpoint of a stock control; the user's name and type for it
// stay, and so does a control whose id the catalog does not have.
TEST(ApplyStockControls, RestoresStockKeysAndKeepsWhatTheUserOwns) {
  Profile p = Profile::create("Mine");
  p.controls = build_stock_controls(games::Game::Tsw6);
  ProfileControl* power = find_control(p, "power");
  ASSERT_NE(power, nullptr);
  power->keys.reset();
  power->key = "P";
  power->name = "My lever";
  power->type = ProfileControlType::Button;
  ProfileControl* emergency = find_control(p, "emergency_brake");
  emergency->endpoint.reset();
  // A stock control that is missing is appended at the end.
  const std::string removed = p.controls[1].id;
  // Index 1 goes first and the insertion at 2 is made in the shortened list, so the user's control
  // ends up at index 2. Both steps can invalidate the pointers fetched above.
  p.controls.erase(p.controls.begin() + 1);
  // A control of the user's own, in the middle of the list.
  p.controls.insert(
      p.controls.begin() + 2,
      ProfileControl{"my_own", "Mine", ProfileControlType::Button, "X/Y", std::nullopt, "F"});

  EXPECT_TRUE(apply_stock_controls(p, games::Game::Tsw6));
  // Looked up anew, because the list was edited and appending may have moved it to other memory.
  power = find_control(p, "power");
  EXPECT_EQ(power->keys, (AxisKeys{"A", "D"}));
  EXPECT_FALSE(power->key);
  EXPECT_EQ(power->name, "My lever");
  EXPECT_EQ(power->type, ProfileControlType::Button);
  EXPECT_EQ(find_control(p, "emergency_brake")->endpoint, "EmergencyBrake");
  EXPECT_EQ(p.controls[2], (ProfileControl{"my_own", "Mine", ProfileControlType::Button, "X/Y",
                                           std::nullopt, "F"}));
  EXPECT_EQ(p.controls.back().id, removed);
  // 168 stock controls, less the one erased, plus the user's own, plus the erased one appended
  // again: 169.
  EXPECT_EQ(p.controls.size(), 169u);
}

// Here key and keys are both set; since the catalog gives this axis only a pair, the pair stays
// and the single key is cleared.
TEST(ApplyStockControls, RemovesValuesTheCatalogDoesNotHave) {
  Profile p = Profile::create("Mine");
  // The catalog's Throttle has no single key; a stale one goes, as does an endpoint of a
  // control that has none in the catalog.
  p.controls = {ProfileControl{"power", "Throttle", ProfileControlType::Axis, "Throttle",
                               AxisKeys{"A", "D"}, "A"}};
  EXPECT_TRUE(apply_stock_controls(p, games::Game::Tsw6));
  EXPECT_FALSE(p.controls[0].key);
  // The other 167 controls are appended behind "power", so this equality also relies on "power"
  // being the first control in the catalog.
  EXPECT_EQ(p.controls, build_stock_controls(games::Game::Tsw6));
  // A first match wins; a later control with the same id is left alone.
  p.controls.push_back(
      ProfileControl{"power", "Again", ProfileControlType::Axis, std::nullopt, std::nullopt, "Z"});
  // The first "power" already agrees with the catalog, so nothing changes and the result is false,
  // although the second one has another key.
  EXPECT_FALSE(apply_stock_controls(p, games::Game::Tsw6));
  EXPECT_EQ(p.controls.back().key, "Z");
}

}  // namespace
}  // namespace profiles::library
