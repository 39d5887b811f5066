// Opening the library folder: stock profiles, the index and its repair, the empty stand-in, and
// a whole session of operations across a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "profiles/library.hpp"
#include "profiles/profile_validation.hpp"
#include "profiles/profile_yaml.hpp"
#include "profiles/stock_profiles.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace profiles::library {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The document names no version, so an entry made from it must get its version from elsewhere; the
// reconciliation test expects "1.0.0".
constexpr const char* kUserProfile = "schema_version: 4\nname: Mine\n";
constexpr const char* kId1 = "0a000000-0000-4000-8000-000000000001";
constexpr const char* kId2 = "0a000000-0000-4000-8000-000000000002";

// The parse result is dereferenced unchecked, so the text must be a well-formed hyphenated id.
common::Uuid uuid(const char* text) { return *common::Uuid::parse_hyphenated(text); }

// Each test starts with a fresh temporary folder. The usual course is to lay out files, call
// open(), which repairs the folder and saves the index, and then check what stored() reads back
// from disk.
class LibraryOpen : public testing_support::TempDirTest {
 protected:
  // A failed open is recorded as a test failure and comes back as null, so a caller has to assert
  // the result before using it.
  std::shared_ptr<ProfileLibrary> open() {
    auto library = open_library(dir_.path());
    EXPECT_TRUE(library) << library.error().to_string();
    return library ? *library : nullptr;
  }
  // Parses library.json from disk instead of asking the library, so the tests see what was really
  // saved. An index that does not parse fails the test and yields an empty one, which keeps the
  // later checks from dereferencing an error.
  LibraryIndex stored() const {
    auto index = parse_library_index(dir_.read("library.json"));
    EXPECT_TRUE(index) << index.error().to_string();
    return index ? *index : LibraryIndex{};
  }
  // Returns a copy, not a pointer, because callers pass the temporary that stored() returns and
  // use the entry after it is gone.
  static std::optional<ProfileEntry> entry_at(const LibraryIndex& index, const std::string& file) {
    for (const ProfileEntry& e : index.profiles) {
      if (e.file_path == fs::path(file)) return e;
    }
    return std::nullopt;
  }
  // A library.json holding the given entries (JSON objects) and top-level members.
  void write_index(const std::string& entries, const std::string& top = "") const {
    // The top-level members go directly in front of "profiles", so a non-empty `top` has to end
    // with its own comma.
    dir_.write("library.json",
               R"({"schema_version": 1, )" + top + R"("profiles": [)" + entries + "]}");
  }
  // The file path is pasted into the JSON unescaped, so a backslash must arrive already doubled.
  // Name "x" and version "1" differ from what the documents say, which lets a test tell whether an
  // open took these values from the file.
  static std::string entry_json(const char* id, const std::string& file,
                                const char* source = "user") {
    return std::string(R"({"id": ")") + id + R"(", "name": "x", "version": "1", "source": ")" +
           source + R"(", "file_path": ")" + file +
           R"(", "created_at": "2024-01-01T00:00:00Z", "modified_at": "2024-01-01T00:00:00Z",
           "tags": []})";
  }
  fs::path user_file(const std::string& name) const { return dir_.path() / "user" / name; }
};

