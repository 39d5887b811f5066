// Operations on an opened library: creating, copying, updating, renaming and deleting profiles,
// the active ids, import and export, the events they publish and what a failed save leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/unicode.hpp"
#include "profiles/library.hpp"
#include "profiles/migration.hpp"
#include "profiles/profile_validation.hpp"
#include "profiles/profile_yaml.hpp"
#include "profiles/stock_profiles.hpp"
#include "testing/temp_dir.hpp"

namespace profiles::library {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Has what the tests need to see kept or dropped: a version other than the default, a description,
// and two bindings with ids of their own.
constexpr const char* kMine =
    "schema_version: 4\nname: Mine\ndescription: Mine to keep\nversion: 3.0.0\n"
    "bindings:\n- id: 7\n  source: {device: d, button: 1}\n  target: horn\n  mode: {type: toggle}\n"
    "- id: 9\n  source: {device: d, button: 2}\n  target: bell\n  mode: {type: toggle}\n";
// In the index of SetUp this id is the default, the active profile, the hardware layout and
// override "A", while kOtherId is just override "B". Deleting one therefore shows which references
// go and which stay.
constexpr const char* kMineId = "0a000000-0000-4000-8000-000000000001";
constexpr const char* kOtherId = "0a000000-0000-4000-8000-000000000002";

common::Uuid uuid_from(const char* text) { return *common::Uuid::parse_hyphenated(text); }

// Each test gets an open library with two user profiles beside the stock ones, and a receiver that
// has seen no event yet. Tests call an operation and then compare three views: the library's
// answers, the files on disk and the event published.
class LibraryOperations : public testing_support::TempDirTest {
 protected:
  // Files and index must be in place before the open, which drops entries without a file. The
  // subscription comes last, so the first event a test receives stems from its own operation.
  void SetUp() override {
    dir_.write("user/mine.yaml", kMine);
    dir_.write("user/other.yaml", "schema_version: 4\nname: Other\n");
    auto entry = [](const char* id, const char* file) {
      return std::string(R"({"id": ")") + id + R"(", "name": "x", "version": "1",
        "file_path": ")" +
             file + R"(", "created_at": "2024-01-01T00:00:00Z",
        "modified_at": "2024-01-01T00:00:00Z", "tags": []})";
    };
    dir_.write("library.json", std::string(R"({"schema_version": 1, "default_profile_id": ")") +
                                   kMineId + R"(", "active_profile_id": ")" + kMineId +
                                   R"(", "active_hardware_layout_id": ")" + kMineId +
                                   R"(", "object_class_overrides": {"A": ")" + kMineId +
                                   R"(", "B": ")" + kOtherId + R"("}, "profiles": [)" +
                                   entry(kMineId, "user/mine.yaml") + "," +
                                   entry(kOtherId, "user/other.yaml") + "]}");
    auto opened = open_library(dir_.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    library_ = *opened;
    events_.emplace(library_->subscribe());
  }

  // Dereferences the parse result unchecked, so it must not be called while library.json is
  // missing or broken.
  LibraryIndex stored() const { return *parse_library_index(dir_.read("library.json")); }
  // Counts everything in the folder, not just profiles, so a temporary or set-aside file left by
  // an operation shows up as well.
  std::size_t user_files() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_.path() / "user"), fs::directory_iterator()));
  }
  // The next event, or nothing when none is waiting.
  std::optional<LibraryEvent> next_event() {
    // Does not wait, so a test can also ask for an event to prove that none was published. Each
    // call takes one event out of the queue.
    auto e = events_->try_recv();
    if (!e) return std::nullopt;
    return std::move(*e);
  }
  // Makes every later save of library.json fail: a folder that a rename cannot replace.
  void break_index_file() const {
    // The file has to go first, because the folder takes over its name. The blocker keeps the
    // folder from being empty.
    fs::remove(dir_ / "library.json");
    dir_.write("library.json/blocker", "");
  }

  std::shared_ptr<ProfileLibrary> library_;
  // Optional, so that a test can drop the receiver and publish with nobody listening.
  std::optional<LibraryEventReceiver> events_;
};

