#include "game_sessions/store.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "game_sessions/files.hpp"
#include "game_sessions/tests/fixtures.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace game_sessions {
namespace {

using testing::bare_profile;
using testing::bare_session;
using testing::plain_control;
using testing::uuid;

class StoreTest : public testing_support::TempDirTest {
 protected:
  std::filesystem::path root() const { return dir_ / "game_sessions"; }

  GameSession session(std::string_view id, std::string name,
                      std::optional<std::string> stock = std::nullopt) {
    GameSession s = bare_session();
    s.id = uuid(id);
    s.display_name = std::move(name);
    s.stock_id = std::move(stock);
    return s;
  }
  GameProfile profile(const GameSession& s, std::string_view id, std::string name,
                      std::optional<std::string> stock = std::nullopt) {
    GameProfile p = bare_profile();
    p.id = uuid(id);
    p.session_id = s.id;
    p.name = std::move(name);
    p.stock_id = std::move(stock);
    return p;
  }
  void put(std::string_view folder, const GameSession& s) {
    ASSERT_TRUE(write_session_yaml(root() / folder / "session.yaml", s));
  }
  void put(std::string_view folder, std::string_view file, const GameProfile& p) {
    ASSERT_TRUE(write_profile_yaml(root() / folder / "profiles" / file, p));
  }
  std::shared_ptr<GameSessionStore> loaded() {
    auto store = empty_store(root());
    auto r = load_library(*store);
    EXPECT_TRUE(r) << r.error().to_string();
    return store;
  }
};

std::vector<std::string> session_names(const GameSessionStore& store) {
  std::vector<std::string> out;
  for (const auto& s : list_sessions(store)) out.push_back(s.session.display_name);
  return out;
}

TEST_F(StoreTest, EmptyRootListsNothingAndWritesTheListing) {
  std::filesystem::create_directories(root());
  dir_.write("game_sessions/stray.txt", "x");
  auto store = loaded();
  EXPECT_TRUE(list_sessions(*store).empty());
  EXPECT_EQ(dir_.read("game_sessions/library.json"),
            "{\n  \"schema_version\": 1,\n  \"sessions\": [],\n  \"profiles\": []\n}");
}

TEST_F(StoreTest, SessionsAndProfilesFollowStockRankThenName) {
  put("c", session("00000000-0000-4000-8000-000000000003", "zeta"));
  put("b", session("00000000-0000-4000-8000-000000000002", "Alpha"));
  put("r", session("00000000-0000-4000-8000-000000000004", "Run 8", "run8"));
  put("o", session("00000000-0000-4000-8000-000000000005", "Other stock", "elsewhere"));
  const GameSession t =
      session("00000000-0000-4000-8000-000000000001", "Train Sim World 6", "tsw6");
  put("t", t);
  put("t", "x.yaml", profile(t, "10000000-0000-4000-8000-000000000001", "custom"));
  put("t", "y.yaml",
      profile(t, "10000000-0000-4000-8000-000000000002", "SimRail - DE", "simrail-de"));
  put("t", "z.yaml", profile(t, "10000000-0000-4000-8000-000000000003", "TSW - DE", "tsw-de"));
  put("t", "w.yaml", profile(t, "10000000-0000-4000-8000-000000000004", "TSW - EN", "tsw-en"));
  auto store = loaded();
  EXPECT_EQ(session_names(*store), (std::vector<std::string>{"Train Sim World 6", "Run 8",
                                                             "Other stock", "Alpha", "zeta"}));
  std::vector<std::string> profiles;
  for (const auto& p :
       store->read_library([](const GameSessionLibrary& l) { return l.profiles; })) {
    profiles.push_back(p.profile.name);
  }
  EXPECT_EQ(profiles, (std::vector<std::string>{"TSW - EN", "TSW - DE", "SimRail - DE", "custom"}));
}

TEST_F(StoreTest, SaveProfileStampsValidatesAndReloads) {
  const GameSession s = session("00000000-0000-4000-8000-000000000001", "Run 8", "run8");
  put("run8", s);
  const GameProfile p = profile(s, "10000000-0000-4000-8000-000000000001", "Stock", "run8");
  put("run8", "run8.yaml", p);
  auto store = loaded();

  GameProfile edit = *load_profile(*store, s.id, p.id);
  edit.stock_id.reset();
  edit.controls.push_back(plain_control("horn", "Horn", GameProfileControlType::Button));
  edit.controls.back().endpoint = "100";
  auto saved = save_profile(*store, s.id, p.id, edit);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->profile.stock_id, std::optional<std::string>("run8"));
  EXPECT_EQ(saved->profile.created_at, p.created_at);
  EXPECT_GT(saved->profile.modified_at, p.modified_at);
  EXPECT_EQ(read_profile_file(root() / "run8" / "profiles" / "run8.yaml")->controls.size(), 1u);

  edit.controls.back().endpoint = "17";
  auto refused = save_profile(*store, s.id, p.id, edit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "invalid data: endpoint '17' is not supported by this Game");
  edit.name = " ";
  EXPECT_EQ(save_profile(*store, s.id, p.id, edit).error().to_string(),
            "invalid data: GameProfile name must not be empty");
  EXPECT_EQ(read_profile_file(root() / "run8" / "profiles" / "run8.yaml")->controls[0].endpoint,
            std::optional<std::string>("100"));
}

}  // namespace
}  // namespace game_sessions