// With nothing in the folder, one open has to create the stock files, the index and its defaults.
TEST_F(LibraryOpen, EmptyFolderGetsTheStockProfilesInListingOrder) {
  auto library = open();
  ASSERT_TRUE(library);
  const LibraryIndex index = stored();
  EXPECT_EQ(index.schema_version, 1u);
  EXPECT_TRUE(index.auto_select_by_loco);
  EXPECT_FALSE(index.default_profile_id || index.active_profile_id ||
               index.active_hardware_layout_id);

  // The order of a directory listing is unspecified, so the test fixes no order of its own: it
  // lists the folder and expects the index to follow that same listing, position by position.
  std::vector<fs::path> listed;
  for (const auto& e : fs::directory_iterator(dir_.path() / "user")) {
    listed.push_back(fs::path("user") / e.path().filename());
  }
  // Both sizes are asserted, not just expected, because the loop below uses one counter for both
  // lists.
  ASSERT_EQ(listed.size(), 13u);
  ASSERT_EQ(index.profiles.size(), 13u);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const ProfileEntry& e = index.profiles[i];
    EXPECT_EQ(e.file_path, listed[i]);
    // The row is looked up by the path with forward slashes. A file that belongs to no row gives
    // null, which must stop the test before the row is read.
    const StockProfileRow* row = stock_controls_for(e.file_path.generic_string());
    ASSERT_NE(row, nullptr) << e.file_path;
    // For the row with key "dv-en" this gives "stock:dv-en", which the entry carries twice: as
    // based_on and as its second tag after "stock".
    const std::string reference = "stock:" + std::string(row->key);
    EXPECT_EQ(e.id, row->uuid());
    EXPECT_EQ(e.name, row->display_name);
    EXPECT_EQ(e.source, ProfileEntrySource::User);
    EXPECT_EQ(e.based_on, reference);
    EXPECT_EQ(e.tags, (std::vector<std::string>{"stock", reference}));
    EXPECT_EQ(e.created_at, e.modified_at);
  }
  // The list in memory and the one on disk must agree in content and in order.
  EXPECT_EQ(library->list_profiles(), index.profiles);
}

// Prepares a different state for four stock files and leaves a fifth alone, then opens again and
// checks what happened to each.
TEST_F(LibraryOpen, StockFilesAreRewrittenOnlyWhileTheProgramMaintainsThem) {
  // The first open lays down the stock files and their entries. Its library is dropped at once, so
  // the edits below are made while none is open.
  ASSERT_TRUE(open());
  const StockProfileRow& tsw = stock_profile_rows()[0];
  const StockProfileRow& dv = *find_stock_row("dv-en");
  const StockProfileRow& simrail = *find_stock_row("simrail-en");
  const std::string tsw_file = "user/" + std::string(tsw.file);

  // A stock file gone while the program was not running comes back under its entry.
  fs::remove(user_file(std::string(tsw.file)));
  // One the user took over is never rewritten, even with no controls.
  const std::string taken_over = "schema_version: 4\nname: My DV\nauthor: me\n";
  // This text and the simrail one below both lack controls and replace the stock name. The author
  // line tells them apart: with "me" the file has to survive the open byte for byte.
  dir_.write("user/" + std::string(dv.file), taken_over);
  // The program's own file with no controls is rebuilt; one with stale keys is refreshed.
  dir_.write("user/" + std::string(simrail.file),
             "schema_version: 4\nname: S\nauthor: Kestrelink\nbindings:\n- source: {device: d, "
             "button: 1}\n  mode: {type: toggle}\n");
  // The file is read and written back through the library's own functions, so the one difference
  // is the first control's key. The controls must be known to be non-empty before the first is
  // touched.
  auto running = check_profile_controls(user_file("running-train.yaml"));
  ASSERT_TRUE(running && !running->controls.empty());
  running->controls[0].key = "F12";
  running->controls[0].keys.reset();
  ASSERT_TRUE(write_profile_yaml(user_file("running-train.yaml"), *running));
  // Taken before the second open, to show that a stock file already up to date keeps its exact
  // text.
  const std::string untouched = dir_.read("user/tsc-en.yaml");

  // Created after the first open, so that the records counted below come from the second one
  // alone.
  testing_support::LogCapture logs;
  ASSERT_TRUE(open());
  EXPECT_TRUE(fs::exists(user_file(std::string(tsw.file))));
  EXPECT_EQ(dir_.read("user/" + std::string(dv.file)), taken_over);
  auto rebuilt = check_profile_controls(user_file(std::string(simrail.file)));
  ASSERT_TRUE(rebuilt);
  // The binding written above is gone: a reset builds the document anew and does not merge
  // controls into the old one.
  EXPECT_TRUE(rebuilt->bindings.empty());
  EXPECT_EQ(rebuilt->controls, build_stock_controls(simrail.game));
  auto refreshed = check_profile_controls(user_file("running-train.yaml"));
  ASSERT_TRUE(refreshed);
  // Comparing the whole control list shows that the F12 key was replaced and that the other
  // controls are still the stock ones.
  EXPECT_EQ(refreshed->controls, build_stock_controls(games::Game::RunningTrain));
  EXPECT_EQ(dir_.read("user/tsc-en.yaml"), untouched);

  // Message and file name are joined, so that each record can be matched to the file it speaks of.
  std::vector<std::string> infos;
  for (const auto& r : logs.records()) {
    if (r.level == logging::Level::Info && r.target == "profiles::library") {
      infos.push_back(r.message + " " + r.field("file"));
    }
  }
  // Two records for four altered files: neither bringing back the missing file nor leaving the
  // taken-over one alone is logged at this level.
  ASSERT_EQ(infos.size(), 2u);
  // Unordered, because the order in which the files are visited does not matter here.
  EXPECT_THAT(infos, ::testing::UnorderedElementsAre(
                         ::testing::AllOf(HasSubstr("reset stock profile to current schema with "
                                                    "controls"),
                                          HasSubstr(std::string(simrail.file))),
                         ::testing::AllOf(HasSubstr("updated stock profile controls"),
                                          HasSubstr("running-train.yaml"))));

  // Still 13 entries: the restored file came back under its old entry and did not gain a second
  // one.
  const LibraryIndex index = stored();
  ASSERT_EQ(index.profiles.size(), 13u);
  ASSERT_TRUE(entry_at(index, tsw_file));
  EXPECT_EQ(entry_at(index, tsw_file)->id, tsw.uuid());
  auto dv_entry = entry_at(index, "user/" + std::string(dv.file));
  ASSERT_TRUE(dv_entry);
  // The index takes the name from the user's document, while the id stays the one from the stock
  // table.
  EXPECT_EQ(dv_entry->name, "My DV");
  EXPECT_EQ(dv_entry->id, dv.uuid());
}