TEST(ProfileFileSlug, FollowsTheNameCharacterByCharacter) {
  // ASCII letters become lower case, while "Ö" stays as it is. Blanks and dropped signs leave a
  // single underscore between words and none at the ends: "Copy of: TSW - EN" gives
  // "copy_of_tsw_-_en", where ": " became one underscore and the hyphen stayed. A name with
  // nothing usable becomes "profile".
  const std::pair<const char*, const char*> cases[] = {
      {"Copy of: TSW - EN", "copy_of_tsw_-_en"},
      {"  Mein Stellpult (ÖBB)  ", "mein_stellpult_Öbb"},
      {"Night Shift", "night_shift"},
      {"a__b", "a_b"},
      {"日本語 2²", "日本語_2²"},
      {"?!. ,", "profile"},
      {"", "profile"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(profile_file_slug(name), slug) << name;
}

TEST_F(LibraryOperations, CreateWritesANewDocumentAndPublishesItsEntry) {
  auto created = library_->create_profile("Night Shift");
  ASSERT_TRUE(created) << created.error().to_string();
  // The stamp in the file name is the first eight hex digits of the id.
  const std::string prefix = created->id.to_string().substr(0, 8);
  EXPECT_EQ(created->file_path, fs::path("user/night_shift_" + prefix + ".yaml"));
  EXPECT_EQ(created->version, "1.0.0");
  EXPECT_EQ(created->source, ProfileEntrySource::User);
  EXPECT_EQ(created->created_at, created->modified_at);
  EXPECT_TRUE(created->tags.empty());
  EXPECT_FALSE(created->based_on || created->description);
  auto document = check_profile_controls(dir_.path() / created->file_path);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->name, "Night Shift");
  EXPECT_EQ(document->version, "1.0.0");
  // The event must carry the very entry the call returned, and the saved index must hold the same
  // one as its last.
  EXPECT_EQ(next_event(), LibraryEvent(library_event::ProfileAdded{*created}));
  EXPECT_EQ(stored().profiles.back(), *created);

  // The same name is allowed twice. The slug is equal, but the new id gives another stamp and so
  // another file.
  auto again = library_->create_profile("Night Shift");
  ASSERT_TRUE(again);
  EXPECT_NE(again->file_path, created->file_path);
  auto odd = library_->create_profile("?!");
  ASSERT_TRUE(odd);
  EXPECT_THAT(odd->file_path.string(), MatchesRegex("user/profile_[0-9a-f]{8}\\.yaml"));
}

// Long names, in letters of one byte or of several: the slug gives way so that the file name
// with its temporary sibling's suffix fits the file system, and the stamp stays whole.
TEST_F(LibraryOperations, EveryNameMakesAFileThatFits) {
  const auto repeated = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // The last two names share their first 250 bytes, more than fits into a file name, so after
  // shortening just the stamp can tell their files apart.
  const std::string shared(250, 'p');
  const std::vector<std::string> names = {std::string(228, 'a'),   std::string(229, 'a'),
                                          std::string(1000, 'a'),  repeated("\u00f6", 115),
                                          repeated("\u00f6", 300), repeated("\U0001F682b", 128),
                                          shared + "_first",       shared + " other"};
  std::set<fs::path> files;
  // Creating and duplicating must both keep to the limit, so all names go through both.
  for (const bool duplicate : {false, true}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::to_string(name.size()) + " bytes" + (duplicate ? ", duplicated" : ""));
      auto made = duplicate ? library_->duplicate_profile(uuid_from(kMineId), name)
                            : library_->create_profile(name);
      ASSERT_TRUE(made) << made.error().to_string();
      const std::string file = made->file_path.filename().string();
      // The tail is 14 bytes: an underscore, eight digits and ".yaml". Whatever the suffix of the
      // temporary file leaves of the 255 bytes is all the slug may use.
      const std::string tail = "_" + made->id.to_string().substr(0, 8) + ".yaml";
      EXPECT_LE(file.size() + common::kUniqueTempSuffixSize, 255u) << file;
      // Must hold before the next lines, whose subtraction would wrap around for a shorter name.
      ASSERT_GT(file.size(), tail.size());
      EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
      // A slug cut right after a word would end in an underscore and double the one before the
      // stamp, so that underscore has to go too.
      EXPECT_NE(file[file.size() - tail.size() - 1], '_') << file;
      EXPECT_TRUE(common::is_valid_utf8(file)) << "no character is split";
      // Shortening affects the file name alone; the document keeps the full name.
      EXPECT_EQ(library_->load_profile(made->id)->name, name);
      files.insert(made->file_path);
    }
  }
  // Eight names made in two ways must give 16 different paths.
  EXPECT_EQ(files.size(), 2 * names.size());
}

