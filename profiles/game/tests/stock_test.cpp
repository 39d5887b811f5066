// The stock game files: installed on an empty library folder, found again by the store, and
// never rewritten once present.
#include "profiles/game/stock.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "profiles/stock_profiles.hpp"
#include "testing/temp_dir.hpp"

namespace profiles::game {
namespace {

namespace fs = std::filesystem;

// Installs the stock games into a temporary library and checks them through the store's own
// listing and lookup functions. A first run has to create the six files listed here and the
// folders around them. A second run may add a missing file but must leave present ones alone, even
// damaged ones. The last test makes the installation fail, once at the folder and once at the
// catalog. Paths are relative to the library root.
const char* const kFiles[] = {"game_definitions/stock/tsw6.json",
                              "game_definitions/stock/running-train.json",
                              "mapping_profiles/tsw6-default.json",
                              "mapping_profiles/running-train-default.json",
                              "game_profiles/tsw6.json",
                              "game_profiles/running-train.json"};

// The library root is a subfolder that the fixture does not create, so the installation has to
// make it, and a test can put a plain file in its place.
class StockGames : public testing_support::TempDirTest {
 protected:
  fs::path root() const { return dir_ / "profiles"; }
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // After a failure it falls back to the computed folders, so an error is not dereferenced.
  GameFolders install() {
    auto folders = install_stock_games(root());
    EXPECT_TRUE(folders) << folders.error();
    return folders ? *folders : game_folders(root());
  }
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> out;
    for (const char* f : kFiles) out[f] = dir_.read(std::string("profiles/") + f);
    return out;
  }
};

TEST_F(StockGames, FirstStartInstallsSixFilesThatTheStoreFinds) {
  const GameFolders folders = install();
  EXPECT_EQ(folders, game_folders(root()));
  EXPECT_TRUE(fs::is_directory(folders.game_definitions_user));
  for (const char* f : kFiles) EXPECT_TRUE(fs::is_regular_file(root() / f)) << f;

  auto definitions = list_game_definitions(folders);
  ASSERT_TRUE(definitions) << definitions.error();
  ASSERT_EQ(definitions->size(), 2u);
  EXPECT_EQ(definitions->at(0).name, "Running Train");
  // The stock id has a hyphen, while the definition's own id, used for the lookup further down, is
  // `running_train` with an underscore.
  EXPECT_EQ(definitions->at(0).stock_id, "running-train");
  EXPECT_EQ(definitions->at(1).id, "tsw6");
  auto mappings = list_mapping_profiles(folders);
  ASSERT_TRUE(mappings) << mappings.error();
  ASSERT_EQ(mappings->size(), 2u);
  EXPECT_EQ(mappings->at(0).name, "Running Train Default");
  EXPECT_EQ(mappings->at(1).name, "Train Sim World 6 Default");
  EXPECT_EQ(mappings->at(1).keyboard_preset, KeyboardPreset::Tsw6DefaultEn);
  EXPECT_FALSE(mappings->at(1).can_delete);

  auto tsw = get_game_definition(folders, "tsw6");
  // Two layers: the result tells whether the lookup worked, the optional inside it whether
  // something was found.
  ASSERT_TRUE(tsw && *tsw);
  EXPECT_EQ((*tsw)->default_window_match.executable_name, "TS2Prototype-Win64-Shipping.exe");
  EXPECT_EQ((*tsw)->capabilities,
            (GameFileCapabilities{true, true, TelemetryMode::Api, EndpointMapping::KnownCatalog,
                                  true, true}));
  // One action per control of every tab but Running Train's, in catalog order.
  auto tabs = ControlCatalog::select_tabs(control_catalog(), false);
  ASSERT_TRUE(tabs);
  std::vector<std::string> expected;
  for (const nlohmann::json* tab : *tabs) {
    for (const auto& group : (*tab).at("groups")) {
      for (const auto& control : group.at("controls")) {
        // Joins the ids as "tab/group control", so tab `t`, group `g` and control `c` give `t/g
        // c`. The actions below are joined the same way from category and id, and comparing the
        // vectors checks count and order too.
        expected.push_back((*tab).at("id").get<std::string>() + "/" +
                           group.at("id").get<std::string>() + " " +
                           control.at("id").get<std::string>());
      }
    }
  }
  std::vector<std::string> actual;
  // Dereferences `category` unchecked, so each stock action must have one.
  for (const GameAction& a : (*tsw)->action_catalog) actual.push_back(*a.category + " " + a.id);
  EXPECT_EQ(actual, expected);

  auto rt = get_game_definition(folders, "running_train");
  ASSERT_TRUE(rt && *rt);
  EXPECT_FALSE((*rt)->default_window_match.executable_name);
  for (const GameAction& a : (*rt)->action_catalog) {
    EXPECT_THAT(*a.category, ::testing::StartsWith("running_train/"));
  }

  auto rt_profile = find_game_profile(
      folders, common::Uuid::parse("55555555-5555-4555-8555-555555555555").value());
  ASSERT_TRUE(rt_profile && *rt_profile);
  EXPECT_EQ((*rt_profile)->window_match, (GameFileWindowMatchRule{"RunningTrain", std::nullopt}));
  EXPECT_EQ((*rt_profile)->controller_profile_id.to_string(),
            "33333333-3333-4333-8333-333333333333");
  EXPECT_EQ((*rt_profile)->stock, (StockMetadata{"running-train", "1.0.0"}));
  auto summary = load_game_profile_summary(root(), root() / "game_profiles" / "tsw6.json");
  ASSERT_TRUE(summary && *summary);
  EXPECT_TRUE((*summary)->is_stock);
  EXPECT_EQ((*summary)->mapping_profile_id.to_string(), "66666666-6666-4666-8666-666666666666");
}

TEST_F(StockGames, PresentFilesAreNeverRewritten) {
  install();
  const fs::path profile = root() / "game_profiles" / "tsw6.json";
  // Not valid JSON, so the second run must go by the file's presence and not by whether it can be
  // read.
  dir_.write("profiles/game_profiles/tsw6.json", "{ edited");
  // An old, recognisable time: rewriting a file with the same bytes would leave its content equal
  // but change this stamp. It is set after the edit above, which would otherwise renew it.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const char* f : kFiles) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (root() / f).c_str(), old_times, 0), 0);
  }
  fs::remove(root() / "mapping_profiles" / "tsw6-default.json");
  // Taken after the removal, so the entry of the removed file is of no use and is not compared.
  auto before = contents();