// Deleting a stock profile lasts until the next open, which writes the file again. Its id comes
// from the table, so a reference to that id held elsewhere fits the returned profile too.
TEST_F(LibraryOpen, StockProfileDeletedThroughTheLibraryReturnsWithItsTableId) {
  auto library = open();
  ASSERT_TRUE(library);
  const StockProfileRow& row = stock_profile_rows()[1];
  ASSERT_TRUE(library->delete_profile(row.uuid()));
  // Releases the library before the next open, which then has just the folder to go by.
  library.reset();
  ASSERT_TRUE(open());
  auto e = entry_at(stored(), "user/" + std::string(row.file));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, row.uuid());
  // The two tags are "stock" and the row's reference, the same as after a first open.
  EXPECT_EQ(e->tags.size(), 2u);
}

TEST_F(LibraryOpen, ObsoleteStandardProfileGoesOnlyWhenUnchanged) {
  // A document with nothing but this header counts as unchanged and is removed.
  const std::string standard =
      "schema_version: 4\nname: Standard\nauthor: Kestrelink\nversion: 1.0.0\n";
  dir_.write("user/standard.yaml", standard);
  ASSERT_TRUE(open());
  EXPECT_FALSE(fs::exists(user_file("standard.yaml")));

  // One added binding is enough to make the file the user's own, so the open must keep it.
  dir_.write("user/standard.yaml",
             standard + "bindings:\n- source: {device: d, button: 1}\n  mode: {type: toggle}\n");
  ASSERT_TRUE(open());
  EXPECT_TRUE(fs::exists(user_file("standard.yaml")));
  auto e = entry_at(stored(), "user/standard.yaml");
  ASSERT_TRUE(e);
  // The kept file is listed like any user profile: no stock reference and no tags, unlike the
  // entries of the stock files.
  EXPECT_FALSE(e->based_on.has_value());
  EXPECT_TRUE(e->tags.empty());
}