// A new file whose slug and stamp repeat a stored one's never takes its place: the new profile
// takes the next id, and with it another stamp.
TEST_F(LibraryOperations, ANewProfileWhoseFileNameIsTakenGetsAnotherStamp) {
  // Builds an id source that hands out the given ids in order and then repeats the last one
  // without end. The list must not be empty.
  const auto ids = [](std::vector<const char*> texts) {
    return [texts = std::move(texts), next = std::size_t{0}]() mutable {
      return uuid_from(texts.at(std::min(next++, texts.size() - 1)));
    };
  };
  auto first = library_->create_profile("Night Shift", std::nullopt,
                                        ids({"3f2a9c10-0000-4000-8000-000000000001"}));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->file_path, fs::path("user/night_shift_3f2a9c10.yaml"));
  const std::string first_text = dir_.read("user/night_shift_3f2a9c10.yaml");
  // This file has no entry in the library, so a name must count as taken by what is on disk, not
  // by what the index lists.
  dir_.write("user/night_shift_4b000000.yaml", "by hand");

  // The first id has the stamp 3f2a9c10, used by the profile above, and the second has 4b000000,
  // used by the file written by hand. The third, 5c000000, is free, and the profile takes the
  // whole id along with its stamp.
  auto second = library_->create_profile(
      "Night Shift", uuid_from(kMineId),
      ids({"3f2a9c10-0000-4000-8000-000000000002", "4b000000-0000-4000-8000-000000000001",
           "5c000000-0000-4000-8000-000000000001"}));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(second->id, uuid_from("5c000000-0000-4000-8000-000000000001"));
  EXPECT_EQ(second->file_path, fs::path("user/night_shift_5c000000.yaml"));
  EXPECT_EQ(library_->load_profile(second->id)->description, "Copy of Mine");
  EXPECT_EQ(dir_.read("user/night_shift_3f2a9c10.yaml"), first_text);
  EXPECT_EQ(dir_.read("user/night_shift_4b000000.yaml"), "by hand");

  // Taken at every try: a failure, and nothing changed.
  const std::size_t files = user_files();
  const std::size_t listed = library_->list_profiles().size();
  // This source keeps repeating one id, so each try meets the same taken name. The library has to
  // give up at some point instead of looping.
  auto stuck = library_->create_profile("Night Shift", std::nullopt,
                                        ids({"3f2a9c10-0000-4000-8000-000000000003"}));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().kind(), ProfileErrorKind::Io);
  // The system's own text for a name that already exists.
  EXPECT_THAT(stuck.error().to_string(), HasSubstr("File exists"));
  EXPECT_EQ(user_files(), files);
  EXPECT_EQ(dir_.read("user/night_shift_3f2a9c10.yaml"), first_text);
  EXPECT_EQ(library_->list_profiles().size(), listed);
}

TEST_F(LibraryOperations, CopyTakesTheBaseDocumentWithoutBindingIds) {
  // The copy is made from the document on disk, with name and description replaced. The version
  // comes along unchanged.
  auto copy = library_->create_profile("Copy", uuid_from(kMineId));
  ASSERT_TRUE(copy) << copy.error().to_string();
  EXPECT_EQ(copy->based_on, "Mine");
  EXPECT_EQ(copy->source, ProfileEntrySource::User);
  EXPECT_EQ(copy->version, "3.0.0");
  EXPECT_EQ(copy->description, "Copy of Mine");
  auto document = check_profile_controls(dir_.path() / copy->file_path);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->name, "Copy");
  EXPECT_EQ(document->description, "Copy of Mine");
  ASSERT_EQ(document->bindings.size(), 2u);
  // The ids 7 and 9 of the base must not reach the copy.
  EXPECT_FALSE(document->bindings[0].id || document->bindings[1].id);

  const std::size_t files = user_files();
  auto unknown =
      library_->duplicate_profile(uuid_from("0a000000-0000-4000-8000-00000000000f"), "X");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "Profile 0a000000-0000-4000-8000-00000000000f not found in library");
  // Breaks the file after the library was opened. The copy still fails, because the base is read
  // at the time of the call and not kept from the open.
  dir_.write("user/other.yaml", "name: [broken");
  auto broken = library_->create_profile("X", uuid_from(kOtherId));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ProfileErrorKind::YamlParse);
  // Neither of the two failed copies may leave a file behind.
  EXPECT_EQ(user_files(), files);
}

