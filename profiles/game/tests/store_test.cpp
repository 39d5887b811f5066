// The game file store on a temporary library folder: listing, lookups, summaries, writes and
// the reference checks; a file that cannot be read is passed over by listings and lookups.
#include "profiles/game/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "profiles/game/tests/fixtures.hpp"
#include "profiles/library.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace profiles::game {
namespace {

namespace fs = std::filesystem;
using namespace testing_records;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture object for each test, so folders_ is worked out again every time
// from that test's own dir_. The put() overloads choose the writer by record type, and their paths
// come from the caller, so a test decides which folder and file name a record lands in.
class GameStore : public testing_support::TempDirTest {
 protected:
  // Relies on construction order: the base class, which holds dir_, is complete before this member
  // initializer runs.
  GameFolders folders_ = game_folders(dir_.path());

  // A failed ASSERT_TRUE in a void helper returns from the helper alone. The failure is recorded,
  // but the calling test runs on, so later expectations may fail as a consequence of the first
  // one.
  void put(const fs::path& path, const GameDefinition& d) {
    ASSERT_TRUE(write_game_definition_file(path, d));
  }
  void put(const fs::path& path, const MappingProfile& m) {
    ASSERT_TRUE(write_mapping_profile_file(path, m));
  }
};

// Nothing has been written when these calls run, so a library without its folders must count as an
// empty one and not as an error.
TEST_F(GameStore, MissingFoldersAreEmpty) {
  EXPECT_EQ(folders_.game_definitions_user, dir_.path() / "game_definitions" / "user");
  EXPECT_TRUE(list_game_definitions(folders_)->empty());
  EXPECT_TRUE(list_mapping_profiles(folders_)->empty());
  // The star takes off the Result and leaves the optional: the lookup itself must succeed, and its
  // answer must be "not found".
  EXPECT_FALSE(*get_game_definition(folders_, "tsw6"));
  EXPECT_FALSE(*get_mapping_profile(folders_, common::Uuid::new_v4()));
  EXPECT_FALSE(*find_game_profile(folders_, common::Uuid::new_v4()));
}

// Three of the six names pass. By the rules of std::filesystem, ".json" is all stem and has no
// extension, while "a.json.tmp-1a2b3c4d" has the extension ".tmp-1a2b3c4d", so a leftover
// temporary file is not taken for a record.
TEST_F(GameStore, ListsJsonFilesByExtensionInAnyCase) {
  for (const char* name :
       {"b.json", "Tsw6.JSON", ".json", "notes.txt", "a.json.tmp-1a2b3c4d", "c.Json"}) {
    dir_.write(std::string("f/") + name, "{}");
  }
  auto files = list_json_files(dir_ / "f");
  ASSERT_TRUE(files);
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.filename().string());
  // ElementsAre checks the order too. It is plain character order, in which capitals come before
  // small letters, so "Tsw6.JSON" precedes "b.json".
  EXPECT_THAT(names, ElementsAre("Tsw6.JSON", "b.json", "c.Json"));

  // A path that exists but is a regular file gives an Io error, whereas a missing folder lists as
  // empty.
  dir_.write("plain", "x");
  auto not_folder = list_json_files(dir_ / "plain");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().kind(), ProfileErrorKind::Io);
}

// In each folder the broken file is a.json and the good one b.json. In name order the broken file
// comes first, so a lookup that stopped at the first failure would never reach the record it
// wants.
TEST_F(GameStore, BadFileIsLoggedAndPassedOverByListingsAndLookups) {
  put(folders_.game_definitions_user / "b.json", definition("rt", "Running"));
  dir_.write("game_definitions/user/a.json", "{\"id\": ");
  const auto mapping_id = common::Uuid::new_v4();
  put(folders_.mapping_profiles / "b.json", mapping("Keys", "rt", mapping_id));
  dir_.write("mapping_profiles/a.json", "[");
  const auto profile = game_profile("P", "rt", common::Uuid::new_v4(), mapping_id);
  ASSERT_TRUE(write_game_profile_file(folders_.game_profiles / "b.json", profile));
  dir_.write("game_profiles/a.json", "not json");

  // Capturing starts after the files are set up, so the single record expected below can come only
  // from the listing.
  testing_support::LogCapture logs;
  auto list = list_game_definitions(folders_);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->at(0).id, "rt");
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logging::Level::Warn);
  EXPECT_EQ(records[0].target, "profiles::game");
  EXPECT_EQ(records[0].message, "skipping invalid game definition");
  EXPECT_EQ(records[0].field("file"), (folders_.game_definitions_user / "a.json").string());
  // The parse failure travels in the "error" field of the warning, while the message itself stays
  // a fixed text.
  EXPECT_THAT(records[0].field("error"), HasSubstr("Schema validation failed: "));

  auto found = get_game_definition(folders_, "rt");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->name, "Running");
  auto mapping_found = get_mapping_profile(folders_, mapping_id);
  ASSERT_TRUE(mapping_found && *mapping_found);
  EXPECT_EQ(list_mapping_profiles(folders_)->size(), 1u);
  auto profile_found = find_game_profile(folders_, profile.id);
  ASSERT_TRUE(profile_found && *profile_found);
  // Two stars: the first opens the Result, the second the optional. The comparison covers the
  // whole record, so it also proves that writing and reading back lose nothing.
  EXPECT_EQ(**profile_found, profile);
  // These warnings come from the mapping and game profile calls above, since the definition
  // listing logs a different text.
  EXPECT_TRUE(logs.contains("skipping invalid mapping profile"));
  EXPECT_TRUE(logs.contains("skipping invalid game profile"));

  // Loading the summary of one broken file follows the same rule as a listing: the call succeeds
  // and holds an empty optional.
  auto skipped = load_game_profile_summary(dir_.path(), folders_.game_profiles / "a.json");
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(*skipped);
}