// A file that fails to load loses its entry but is itself left as it is, so the user can repair
// it.
TEST_F(LibraryOpen, FilesThatDoNotLoadAreLoggedAndLeftOut) {
  dir_.write("user/mine.yaml", kUserProfile);
  // This open gives mine.yaml an entry and an id, which the end of the test compares with the id
  // after the repair.
  ASSERT_TRUE(open());
  const common::Uuid first_id = entry_at(stored(), "user/mine.yaml")->id;

  dir_.write("user/mine.yaml", "name: [unclosed\n");
  // This one is readable YAML, but its button control has no more than id, name and type, which is
  // not enough for the profile to load.
  dir_.write("user/nocontrol.yaml",
             "schema_version: 4\nname: N\ncontrols:\n- {id: horn, name: Horn, type: button}\n");
  // The content of these files is a valid profile, so it is the name or the place that rules them
  // out: an inner ".bak", an extension other than lower-case ".yaml", or a subfolder. They are
  // passed over without a warning, as the count of two below shows.
  for (const char* ignored :
       {"user/profile.bak.yaml", "user/profile.YAML", "user/profile.yml", "user/sub/inner.yaml"}) {
    dir_.write(ignored, kUserProfile);
  }
  {
    testing_support::LogCapture logs;
    ASSERT_TRUE(open());
    // The set sorts the paths. Both files lie in the same folder, so "mine.yaml" comes first and
    // "nocontrol.yaml" last.
    std::set<std::string> warned;
    for (const auto& r : logs.records()) {
      if (r.level == logging::Level::Warn && r.target == "profiles::library") {
        warned.insert(r.field("file"));
        EXPECT_FALSE(r.field("error").empty());
      }
    }
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_THAT(*warned.begin(), HasSubstr("mine.yaml"));
    EXPECT_THAT(*warned.rbegin(), HasSubstr("nocontrol.yaml"));
  }
  // The broken text is still there: an open neither repairs nor removes a user's file.
  EXPECT_EQ(dir_.read("user/mine.yaml"), "name: [unclosed\n");
  LibraryIndex index = stored();
  // Just the 13 stock profiles remain, as the entry of mine.yaml was dropped from the saved index.
  EXPECT_EQ(index.profiles.size(), 13u);
  EXPECT_FALSE(entry_at(index, "user/mine.yaml"));

  dir_.write("user/mine.yaml", kUserProfile);
  ASSERT_TRUE(open());
  auto back = entry_at(stored(), "user/mine.yaml");
  ASSERT_TRUE(back);
  // The old id went with the dropped entry, so the repaired file is taken for a new one and gets a
  // fresh id.
  EXPECT_NE(back->id, first_id);
}

// The stock check and the reconciliation read each stock file once between them: what the
// check made of a file it left alone is what the index and the log then say of it.
TEST_F(LibraryOpen, StockFilesLeftAloneAreListedAsTheyRead) {
  ASSERT_TRUE(open());
  const std::string broken = "schema_version: 4\nname: [unclosed\n";
  const std::string taken_over = "schema_version: 4\nname: My TSC\nauthor: me\n";
  dir_.write("user/tsw-en.yaml", broken);
  dir_.write("user/tsc-en.yaml", taken_over);
  // The expected error comes from the same check, run on the same file, so the logged text can be
  // compared in full without spelling it out here.
  auto expected_error = check_profile_controls(user_file("tsw-en.yaml"));
  ASSERT_FALSE(expected_error);
  const std::string simrail = dir_.read("user/simrail-en.yaml");

  testing_support::LogCapture logs;
  ASSERT_TRUE(open());
  std::vector<std::string> warned;
  for (const auto& r : logs.records()) {
    if (r.level == logging::Level::Warn && r.target == "profiles::library") {
      warned.push_back(r.message + " " + r.field("file") + " " + r.field("error"));
    }
  }
  // Exactly one warning: a second one would mean that both stages had reported the same file.
  EXPECT_THAT(warned, ::testing::ElementsAre("skipping profile file that does not load " +
                                             user_file("tsw-en.yaml").string() + " " +
                                             expected_error.error().to_string()));
  EXPECT_EQ(dir_.read("user/tsw-en.yaml"), broken);
  EXPECT_EQ(dir_.read("user/tsc-en.yaml"), taken_over);
  EXPECT_EQ(dir_.read("user/simrail-en.yaml"), simrail);

  const LibraryIndex index = stored();
  // 13 stock files less the one that does not load.
  EXPECT_EQ(index.profiles.size(), 12u);
  EXPECT_FALSE(entry_at(index, "user/tsw-en.yaml"));
  auto tsc = entry_at(index, "user/tsc-en.yaml");
  ASSERT_TRUE(tsc);
  EXPECT_EQ(tsc->name, "My TSC");
  EXPECT_EQ(tsc->author, "me");
  // The file nobody edited must be listed with the table's name and id, although the open had no
  // reason to write it.
  auto kept = entry_at(index, "user/simrail-en.yaml");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->name, find_stock_row("simrail-en")->display_name);
  EXPECT_EQ(kept->id, find_stock_row("simrail-en")->uuid());
}