TEST_F(LibraryOperations, UpdateValidatesAndTakesTheHeader) {
  Profile document = *library_->load_profile(uuid_from(kMineId));
  document.name = "Renamed Mine";
  // The two missing fields are treated differently: without a version the entry keeps its "3.0.0",
  // while without a description the entry loses the one it had.
  document.version.reset();
  document.description.reset();
  document.group = "Desk";
  ASSERT_TRUE(library_->update_profile(uuid_from(kMineId), document));
  const ProfileEntry entry = *library_->find_profile_entry(uuid_from(kMineId));
  EXPECT_EQ(entry.name, "Renamed Mine");
  EXPECT_EQ(entry.version, "3.0.0");
  EXPECT_FALSE(entry.description);
  EXPECT_EQ(entry.group, "Desk");
  EXPECT_EQ(next_event(), LibraryEvent(library_event::ProfileModified{entry}));
  EXPECT_EQ(check_profile_controls(dir_.path() / "user/mine.yaml")->name, "Renamed Mine");

  const std::string file = dir_.read("user/mine.yaml");
  const std::uint64_t generation = library_->write_generation();
  // A button with nothing beyond id, name and type does not pass validation.
  document.controls.push_back(
      ProfileControl{"horn", "Horn", ProfileControlType::Button, {}, {}, {}});
  auto invalid = library_->update_profile(uuid_from(kMineId), document);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), ProfileErrorKind::SchemaValidation);
  // Validation comes before any write, so a refused update leaves the file, the write count and
  // the event queue alone.
  EXPECT_EQ(dir_.read("user/mine.yaml"), file);
  EXPECT_EQ(library_->write_generation(), generation);
  EXPECT_FALSE(next_event());
}

TEST_F(LibraryOperations, RenameChangesOnlyTheNames) {
  const ProfileEntry before = *library_->find_profile_entry(uuid_from(kMineId));
  ASSERT_TRUE(library_->rename_profile(uuid_from(kMineId), "Fresh Name"));
  ProfileEntry after = *library_->find_profile_entry(uuid_from(kMineId));
  EXPECT_EQ(after.name, "Fresh Name");
  EXPECT_GT(after.modified_at, before.modified_at);
  EXPECT_EQ(next_event(), LibraryEvent(library_event::ProfileModified{after}));
  // The two fields allowed to change are set back, so that one comparison covers all the others.
  after.name = before.name;
  after.modified_at = before.modified_at;
  EXPECT_EQ(after, before);
  auto document = check_profile_controls(dir_.path() / "user/mine.yaml");
  EXPECT_EQ(document->name, "Fresh Name");
  EXPECT_EQ(document->bindings.size(), 2u);
  EXPECT_FALSE(library_->rename_profile(uuid_from("0a000000-0000-4000-8000-00000000000f"), "X"));
}

TEST_F(LibraryOperations, DeleteRemovesTheFileAndEveryReference) {
  const std::size_t files = user_files();
  ASSERT_TRUE(library_->delete_profile(uuid_from(kMineId)));
  EXPECT_FALSE(fs::exists(dir_.path() / "user/mine.yaml"));
  // Counting the folder also catches a set-aside ".deleting" file that was not cleaned up.
  EXPECT_EQ(user_files(), files - 1) << "nothing of the deleted file is left";
  EXPECT_FALSE(library_->find_profile_entry(uuid_from(kMineId)));
  EXPECT_FALSE(library_->get_active_profile_id());
  EXPECT_FALSE(library_->get_active_hardware_layout_id());
  const LibraryIndex index = stored();
  // The default and override "A" named the deleted profile and are gone; "B" names the other one
  // and stays.
  EXPECT_FALSE(index.default_profile_id);
  EXPECT_EQ(index.object_class_overrides.size(), 1u);
  EXPECT_EQ(index.object_class_overrides.at("B"), uuid_from(kOtherId));
  EXPECT_EQ(next_event(), LibraryEvent(library_event::ProfileRemoved{uuid_from(kMineId)}));

  // A file that is already missing must not block the deletion, or the entry could not be removed.
  fs::remove(dir_.path() / "user/other.yaml");
  ASSERT_TRUE(library_->delete_profile(uuid_from(kOtherId)));
  EXPECT_FALSE(library_->find_profile_entry(uuid_from(kOtherId)));
  EXPECT_TRUE(stored().object_class_overrides.empty());
}