// The counterpart of the skipped file: b.json is well-formed JSON of the right shape, but its name
// is empty. Such a record fails the whole listing, and the valid a.json is not returned either.
// The writer accepts the empty name, as put() asserts.
TEST_F(GameStore, RecordFailingItsContentCheckEndsTheListing) {
  put(folders_.game_definitions_user / "a.json", definition("a", "A"));
  put(folders_.game_definitions_user / "b.json", definition("b", ""));
  auto list = list_game_definitions(folders_);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().to_string(),
            "Schema validation failed: game definition name must not be empty");
}

// Two definitions share the id "tsw6" and the name "Same", one stock and one user. The lookup must
// give the stock one although the user file has the earlier file name, while the listing keeps
// both.
TEST_F(GameStore, StockDefinitionShadowsUserOneAndIdsAreCaseSensitive) {
  GameDefinition stock = definition("tsw6", "Same");
  stock.source = ProfileSource::Stock;
  stock.stock = StockMetadata{"tsw6", "1.0.0"};
  put(folders_.game_definitions_user / "a.json", definition("tsw6", "Same"));
  put(folders_.game_definitions_stock / "z.json", stock);
  put(folders_.game_definitions_user / "b.json", definition("early", "Aardvark"));

  auto found = get_game_definition(folders_, "tsw6");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->source, ProfileSource::Stock);
  EXPECT_FALSE(*get_game_definition(folders_, "TSW6"));

  // The listing is ordered by name and not by file: "Aardvark" comes first although it is stored
  // in b.json. Between the two equal names the stock entry precedes the user one.
  auto list = list_game_definitions(folders_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(list->at(0).name, "Aardvark");
  EXPECT_EQ(list->at(1).stock_id, "tsw6");
  // The path in a listing is relative to the library root, not the absolute path that was written.
  EXPECT_EQ(list->at(1).file_path, fs::path("game_definitions") / "stock" / "z.json");
  EXPECT_EQ(list->at(2).source, ProfileSource::User);
  EXPECT_FALSE(list->at(2).stock_id);
}

// Either sign of stock origin, the source or the stock metadata, is enough to forbid deletion. The
// second row shows this: an imported record that carries metadata has can_delete false and
// is_stock true.
TEST_F(GameStore, SummaryFlagsFollowSourceAndStock) {
  struct Case {
    ProfileSource source;
    bool stock;
    bool can_delete;
    bool is_stock;
  };
  const Case cases[] = {{ProfileSource::Imported, false, true, false},
                        {ProfileSource::Imported, true, false, true},
                        {ProfileSource::Stock, false, false, true},
                        {ProfileSource::User, false, true, false}};
  for (const Case& c : cases) {
    MappingProfile m = mapping("M", "g");
    m.source = c.source;
    if (c.stock) m.stock = StockMetadata{"m", "1"};
    // Every round overwrites the same two files, so a summary must reflect the content just
    // written and not that of the round before.
    const fs::path file = folders_.mapping_profiles / "m.json";
    put(file, m);
    auto summary = load_mapping_profile_summary(dir_.path(), file);
    ASSERT_TRUE(summary && *summary);
    EXPECT_EQ((*summary)->can_delete, c.can_delete);

    GameFileProfile p = game_profile("P", "g", common::Uuid::new_v4(), m.id);
    p.source = c.source;
    p.stock = m.stock;
    const fs::path profile_file = folders_.game_profiles / "p.json";
    ASSERT_TRUE(write_game_profile_file(profile_file, p));
    auto ps = load_game_profile_summary(dir_.path(), profile_file);
    ASSERT_TRUE(ps && *ps);
    EXPECT_EQ((*ps)->can_delete, c.can_delete);
    EXPECT_EQ((*ps)->is_stock, c.is_stock);
    EXPECT_EQ((*ps)->file_path, fs::path("game_profiles") / "p.json");
    // The expected time is read from the file after the summary was made. Both agree because
    // nothing writes the file in between.
    EXPECT_EQ((*ps)->modified_at, file_modified_at(profile_file));
  }
  // A file outside the root keeps its full path.
  const fs::path outside = dir_ / "elsewhere" / "m.json";
  put(outside, mapping("M", "g"));
  // The root passed here is the mapping_profiles folder, and "elsewhere" lies beside it, not below
  // it.
  auto summary = load_mapping_profile_summary(folders_.mapping_profiles, outside);
  ASSERT_TRUE(summary && *summary);
  EXPECT_EQ((*summary)->file_path, outside);
}