TEST_F(LibraryOpen, IndexIsReconciledWithTheFiles) {
  // File "b" gets no entry in the index below, so the open has to find it by itself.
  dir_.write("user/a.yaml", kUserProfile);
  dir_.write("user/b.yaml", kUserProfile);
  dir_.write("outside.yaml", kUserProfile);
  // "a" was written on Windows; "gone" has no file; "../outside.yaml" leads out of the folder.
  write_index(entry_json(kId1, R"(user\\a.yaml)") + "," + entry_json(kId2, "user/gone.yaml") + "," +
                  entry_json("0a000000-0000-4000-8000-000000000003", "../outside.yaml"),
              std::string(R"("default_profile_id": ")") + kId2 + R"(", "active_profile_id": ")" +
                  kId1 + R"(", "active_hardware_layout_id": ")" + kId2 +
                  R"(", "object_class_overrides": {"A": ")" + kId1 + R"(", "B": ")" + kId2 +
                  R"("}, )");
  testing_support::LogCapture logs;
  ASSERT_TRUE(open());
  EXPECT_TRUE(logs.contains("outside the library folder"));
  const LibraryIndex index = stored();
  // 13 stock profiles plus "a" and "b"; the entries for the missing and the outside file are gone.
  EXPECT_EQ(index.profiles.size(), 15u);
  EXPECT_EQ(index.profiles[0].id, uuid(kId1));
  // The backslash path was matched to the existing file and is saved with a forward slash, so "a"
  // keeps its entry and its id.
  EXPECT_EQ(index.profiles[0].file_path, fs::path("user/a.yaml"));
  EXPECT_EQ(index.profiles[0].name, "Mine");
  // The creation time exists nowhere but in the index and is kept. Name and version are taken from
  // the document: "x" became "Mine", and "1" became the default "1.0.0".
  EXPECT_EQ(index.profiles[0].created_at, *common::parse_rfc3339("2024-01-01T00:00:00Z"));
  EXPECT_EQ(index.profiles[0].version, "1.0.0");
  EXPECT_TRUE(entry_at(index, "user/b.yaml"));
  // References follow their entries: those to kId1 stay, while the default, the layout and
  // override "B" named the dropped kId2 and are cleared.
  EXPECT_EQ(index.active_profile_id, uuid(kId1));
  EXPECT_FALSE(index.default_profile_id);
  EXPECT_FALSE(index.active_hardware_layout_id);
  EXPECT_EQ(index.object_class_overrides.size(), 1u);
  EXPECT_EQ(index.object_class_overrides.count("A"), 1u);
  // Dropping the entry must not touch the file it pointed to.
  EXPECT_EQ(dir_.read("outside.yaml"), kUserProfile);
}

