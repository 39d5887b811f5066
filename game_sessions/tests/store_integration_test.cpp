// The whole store on a temporary sessions root: each change goes to disk, and a store opened
// afresh over the same root lists exactly what the changed store lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game_sessions/exchange.hpp"
#include "game_sessions/seeding.hpp"
#include "game_sessions/store.hpp"
#include "game_sessions/tests/store_fixture.hpp"

namespace game_sessions {
namespace {

namespace fs = std::filesystem;

// One line per listed session and profile: what a reopened store must reproduce.
std::vector<std::string> listing(const GameSessionStore& store) {
  // The lines keep the order of the store's own lists, so comparing two listings also compares the
  // sorting. Bindings are dumped in full, which makes a lost edit visible and not just a lost
  // profile.
  std::vector<std::string> out;
  for (const auto& s : list_sessions(store)) {
    out.push_back("session " + s.session.id.to_string() + " " + s.session.display_name + " " +
                  s.file_path.generic_string() + " " + std::to_string(s.profile_count) +
                  (s.session.preferred_profile_id ? " preferred" : ""));
    for (const auto& p : list_profiles(store, s.session.id)) {
      out.push_back("  profile " + p.profile.id.to_string() + " " + p.profile.name + " " +
                    p.file_path.generic_string() + " " + p.profile.bindings.dump() +
                    (p.can_reset ? " stock" : ""));
    }
  }
  return out;
}

// Adds the reopen check to the folder fixture, whose prepared sessions are already loaded when a
// test begins.
class StoreIntegrationTest : public testing::StoreFolderTest {
 protected:
  void expect_reopened_listing_equal() {
    // The second store shares only the folder with the first, so a change that was made in memory
    // but not written shows up as a difference.
    auto reopened = empty_store(dir_.path());
    auto loaded = load_library(*reopened);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(listing(*reopened), listing(*store_));
  }
};

TEST_F(StoreIntegrationTest, EveryChangeSurvivesAReopen) {
  // The spaces around the name do not reach the folder name. The fixture already has a session
  // with this display name; the first eight characters of the new id are part of the folder name
  // and help keep the two apart.
  auto created = create_session(*store_, "  Train Sim World 6  ", GameSessionKind::Tsw6, {});
  ASSERT_TRUE(created) << created.error().to_string();
  const common::Uuid sid = created->session.id;
  EXPECT_EQ(created->file_path.generic_string(),
            "train_sim_world_6_" + sid.to_string().substr(0, 8) + "/session.yaml");

  auto profile = create_profile(*store_, sid, "Day shift");
  ASSERT_TRUE(profile) << profile.error().to_string();
  // A clone of a stock profile is a custom one: it loses the stock_id and keeps the source's name
  // in based_on.
  auto clone = clone_profile(*store_, run8_id_, run8_stock_id_, "Night shift");
  ASSERT_TRUE(clone) << clone.error().to_string();
  EXPECT_FALSE(clone->profile.stock_id);
  EXPECT_EQ(clone->profile.based_on, "Run 8 - EN");

  GameProfile renamed = profile->profile;
  renamed.name = "Early shift";
  auto updated = update_profile(*store_, sid, renamed.id, renamed);
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(updated->file_path, profile->file_path);  // the file keeps its name

  // Editing the bindings of a stock profile is allowed and leaves its stock_id in place, so it
  // does not turn into a custom profile.
  auto bindings =
      update_profile_bindings(*store_, run8_id_, run8_stock_id_, nlohmann::json{{"edited", 1}});
  ASSERT_TRUE(bindings) << bindings.error().to_string();
  EXPECT_EQ(bindings->profile.stock_id, "run8");

  GameSessionPatch patch;
  patch.display_name = "TSW 6";
  patch.preferred_profile_id = std::optional<common::Uuid>(renamed.id);
  auto patched = update_session(*store_, sid, patch);
  ASSERT_TRUE(patched) << patched.error().to_string();
  EXPECT_EQ(patched->session.preferred_profile_id, renamed.id);

  // The exported clone goes back into the session it came from, so the reopen check below also
  // covers what an import writes.
  auto text = export_profile(*store_, run8_id_, clone->profile.id, {true, true});
  ASSERT_TRUE(text);
  ASSERT_TRUE(import_profile(*store_, run8_id_, *text, {true, true, std::nullopt, false}));
  expect_reopened_listing_equal();

  // Removing the preferred profile clears it in the listing, in both stores alike.
  ASSERT_TRUE(delete_profile(*store_, sid, renamed.id));
  EXPECT_FALSE(get_session(*store_, sid)->session.preferred_profile_id);
  // Freight can be deleted although its session is a stock one; the rule goes by the item itself.
  ASSERT_TRUE(delete_profile(*store_, run8_id_, run8_custom_id_));
  expect_reopened_listing_equal();

  // Stock profiles and stock sessions both refuse deletion with the same error, and the reopen
  // check at the end would show if the refusal had still removed something.
  EXPECT_EQ(delete_profile(*store_, run8_id_, run8_stock_id_).error().to_string(),
            "custom item required");
  EXPECT_EQ(delete_session(*store_, run8_id_).error().to_string(), "custom item required");
  // The stored path is relative to the root and ends in session.yaml, so its parent is the
  // session's folder, which has to vanish as a whole.
  const fs::path folder = dir_.path() / created->file_path.parent_path();
  ASSERT_TRUE(delete_session(*store_, sid));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(get_session(*store_, sid));
  expect_reopened_listing_equal();
}

}  // namespace
}  // namespace game_sessions

namespace game_sessions {
namespace {

// Start-up twice over one data folder: the second open finds what the first one left, a user's
// valid edit of a stock profile included.
TEST(StoreReopenTest, StockEditsAndCustomItemsSurviveAnotherOpen) {
  testing_support::TempDir dir;
  // The folder does not exist yet, so the first open also covers creating and filling it.
  const auto root = dir.path() / "game_sessions";
  auto first = open_store(root);
  ASSERT_TRUE(first) << first.error().to_string();
  const auto sessions = list_sessions(**first);
  ASSERT_EQ(sessions.size(), 7u);
  // Takes the first listed session and its first profile, so the test relies on the order of the
  // listing and on that profile being a stock one.
  const auto tsw = sessions.front().session.id;
  auto profiles = list_profiles(**first, tsw);
  ASSERT_FALSE(profiles.empty());
  // Starts from a full copy and changes only name and bindings, so the update keeps the id and the
  // stock mark.
  GameProfile edited = profiles.front().profile;
  edited.name = "TSW - EN (mine)";
  edited.bindings = nlohmann::json{{"mine", true}};
  ASSERT_TRUE(update_profile(**first, tsw, edited.id, edited));
  auto custom = create_session(**first, "Mine", GameSessionKind::Custom, {});
  ASSERT_TRUE(custom);
  ASSERT_TRUE(create_profile(**first, custom->session.id, "Mine too"));

  // The first store is still alive here and its listing is compared directly, so the second has to
  // show the same items from the shared folder.
  auto second = open_store(root);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(listing(**second), listing(**first));
  auto kept = get_profile(**second, tsw, edited.id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->profile.name, "TSW - EN (mine)");
  EXPECT_EQ(kept->profile.bindings, edited.bindings);
  // An edited stock profile still counts as stock and can be reset, even under its new name.
  EXPECT_TRUE(kept->can_reset);
}

}  // namespace
}  // namespace game_sessions