TEST_F(LibraryOperations, LoadCompletesStockFilesAndMigratesOldOnes) {
  const StockProfileRow& row = *find_stock_row("tsw-de");
  // This stock file was taken over by the user and holds no controls.
  const std::string taken_over = "schema_version: 4\nname: TSW mine\nauthor: me\n";
  dir_.write("user/tsw-de.yaml", taken_over);
  auto loaded = library_->load_profile(row.uuid());
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // The stock controls are added to the loaded document alone; the file keeps the user's text.
  EXPECT_EQ(loaded->controls, build_stock_controls(games::Game::Tsw6));
  EXPECT_EQ(dir_.read("user/tsw-de.yaml"), taken_over);

  // Loading an older schema upgrades it and tells the user through a notification. It is the first
  // event in the queue, so the load of the stock file before it published none.
  dir_.write("user/other.yaml", "schema_version: 3\nname: Other\n");
  ASSERT_TRUE(library_->load_profile(uuid_from(kOtherId)));
  auto event = next_event();
  ASSERT_TRUE(event);
  const auto* note = std::get_if<library_event::Notification>(&*event);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->title, "Profile upgraded");
  EXPECT_THAT(note->message, HasSubstr("was upgraded from schema_version 3 to 4."));

  // The entry still exists without its file, so the load fails with Io and not with NotFound.
  fs::remove(dir_.path() / "user/mine.yaml");
  auto missing = library_->load_profile(uuid_from(kMineId));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ProfileErrorKind::Io);
  // The analysis has no error return: a failed load becomes a single finding with the load's own
  // message, and an unknown id becomes the finding "not_found".
  const auto findings = library_->analyze_hardware_layout(uuid_from(kMineId));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].code, "load_error");
  EXPECT_EQ(findings[0].message, missing.error().to_string());
  EXPECT_EQ(
      library_->analyze_hardware_layout(uuid_from("0a000000-0000-4000-8000-00000000000f"))[0].code,
      "not_found");
}

// A load parses the file once for the version check and the profile both: it says what
// migrating the text and then reading it say, values and error texts alike.
TEST_F(LibraryOperations, LoadSaysWhatMigratingAndThenReadingTheTextSay) {
  const fs::path file = dir_.path() / "user/other.yaml";
  // The reference to compare with does the work in separate steps: migrate the text, parse the
  // result, then refuse numbers that are not finite. Parse errors are wrapped with the same path,
  // so that the texts can match exactly.
  auto migrated_then_read = [&](const std::string& text) -> common::Result<Profile, ProfileError> {
    auto current = migrate::migrate_profile(text, file, {});
    if (!current) return common::unexpected(std::move(current).error());
    auto document = parse_profile_yaml(*current);
    if (!document) return common::unexpected(ProfileError::yaml_parse(file, document.error()));
    if (auto finite = check_finite_numbers(*document); !finite) {
      return common::unexpected(finite.error());
    }
    return std::move(*document);
  };
  const std::string binding =
      "bindings:\n- source: {device: d, button: 1}\n  target: horn\n  mode: {type: toggle}\n";
  // Covers the version as a string, as a fraction, absent, newer than 4 and just past 32 bits
  // (4294967296 is 2 to the power of 32), besides second documents, repeated keys, a missing name,
  // a list at the top, empty text and a number that is not finite.
  const std::string texts[] = {
      "schema_version: 4\nname: Other\n" + binding,
      "name: Other\n",
      "schema_version: '3'\nname: Other\n",
      "schema_version: 4.0\nname: Other\n",
      "schema_version: 9\nname: Other\n",
      "schema_version: 4\nname: Other\n---\nname: Two\n",
      "schema_version: 4\nname: Other\nname: Again\n---\nname: Two\n",
      "schema_version: 4\nname: [unclosed\n",
      "schema_version: 4294967296\nname: Other\n",
      "schema_version: 4\n",
      "- 1\n",
      "",
      "schema_version: 4\nname: Other\n" + binding + "  sensitivity: .nan\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    dir_.write("user/other.yaml", text);
    auto loaded = library_->load_profile(uuid_from(kOtherId));
    auto expected = migrated_then_read(text);
    // Success or failure must agree before either side is read; the message prints the error of
    // whichever side failed.
    ASSERT_EQ(loaded.has_value(), expected.has_value())
        << (loaded ? expected.error().to_string() : loaded.error().to_string());
    if (loaded) {
      EXPECT_EQ(*loaded, *expected);
    } else {
      EXPECT_EQ(loaded.error().to_string(), expected.error().to_string());
      EXPECT_EQ(loaded.error().kind(), expected.error().kind());
    }
    // None of these texts may be rewritten by a load, whether it succeeds or fails.
    EXPECT_EQ(dir_.read("user/other.yaml"), text);
  }
  dir_.write("user/other.yaml", "schema_version: 4\nname: Other\n---\nname: Two\n");
  auto two = library_->load_profile(uuid_from(kOtherId));
  ASSERT_FALSE(two);
  EXPECT_THAT(two.error().to_string(),
              HasSubstr("deserializing from YAML containing more than one document is not "
                        "supported"));

  // An old file is read as its upgraded text reads.
  dir_.write("user/other.yaml", "name: Other\nschema_version: 2 # old\n" + binding);
  auto upgraded = library_->load_profile(uuid_from(kOtherId));
  ASSERT_TRUE(upgraded) << upgraded.error().to_string();
  EXPECT_EQ(upgraded->schema_version, 4u);
  EXPECT_EQ(upgraded->name, "Other");
  ASSERT_EQ(upgraded->bindings.size(), 1u);
  // The file now holds the upgraded text, and reading it again must give the same profile that the
  // load returned.
  EXPECT_EQ(*upgraded, *parse_profile_yaml(dir_.read("user/other.yaml")));
  // The backup's name carries the version the file had before, here 2.
  EXPECT_TRUE(fs::exists(dir_.path() / "user/other.v2.bak"));
}