TEST_F(LibraryOpen, DeletionCutShortIsFinishedAsTheIndexSays) {
  // Both stopped between moving the file aside and saving the index: "kept" is still named by
  // the index, so its deletion never happened; "gone" is not, so its deletion was saved.
  dir_.write("user/kept.yaml.deleting", kUserProfile);
  dir_.write("user/gone.yaml.deleting", kUserProfile);
  write_index(entry_json(kId1, "user/kept.yaml"));
  ASSERT_TRUE(open());
  EXPECT_EQ(dir_.read("user/kept.yaml"), kUserProfile);
  const auto kept = entry_at(stored(), "user/kept.yaml");
  ASSERT_TRUE(kept);
  // The id from the index shows that the old entry was kept, and that the restored file was not
  // listed as a new find.
  EXPECT_EQ(kept->id, uuid(kId1));
  // The list includes user/gone.yaml itself, since finishing a deletion must not bring the file
  // back under its old name.
  for (const char* left :
       {"user/kept.yaml.deleting", "user/gone.yaml.deleting", "user/gone.yaml"}) {
    EXPECT_FALSE(fs::exists(dir_.path() / left)) << left;
  }
}

// Two entries share one id, and just one may keep it. The other stays in the list, in its place,
// under a new id.
TEST_F(LibraryOpen, DuplicatedIdsAreGivenToTheHigherRankedEntry) {
  struct Case {
    const char* first;
    const char* second;
    bool first_keeps;
  };
  // An imported entry outranks a user one wherever it stands. With equal sources the first in the
  // index keeps the id.
  const Case cases[] = {{"imported", "user", true},
                        {"user", "imported", false},
                        {"user", "user", true},
                        {"imported", "imported", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "/" + c.second);
    // Each case needs its own folder, because the index saved for one case would otherwise be the
    // start of the next.
    testing_support::TempDir dir;
    dir.write("user/a.yaml", kUserProfile);
    dir.write("user/b.yaml", kUserProfile);
    dir.write("library.json", std::string(R"({"schema_version": 1, "profiles": [)") +
                                  entry_json(kId1, "user/a.yaml", c.first) + "," +
                                  entry_json(kId1, "user/b.yaml", c.second) + "]}");
    ASSERT_TRUE(open_library(dir.path()));
    const LibraryIndex index = *parse_library_index(dir.read("library.json"));
    EXPECT_EQ(index.profiles[0].id == uuid(kId1), c.first_keeps);
    EXPECT_EQ(index.profiles[1].id == uuid(kId1), !c.first_keeps);
    EXPECT_NE(index.profiles[0].id, index.profiles[1].id);
  }
}