TEST_F(GameStore, WritesReplaceWholeFilesThroughATemporarySibling) {
  const fs::path file = folders_.mapping_profiles / "deep" / "m.json";
  // The first name is longer than the second, so a write over the old bytes without shortening the
  // file would leave a tail that the exact text comparison below detects. The "deep" folder does
  // not exist yet and is made by the write.
  put(file, mapping("First with a long name", "g"));
  const MappingProfile second = mapping("Second", "g");
  put(file, second);
  EXPECT_EQ(dir_.read("mapping_profiles/deep/m.json"), game_file_text(second));
  // Counts what is left in the folder: one entry means that no temporary sibling outlives a
  // successful write.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // A regular file stands where the parent folder is needed. The error names that parent,
  // "blocker", and not the p.json that was to be written.
  dir_.write("blocker", "x");
  auto blocked = write_game_profile_file(dir_ / "blocker" / "p.json", GameFileProfile{});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ProfileErrorKind::Io);
  EXPECT_EQ(blocked.error().path(), dir_ / "blocker");
  // Here the target itself is an existing folder, so the replacement fails and the error names the
  // target. The last check shows that the folder's content survives the failed write.
  auto folder = write_game_profile_file(folders_.mapping_profiles / "deep", GameFileProfile{});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().path(), folders_.mapping_profiles / "deep");
  EXPECT_EQ(dir_.read("mapping_profiles/deep/m.json"), game_file_text(second));
}

// Game files lie directly in the temporary folder and the controller library in its "lib"
// subfolder. Definitions "g" and "h" both exist, so a test can tell a missing definition from a
// mapping made for the other game.
class GameReferences : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    auto opened = library::open_library(dir_ / "lib");
    ASSERT_TRUE(opened) << opened.error();
    library_ = *opened;
    // front() needs a non-empty list, so the test counts on a newly opened library already holding
    // a controller profile. If an assertion above fails, GoogleTest does not run the test body.
    controller_ = library_->list_profiles().front().id;
    ASSERT_TRUE(write_game_definition_file(folders_.game_definitions_user / "g.json",
                                           definition("g", "G")));
    ASSERT_TRUE(write_game_definition_file(folders_.game_definitions_user / "h.json",
                                           definition("h", "H")));
  }
  GameFolders folders_ = game_folders(dir_.path());
  std::shared_ptr<library::ProfileLibrary> library_;
  common::Uuid controller_;
};

TEST_F(GameReferences, MappingAndGameProfileChecks) {
  EXPECT_TRUE(check_mapping_profile_references(folders_, mapping("M", "g")));
  // "G" differs from the stored id "g" in case alone and still counts as missing.
  auto no_definition = check_mapping_profile_references(folders_, mapping("M", "G"));
  ASSERT_FALSE(no_definition);
  EXPECT_EQ(no_definition.error().text(),
            "mapping profile 'M' references missing game definition 'G'");
  // This record has two faults, an empty name and an unknown definition. The name is reported, so
  // the record's own content is checked before its references.
  auto invalid = check_mapping_profile_references(folders_, mapping("", "nothing"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "mapping profile name must not be empty");

  const MappingProfile for_h = mapping("For H", "h");
  ASSERT_TRUE(write_mapping_profile_file(folders_.mapping_profiles / "m.json", for_h));
  // A well-formed id that nothing stored here uses, so the failure is a missing reference and not
  // a parse error.
  const auto unknown = common::Uuid::parse("00000000-0000-4000-8000-00000000000a").value();
  struct Case {
    GameFileProfile profile;
    std::string text;
  };
  // An empty text means that the check must pass. In the fifth case every reference exists, but
  // the mapping belongs to "h" and the profile to "g", which is an error of its own. The last case
  // is wrong in every member and must still report the empty name first.
  const Case cases[] = {
      {game_profile("P", "h", controller_, for_h.id), ""},
      {game_profile("P", "x", controller_, for_h.id),
       "game profile 'P' references missing game definition 'x'"},
      {game_profile("P", "h", unknown, for_h.id),
       "game profile 'P' references missing controller profile "
       "'00000000-0000-4000-8000-00000000000a'"},
      {game_profile("P", "h", controller_, unknown),
       "game profile 'P' references missing mapping profile "
       "'00000000-0000-4000-8000-00000000000a'"},
      {game_profile("P", "g", controller_, for_h.id),
       "mapping profile 'For H' is for game definition 'h', not 'g'"},
      {game_profile("", "x", unknown, unknown), "game profile name must not be empty"},
  };
  for (const Case& c : cases) {
    auto r = check_game_profile_references(folders_, *library_, c.profile);
    EXPECT_EQ(r ? "" : r.error().text(), c.text);
  }
}

}  // namespace
}  // namespace profiles::game