TEST_F(LibraryOperations, ActiveProfileAndHardwareLayout) {
  std::uint64_t generation = library_->write_generation();
  ASSERT_TRUE(library_->set_active_profile(std::nullopt));
  // The local count is raised together with the library's, so each successful change must add
  // exactly one write.
  EXPECT_EQ(library_->write_generation(), ++generation);
  EXPECT_FALSE(library_->get_active_profile_id());
  EXPECT_FALSE(stored().active_profile_id);
  EXPECT_EQ(next_event(), LibraryEvent(library_event::ActiveProfileChanged{std::nullopt}));

  auto unknown = library_->set_active_profile(uuid_from("0a000000-0000-4000-8000-00000000000f"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), ProfileErrorKind::NotFound);
  EXPECT_FALSE(
      library_->set_active_hardware_layout(uuid_from("0a000000-0000-4000-8000-00000000000f")));
  // A refused id is caught before the save: no write is counted and no event sent, for the profile
  // and for the layout alike.
  EXPECT_EQ(library_->write_generation(), generation);
  EXPECT_FALSE(next_event());

  ASSERT_TRUE(library_->set_active_hardware_layout(uuid_from(kOtherId)));
  EXPECT_EQ(library_->write_generation(), ++generation);
  EXPECT_EQ(library_->get_active_hardware_layout_id(), uuid_from(kOtherId));
  EXPECT_EQ(stored().active_hardware_layout_id, uuid_from(kOtherId));
  // Changing the hardware layout is saved like the active profile but publishes no event.
  EXPECT_FALSE(next_event());
}