// Each case puts something unreadable at library.json. The open must still succeed, move the
// damage to library.json.bak and write a new index from the files it finds.
TEST_F(LibraryOpen, ADamagedIndexIsSetAsideOnceAndRebuiltFromTheFiles) {
  // Valid JSON followed by spaces, which JSON allows, so size is the one thing wrong with it: the
  // text is 37 bytes over the limit.
  const std::string too_large =
      R"({"schema_version": 1, "profiles": []})" + std::string(kLibraryIndexMaxBytes, ' ');
  struct Case {
    const char* name;
    // Makes the damage at the index's path. kept_as is the file type expected at the backup path
    // afterwards.
    std::function<void(const fs::path&)> damage;
    fs::file_type kept_as;
  };
  const auto text = [](std::string contents) {
    // The contents are captured by value because the returned function outlives this call. Binary
    // mode keeps the bytes as given.
    return [contents](const fs::path& file) { std::ofstream(file, std::ios::binary) << contents; };
  };
  const std::vector<Case> cases = {
      {"not json", text("{ not json"), fs::file_type::regular},
      {"not utf-8", text("\xff\xfe"), fs::file_type::regular},
      {"too large", text(too_large), fs::file_type::regular},
      {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       fs::file_type::fifo},
      {"folder", [](const fs::path& f) { fs::create_directories(f / "inner"); },
       fs::file_type::directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    dir.write("user/mine.yaml", kUserProfile);
    c.damage(dir / "library.json");
    {
      testing_support::LogCapture logs;
      auto library = open_library(dir.path());  // returns: nothing waits for a writer
      ASSERT_TRUE(library) << library.error().to_string();
      // The 13 stock profiles and mine.yaml, all recovered without help from the index.
      EXPECT_EQ((*library)->list_profiles().size(), 14u);
      bool warned = false;
      for (const auto& r : logs.records()) {
        // One record must meet all the conditions: the level, the target, the message, a non-empty
        // error and the path of the copy.
        warned |= r.level == logging::Level::Warn && r.target == "profiles::library" &&
                  r.message.find("library.json is damaged") != std::string::npos &&
                  !r.field("error").empty() &&
                  r.field("copy") == (dir / "library.json.bak").string();
      }
      EXPECT_TRUE(warned);
    }
    // The type is that of the object itself: a fifo or a folder is set aside as it is, not turned
    // into a regular copy.
    EXPECT_EQ(fs::symlink_status(dir / "library.json.bak").type(), c.kept_as);
    EXPECT_TRUE(parse_library_index(dir.read("library.json")));
    if (c.kept_as == fs::file_type::regular) {
      // The same damage again is not kept a second time.
      c.damage(dir / "library.json");
      ASSERT_TRUE(open_library(dir.path()));
      EXPECT_FALSE(fs::exists(dir / "library.json.bak.1"));
    }
    // By now the index is sound again, so this open has nothing to set aside.
    ASSERT_TRUE(open_library(dir.path()));
    EXPECT_FALSE(fs::exists(dir / "library.json.bak.1"));
  }
}

// The name library.json.bak is already taken by different content, so the damaged index must go to
// the next free name and the older copy must stay.
TEST_F(LibraryOpen, TheEmptyLibraryKeepsTheIndexAsideOnce) {
  dir_.write("library.json", "{ not json");
  dir_.write("library.json.bak", "older copy");
  for (int start = 0; start < 2; ++start) {
    testing_support::LogCapture logs;
    auto empty = empty_library(dir_.path());
    // The first start logs the new copy. The second meets the same content, finds it already kept,
    // and makes neither a copy nor a record.
    EXPECT_EQ(logs.contains("library.json.bak.1"), start == 0);
    EXPECT_TRUE(empty->list_profiles().empty());
  }
  EXPECT_EQ(dir_.read("library.json.bak"), "older copy");
  EXPECT_EQ(dir_.read("library.json.bak.1"), "{ not json");
  EXPECT_FALSE(fs::exists(dir_ / "library.json.bak.2"));
  // The first change made on the empty library has to leave an index that reads normally, with no
  // profiles in it.
  auto empty = empty_library(dir_.path());
  ASSERT_TRUE(empty->set_active_profile(std::nullopt));
  const LibraryIndex written = stored();
  EXPECT_EQ(written.schema_version, 1u);
  EXPECT_TRUE(written.profiles.empty());
}

TEST_F(LibraryOpen, AProfileFileWhoseNameIsNotUtf8IsSkippedAlone) {
  dir_.write("user/mine.yaml", kUserProfile);
  // 0xE9 opens a three-byte sequence in UTF-8, but a dot follows, so the name is not valid. The
  // dot also ends the hex escape in this literal.
  dir_.write("user/caf\xe9.yaml", kUserProfile);
  testing_support::LogCapture logs;
  auto library = open();
  ASSERT_TRUE(library);
  EXPECT_TRUE(logs.contains("skipping profile file whose name is not UTF-8"));
  // 13 stock profiles and mine.yaml: the one bad name does not spoil the rest of the listing.
  EXPECT_EQ(library->list_profiles().size(), 14u);
  EXPECT_TRUE(entry_at(stored(), "user/mine.yaml"));
  EXPECT_TRUE(fs::exists(user_file("caf\xe9.yaml")));
}

// Making the empty library must not create the root folder. With no folder to write to, creating a
// profile fails with Io, and the generation stays at 0 because nothing was saved.
TEST_F(LibraryOpen, EmptyLibraryWithoutFoldersTouchesNothingUntilAChange) {
  const fs::path root = dir_.path() / "profiles";
  auto library = empty_library(root);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(library->list_profiles().empty());
  auto created = library->create_profile("X");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), ProfileErrorKind::Io);
  EXPECT_EQ(library->write_generation(), 0u);
}