  install();
  for (const char* f : kFiles) {
    const bool restored = std::string(f) == "mapping_profiles/tsw6-default.json";
    struct stat st {};
    ASSERT_EQ(::stat((root() / f).c_str(), &st), 0);
    // The stamp must be kept exactly when the file was present; the restored file has to carry a
    // newer one.
    EXPECT_EQ(st.st_mtim.tv_sec == 1000000000, !restored) << f;
    if (!restored) {
      EXPECT_EQ(dir_.read(std::string("profiles/") + f), before[f]) << f;
    }
  }
  EXPECT_EQ(dir_.read("profiles/game_profiles/tsw6.json"), "{ edited");
  // The lookup itself succeeds with an empty optional: the damaged profile is passed over and does
  // not turn the search into an error.
  EXPECT_FALSE(*find_game_profile(
      game_folders(root()), common::Uuid::parse("44444444-4444-4444-8444-444444444444").value()));
}

TEST_F(StockGames, FailuresStopAtOnce) {
  // A plain file where the root folder belongs makes creating the folders fail, and the error must
  // name that path.
  dir_.write("profiles", "a file");
  auto blocked = install_stock_games(root());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ProfileErrorKind::Io);
  EXPECT_EQ(blocked.error().path(), root());

  // The control lacks both `kind` and `id`; the message names the kind, so that is checked first.
  const auto catalog = nlohmann::json::parse(
      R"({"tabs": [{"id": "t", "name": "T", "groups": [{"id": "g", "name": "G",
          "controls": [{"name": "no kind and no id"}]}]}]})");
  auto broken = install_stock_games_from(dir_ / "other", catalog);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_string(), "Schema validation failed: control catalog kind missing");
  // The folders exist although the catalog was refused, so they are made before the definitions
  // are built, and `tsw6.json` has not been written by then.
  EXPECT_TRUE(fs::is_directory(dir_ / "other" / "game_definitions" / "user"));
  EXPECT_FALSE(fs::exists(dir_ / "other" / "game_definitions" / "stock" / "tsw6.json"));
}

}  // namespace
}  // namespace profiles::game