TEST_F(LibraryOperations, FailedSaveLeavesTheIndexAsItWas) {
  // Taken before the index is broken, to compare with what the library holds after each failure.
  const auto active = library_->get_active_profile_id();
  const auto entries = library_->list_profiles();
  const std::uint64_t generation = library_->write_generation();
  break_index_file();

  auto set = library_->set_active_profile(uuid_from(kOtherId));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind(), ProfileErrorKind::Io);
  EXPECT_EQ(set.error().path(), dir_.path() / "library.json");
  EXPECT_EQ(library_->write_generation(), generation) << "only writes that reached the file count";
  // The change must not remain in memory either, or the library would disagree with its file.
  EXPECT_EQ(library_->get_active_profile_id(), active);

  // Nothing is left behind by an addition that failed, and nothing is taken by a deletion that
  // failed: the deleted profile's file stays as it was while its entry remains.
  const std::size_t files = user_files();
  // Each of these writes a profile file and then fails to save the index, so the new file has to
  // be removed again.
  EXPECT_FALSE(library_->create_profile("Lost"));
  EXPECT_FALSE(library_->duplicate_profile(uuid_from(kMineId), "Lost copy"));
  EXPECT_FALSE(
      library_->import_profile(dir_.write("elsewhere/in.yaml", "schema_version: 4\nname: In\n")));
  EXPECT_FALSE(library_->import_profile_document(Profile::create("In")));
  EXPECT_EQ(user_files(), files);
  // A deletion has to put the file back when the index cannot be saved, with its text unchanged.
  EXPECT_FALSE(library_->delete_profile(uuid_from(kMineId)));
  EXPECT_EQ(dir_.read("user/mine.yaml"), kMine);
  EXPECT_EQ(user_files(), files);
  EXPECT_EQ(library_->list_profiles(), entries);
  EXPECT_FALSE(next_event());

  // The folder is not empty, so a plain remove would fail. The next change then saves the whole
  // index from memory, which shows that the failed operations left no trace in it.
  fs::remove_all(dir_.path() / "library.json");
  ASSERT_TRUE(library_->set_active_hardware_layout(uuid_from(kOtherId)));
  const LibraryIndex index = stored();
  EXPECT_EQ(index.profiles, entries);
  EXPECT_EQ(index.active_profile_id, active);
}

TEST_F(LibraryOperations, EventsReachOnlyReceiversSubscribedBefore) {
  events_.reset();
  ASSERT_TRUE(library_->set_active_profile(uuid_from(kOtherId)));  // nobody listens: still fine
  LibraryEventReceiver late = library_->subscribe();
  // A new receiver starts empty: the change made before it subscribed is not delivered later.
  EXPECT_FALSE(late.try_recv());
  ASSERT_TRUE(library_->set_active_profile(uuid_from(kMineId)));
  EXPECT_EQ(*late.try_recv(),
            LibraryEvent(library_event::ActiveProfileChanged{uuid_from(kMineId)}));
}

TEST_F(LibraryOperations, ImportKeepsTheUsersFile) {
  // A name of signs alone gives no slug, so the stored file is called "profile" plus the stamp.
  const std::string text = "schema_version: 4\nname: '***'\n";
  const fs::path source = dir_.write("elsewhere/cab.yaml", text);
  // Importing the same file twice gives two independent profiles, each with its own id and file.
  auto first = library_->import_profile(source);
  auto second = library_->import_profile(source);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id, second->id);
  EXPECT_NE(first->file_path, second->file_path);
  EXPECT_THAT(first->file_path.string(), MatchesRegex("user/profile_[0-9a-f]{8}\\.yaml"));
  EXPECT_EQ(first->source, ProfileEntrySource::Imported);
  EXPECT_EQ(first->version, "1.0.0");
  // The text is copied as it is; the default version appears in the entry but is not written into
  // the file.
  EXPECT_EQ(dir_.read(first->file_path.string()), text);
  EXPECT_EQ(next_event(), LibraryEvent(library_event::ProfileAdded{*first}));
  EXPECT_EQ(stored().profiles.back(), *second);

  const std::size_t files = user_files();
  const fs::path not_yaml = dir_.write("elsewhere/bad.yaml", "name: [unclosed");
  auto rejected = library_->import_profile(not_yaml);
  ASSERT_FALSE(rejected);
  // An import reports even broken YAML as a validation failure, in the words of the first finding
  // of the check, while a copy from a broken base fails with YamlParse.
  EXPECT_EQ(rejected.error().kind(), ProfileErrorKind::SchemaValidation);
  EXPECT_EQ(rejected.error().text(), parse_profile_for_validation("name: [unclosed")[0].message);
  auto schema = library_->import_profile(dir_.write("elsewhere/s.yaml", "schema_version: 4\n"));
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().kind(), ProfileErrorKind::SchemaValidation);
  // A number that no save could write back is refused already at the import, by its field.
  auto nan = library_->import_profile(dir_.write(
      "elsewhere/nan.yaml",
      "schema_version: 4\nname: N\nbindings:\n- source: {device: d, button: 1}\n  target: horn\n"
      "  sensitivity: .nan\n  mode: {type: toggle}\n"));
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().kind(), ProfileErrorKind::SchemaValidation);
  EXPECT_THAT(nan.error().text(), HasSubstr("`sensitivity` is not a finite number"));
  EXPECT_EQ(user_files(), files);
  auto absent = library_->import_profile(dir_.path() / "elsewhere/none.yaml");
  ASSERT_FALSE(absent);
  // The error names the file the user chose, not a path inside the library.
  EXPECT_EQ(absent.error().path(), dir_.path() / "elsewhere/none.yaml");
  EXPECT_EQ(user_files(), files);
}

