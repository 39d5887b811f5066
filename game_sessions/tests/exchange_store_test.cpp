// Export and import through the store, on a temporary sessions root.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "game_sessions/exchange.hpp"
#include "game_sessions/files.hpp"
#include "game_sessions/seeding.hpp"
#include "game_sessions/tests/fixtures.hpp"
#include "game_sessions/tests/store_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace game_sessions {
namespace {

namespace fs = std::filesystem;
using testing::profile_count_of;
using testing::uuid;

// Adds nothing of its own: the store, its folder and the ids used below come from the base
// fixture.
class ExchangeStoreTest : public testing::StoreFolderTest {};

TEST_F(ExchangeStoreTest, ExportedProfileImportsBackAsANewCustomProfile) {
  // Copied before the import, so the comparisons below are with the source as it stood then.
  const auto source = *get_profile(*store_, run8_id_, run8_stock_id_);
  auto text = export_profile(*store_, run8_id_, run8_stock_id_, {true, true});
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_NE(text->find("export_kind: bundle"), std::string::npos);

  // The options are, in order: take the control part, take the mapping part, the target profile,
  // and whether to clear unsupported endpoints. Without a target a new profile is made.
  auto imported = import_profile(*store_, run8_id_, *text, {true, true, std::nullopt, false});
  ASSERT_TRUE(imported) << imported.error().to_string();
  const GameProfile& p = imported->profile;
  EXPECT_NE(p.id, source.profile.id);
  EXPECT_EQ(p.id.version(), 4);
  EXPECT_EQ(p.name, "Run 8 - EN");
  EXPECT_EQ(p.controls, source.profile.controls);
  EXPECT_EQ(p.bindings, source.profile.bindings);
  EXPECT_EQ(p.mapping_blueprint, source.profile.mapping_blueprint);
  // Both parts come from the document, so the new profile is neither a stock one nor tied to one,
  // and may be deleted.
  EXPECT_FALSE(p.stock_id || p.based_on);
  EXPECT_TRUE(imported->can_delete);
  EXPECT_GT(p.created_at, source.profile.created_at);
  EXPECT_EQ(imported->file_path.parent_path(), source.file_path.parent_path());
  // The file name is the profile name in lower case with spaces as underscores, then the first
  // eight characters of the id. `Run 8 - EN` gives `run_8_-_en_`, and the id part keeps profiles
  // of the same name apart.
  EXPECT_EQ(imported->file_path.filename().string(),
            "run_8_-_en_" + p.id.to_string().substr(0, 8) + ".yaml");

  // A fresh store over the same folder lists the same profiles.
  auto reopened = empty_store(dir_.path());
  ASSERT_TRUE(load_library(*reopened));
  // The session's stock and custom profiles plus the imported one.
  EXPECT_EQ(profile_count_of(*reopened, run8_id_), 3u);
  ASSERT_TRUE(get_profile(*reopened, run8_id_, p.id));
}

TEST_F(ExchangeStoreTest, RefusalsWriteNothing) {
  auto tsw_text = export_profile(*store_, tsw_id_, tsw_profile_id_, {true, true});
  ASSERT_TRUE(tsw_text);
  // Taken once, before the first refusal, and compared after the last, so a file written by one of
  // the imports in between would show.
  const auto before = files_under_root();

  auto mismatch = import_profile(*store_, run8_id_, *tsw_text, {true, true, std::nullopt, false});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().command_text(),
            R"({"game_kind_mismatch":{"file_kind":"tsw6","session_kind":"run8"}})");

  // The custom session has no catalog: every bound control is unsupported there.
  auto text = export_profile(*store_, run8_id_, run8_stock_id_, {true, false});
  ASSERT_TRUE(text);
  std::string run8_as_custom = *text;
  // 23 is the length of `game_session_kind: run8`. Only the kind is changed, so the document
  // passes the kind check and is refused later, for its endpoints.
  run8_as_custom.replace(run8_as_custom.find("game_session_kind: run8"), 23,
                         "game_session_kind: custom");
  auto unsupported =
      import_profile(*store_, custom_id_, run8_as_custom, {true, false, std::nullopt, false});
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().command_text(),
            R"({"unsupported_endpoints":{"controls":["horn","throttle"]}})");

  // The text was exported with the control part alone, so asking for the mapping part finds
  // nothing to take.
  auto no_part = import_profile(*store_, run8_id_, *text, {false, true, std::nullopt, false});
  ASSERT_FALSE(no_part);
  EXPECT_EQ(no_part.error().to_string(), "invalid import: export has no mapping profile");

  auto missing = import_profile(*store_, uuid("99999999-9999-4999-8999-999999999999"), *text,
                                {true, false, std::nullopt, false});
  EXPECT_EQ(missing.error().kind, Error::Kind::SessionNotFound);
  // An unknown target is an error; the import doesn't fall back to making a new profile.
  auto no_target = import_profile(
      *store_, run8_id_, *text, {true, false, uuid("99999999-9999-4999-8999-999999999999"), false});
  EXPECT_EQ(no_target.error().to_string(),
            "game profile not found: 99999999-9999-4999-8999-999999999999");
  EXPECT_EQ(files_under_root(), before);
}