TEST_F(LibraryOpen, FolderThatCannotBeMadeFailsWithIo) {
  // A regular file holds the name the folder needs, so the folder cannot be made; the error
  // carries that path.
  dir_.write("user", "a file where the folder belongs");
  auto library = open_library(dir_.path());
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().kind(), ProfileErrorKind::Io);
  EXPECT_EQ(library.error().path(), dir_.path() / "user");
}

// Every kind of change, then a restart: the index read back names the same profiles.
TEST_F(LibraryOpen, EndToEndSessionSurvivesARestart) {
  const fs::path outside =
      dir_.write("incoming/cab.yaml", "schema_version: 4\nname: Incoming Cab\nversion: 2.1.0\n");
  auto library = open();
  ASSERT_TRUE(library);
  ASSERT_EQ(library->list_profiles().size(), 13u);

  auto created = library->create_profile("Night Shift");
  ASSERT_TRUE(created) << created.error().to_string();
  auto imported = library->import_profile(outside);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(imported->source, ProfileEntrySource::Imported);
  const common::Uuid tsw = stock_profile_rows()[0].uuid();
  auto copy = library->duplicate_profile(tsw, "My TSW");
  ASSERT_TRUE(copy) << copy.error().to_string();
  // based_on holds the name of the profile that was copied, not its id or its "stock:" reference.
  EXPECT_EQ(copy->based_on, "TSW - EN");
  ASSERT_TRUE(library->rename_profile(created->id, "Day Shift"));
  auto scratch = library->create_profile("Scratch");
  ASSERT_TRUE(scratch);
  ASSERT_TRUE(library->delete_profile(scratch->id));
  EXPECT_FALSE(fs::exists(dir_.path() / scratch->file_path));
  ASSERT_TRUE(library->set_active_profile(copy->id));
  ASSERT_TRUE(library->set_active_hardware_layout(imported->id));

  const std::vector<ProfileEntry> before = library->list_profiles();
  // 13 stock profiles plus the created, the imported and the copied one; "Scratch" was deleted
  // again.
  ASSERT_EQ(before.size(), 16u);
  library.reset();

  library = open();
  ASSERT_TRUE(library);
  const std::vector<ProfileEntry> after = library->list_profiles();
  ASSERT_EQ(after.size(), before.size());
  for (const ProfileEntry& b : before) {
    // Entries are matched by id, so the test does not depend on their order after the restart.
    auto a = library->find_profile_entry(b.id);
    ASSERT_TRUE(a) << b.name;
    EXPECT_EQ(a->name, b.name);
    EXPECT_EQ(a->file_path, b.file_path);
    EXPECT_EQ(a->source, b.source);
    EXPECT_EQ(a->version, b.version);
    EXPECT_EQ(a->based_on, b.based_on);
    EXPECT_EQ(a->tags, b.tags);
    EXPECT_EQ(a->created_at, b.created_at);
  }
  EXPECT_EQ(library->get_active_profile_id(), copy->id);
  EXPECT_EQ(library->get_active_hardware_layout_id(), imported->id);
  EXPECT_EQ(library->find_profile_entry(created->id)->name, "Day Shift");
  // An import stores the text of the source unchanged.
  EXPECT_EQ(dir_.read(imported->file_path.string()), dir_.read("incoming/cab.yaml"));
  auto loaded = library->load_profile(copy->id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->description, "Copy of TSW - EN");
  EXPECT_EQ(loaded->controls.size(), build_stock_controls(games::Game::Tsw6).size());
}

}  // namespace
}  // namespace profiles::library