// Whatever the library refuses to import, the check refuses with the same words.
TEST_F(LibraryOperations, ImportCheckAgreesWithTheLibrary) {
  const std::string binding = "bindings:\n- source: {device: d, button: 1}\n  target: horn\n";
  // 80 letters of two bytes each make 160 bytes and are still accepted, while 81 plain letters are
  // refused: the limit on names counts characters, not bytes.
  std::string accented;
  for (int i = 0; i < 80; ++i) accented += "\u00e9";
  const struct {
    const char* label;
    std::string text;
    bool refused;
  } cases[] = {
      {"plain", "schema_version: 4\nname: Fine\n", false},
      {"repeated name", "schema_version: 4\nname: A\nname: B\n", true},
      {"repeated binding key",
       "schema_version: 4\nname: A\n" + binding + "  target: bell\n  mode: {type: toggle}\n", true},
      {"repeated source key",
       "schema_version: 4\nname: A\nbindings:\n- source: {device: d, button: 1, button: 2}\n"
       "  target: horn\n  mode: {type: toggle}\n",
       true},
      {"name over the limit", "schema_version: 4\nname: " + std::string(81, 'n') + "\n", true},
      {"longest name in letters", "schema_version: 4\nname: " + accented + "\n", false},
      {"infinite number",
       "schema_version: 4\nname: A\n" + binding + "  sensitivity: .inf\n  mode: {type: toggle}\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<ValidationIssue> issues = parse_profile_for_validation(c.text);
    auto imported = library_->import_profile(dir_.write("elsewhere/case.yaml", c.text));
    // The import and the check are each held to the table, so a case cannot pass by both being
    // wrong in the same way.
    EXPECT_EQ(!imported, c.refused);
    EXPECT_EQ(!issues.empty(), c.refused);
    // An accepted text has no error to compare. The second condition keeps issues[0] from being
    // read when the list is empty.
    if (imported || issues.empty()) continue;
    EXPECT_EQ(imported.error().kind(), ProfileErrorKind::SchemaValidation);
    EXPECT_THAT(imported.error().text(), HasSubstr(issues[0].message));
  }
}

TEST_F(LibraryOperations, ImportDocumentValidatesFirst) {
  Profile document = Profile::create("From Export");
  auto entry = library_->import_profile_document(document);
  ASSERT_TRUE(entry) << entry.error().to_string();
  EXPECT_EQ(entry->source, ProfileEntrySource::Imported);
  EXPECT_EQ(check_profile_controls(dir_.path() / entry->file_path)->name, "From Export");

  const std::size_t files = user_files();
  // The same document, now with an incomplete button, must be refused before any file is made for
  // it.
  document.controls.push_back(
      ProfileControl{"horn", "Horn", ProfileControlType::Button, {}, {}, {}});
  auto invalid = library_->import_profile_document(document);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), ProfileErrorKind::SchemaValidation);
  EXPECT_EQ(user_files(), files);
}

TEST_F(LibraryOperations, ExportCopiesTheStoredFile) {
  const fs::path destination = dir_.path() / "out.yaml";
  // The destination already exists, and the export has to replace its content entirely.
  dir_.write("out.yaml", "old");
  ASSERT_TRUE(library_->export_profile(uuid_from(kMineId), destination));
  EXPECT_EQ(dir_.read("out.yaml"), kMine);
  // The parent folder does not exist and is not created. The error names the destination, so the
  // user can see which path failed.
  auto nowhere = library_->export_profile(uuid_from(kMineId), dir_.path() / "missing/out.yaml");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind(), ProfileErrorKind::Io);
  EXPECT_EQ(nowhere.error().path(), dir_.path() / "missing/out.yaml");
  EXPECT_EQ(library_->export_profile(uuid_from("0a000000-0000-4000-8000-00000000000f"), destination)
                .error()
                .kind(),
            ProfileErrorKind::NotFound);
}

}  // namespace
}  // namespace profiles::library