TEST_F(ExchangeStoreTest, ClearingImportDropsOnlyUnsupportedEndpoints) {
  auto text = export_profile(*store_, run8_id_, run8_stock_id_, {true, true});
  ASSERT_TRUE(text);
  std::string as_custom = *text;
  as_custom.replace(as_custom.find("game_session_kind: run8"), 23, "game_session_kind: custom");

  // The last option turns the refusal into clearing. The custom session has no catalog, so here
  // every control loses its endpoint.
  auto cleared = import_profile(*store_, custom_id_, as_custom, {true, true, std::nullopt, true});
  ASSERT_TRUE(cleared) << cleared.error().to_string();
  for (const auto& control : cleared->profile.controls) EXPECT_FALSE(control.endpoint);
  // The blueprint is the source's, endpoint members and all.
  EXPECT_EQ(cleared->profile.mapping_blueprint,
            get_profile(*store_, run8_id_, run8_stock_id_)->profile.mapping_blueprint);
  // The session had no profiles before, so the import is its only one.
  EXPECT_EQ(profile_count_of(*store_, custom_id_), 1u);

  // The cleared profile's own export goes back into its session without a word.
  auto again = export_profile(*store_, custom_id_, cleared->profile.id, {true, true});
  ASSERT_TRUE(again);
  // Clearing is off this time. It still succeeds because no control has an endpoint left to be
  // refused.
  EXPECT_TRUE(import_profile(*store_, custom_id_, *again, {true, true, std::nullopt, false}));
}

TEST_F(ExchangeStoreTest, TargetKeepsItsIdentityAndMappingOnlyCopiesTheFirstProfile) {
  auto text = export_profile(*store_, run8_id_, run8_custom_id_, {false, true});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("control_profile"), std::string::npos);
  // Must be read before the import, which changes this very profile.
  const auto stock = *get_profile(*store_, run8_id_, run8_stock_id_);

  // With a target, only the chosen part is replaced: the bindings come from the document, while
  // id, name, stock id, creation time and controls stay.
  auto into_stock = import_profile(*store_, run8_id_, *text, {false, true, run8_stock_id_, false});
  ASSERT_TRUE(into_stock) << into_stock.error().to_string();
  EXPECT_EQ(into_stock->profile.id, run8_stock_id_);
  EXPECT_EQ(into_stock->profile.name, stock.profile.name);
  EXPECT_EQ(into_stock->profile.stock_id, "run8");
  EXPECT_EQ(into_stock->profile.created_at, stock.profile.created_at);
  EXPECT_EQ(into_stock->profile.controls, stock.profile.controls);
  EXPECT_EQ(into_stock->profile.bindings,
            get_profile(*store_, run8_id_, run8_custom_id_)->profile.bindings);
  EXPECT_TRUE(into_stock->can_reset);

  // Without a target the first profile in library order (the stock one) is the template.
  auto copy = import_profile(*store_, run8_id_, *text, {false, true, std::nullopt, false});
  ASSERT_TRUE(copy) << copy.error().to_string();
  // A mapping-only document has no controls, so a new profile borrows them from the template and
  // records the template's id in based_on.
  EXPECT_EQ(copy->profile.based_on, run8_stock_id_.to_string());
  EXPECT_EQ(copy->profile.controls, stock.profile.controls);
  EXPECT_FALSE(copy->profile.stock_id);

  // The edit is made on a temporary copy, with the position found in the equal original. The first
  // `run8` in the text has to be the game kind. The custom session has no profile yet, so there is
  // no template to copy from.
  auto empty_session = import_profile(*store_, custom_id_,
                                      std::string(*text).replace(text->find("run8"), 4, "custom"),
                                      {false, true, std::nullopt, false});
  ASSERT_FALSE(empty_session);
  EXPECT_EQ(empty_session.error().to_string(),
            "invalid data: mapping-only import needs an existing profile template");
}

// An import into a profile and an edit of that profile's bindings at the same time: each keeps
// what the other changed.
TEST_F(ExchangeStoreTest, OverlappingImportAndEditLoseNothing) {
  // Exported with controls only, so the import and the edit change different parts of the same
  // profile and both changes can survive.
  auto text = export_profile(*store_, run8_id_, run8_stock_id_, {true, false});
  ASSERT_TRUE(text);
  // Whether the two calls really overlap depends on thread scheduling, so one round would prove
  // little.
  for (int round = 0; round < 10; ++round) {
    // The value differs in each round, so bindings left over from the round before can't pass for
    // this round's edit.
    const nlohmann::json bindings = {{"round", round}};
    std::thread edit([&] {
      EXPECT_TRUE(update_profile_bindings(*store_, run8_id_, run8_custom_id_, bindings));
    });
    // Keep this an EXPECT: an ASSERT would return from the test before join(), and destroying a
    // thread that is still joinable ends the program.
    EXPECT_TRUE(import_profile(*store_, run8_id_, *text, {true, false, run8_custom_id_, false}));
    edit.join();
    // Read only after join(), when both writers have finished.
    auto now = load_profile(*store_, run8_id_, run8_custom_id_);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->bindings, bindings);
    EXPECT_EQ(now->controls.size(), 3u);
    // Back to no controls for the next round.
    GameProfile bare = *now;
    // Otherwise the three controls of this round would satisfy the next round's check even if its
    // import were lost.
    bare.controls.clear();
    ASSERT_TRUE(update_profile(*store_, run8_id_, run8_custom_id_, bare));
  }
}

TEST_F(ExchangeStoreTest, ExportErrors) {
  // Empty options select neither part, which is refused even though session and profile exist.
  EXPECT_EQ(export_profile(*store_, run8_id_, run8_stock_id_, {}).error().to_string(),
            "invalid data: export must include at least one profile part");
  EXPECT_EQ(export_profile(*store_, uuid("99999999-9999-4999-8999-999999999999"), run8_stock_id_,
                           {true, true})
                .error()
                .kind,
            Error::Kind::SessionNotFound);
  // The profile belongs to another session.
  EXPECT_EQ(export_profile(*store_, custom_id_, run8_stock_id_, {true, true}).error().kind,
            Error::Kind::ProfileNotFound);
}

}  // namespace
}  // namespace game_sessions

namespace game_sessions {
namespace {

// Every stock profile's export goes back into its own session, whole, with no endpoint cleared.
TEST(ExchangeStockTest, EveryStockProfileImportsItsOwnExport) {
  // Declared before the store, so it is destroyed after it.
  testing_support::TempDir dir;
  auto store = open_store(dir.path() / "game_sessions");
  ASSERT_TRUE(store) << store.error().to_string();
  const auto sessions = list_sessions(**store);
  ASSERT_FALSE(sessions.empty());
  std::size_t seen = 0;
  for (const auto& s : sessions) {
    // The callback returns the list by value, so the loop walks its own copy and not the store's
    // list.
    for (const auto& p : (*store)->read_library([](const auto& l) { return l.profiles; })) {
      if (p.profile.session_id != s.session.id) continue;
      auto text = export_profile(**store, s.session.id, p.profile.id, {true, true});
      ASSERT_TRUE(text) << p.profile.name << ": " << text.error().to_string();
      // The decisions of the import alone; one whole import below writes and reloads.
      auto doc = read_import(*text, s.session.kind);
      ASSERT_TRUE(doc) << p.profile.name << ": " << doc.error().command_text();
      // No base profile is passed, so the controls start out empty and whatever is compared below
      // came from the import.
      GameProfile receiving = new_import_profile(*doc, s.session.id, nullptr, p.profile.created_at);
      // Clearing is off, so a stock profile bound to an endpoint outside its session's catalog
      // fails here instead of losing the endpoint.
      auto taken = take_import_parts(*doc, {true, true, std::nullopt, false},
                                     s.session.capabilities.endpoint_catalog, receiving);
      ASSERT_TRUE(taken) << p.profile.name << ": " << taken.error().command_text();
      // Against the file, which the German key rewrite of the library leaves alone.
      const bool same =
          receiving.controls == load_profile(**store, s.session.id, p.profile.id)->controls;
      EXPECT_TRUE(same) << p.profile.name;
      ++seen;
    }
  }
  // Guards against loops that skip profiles and so compare nothing. Adding or removing a stock
  // profile means changing this number.
  EXPECT_EQ(seen, 13u);
  const auto tsw = list_profiles(**store, sessions.front().session.id).front();
  auto text = export_profile(**store, tsw.profile.session_id, tsw.profile.id, {true, true});
  ASSERT_TRUE(text);
  auto back =
      import_profile(**store, tsw.profile.session_id, *text, {true, true, std::nullopt, false});
  ASSERT_TRUE(back) << back.error().command_text();
  EXPECT_EQ(back->profile.controls.size(), tsw.profile.controls.size());
}

}  // namespace
}  // namespace game_sessions
