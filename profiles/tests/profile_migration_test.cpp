// Upgrading stored profile files from schema versions 0 to 3.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "profiles/migration.hpp"
#include "profiles/profile_yaml.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace profiles {
namespace {

using ::testing::HasSubstr;

// Gives each test a temporary directory in which a profile is stored and then migrated. The
// migration gets the text and the path separately and writes its backup and the upgraded profile
// next to each other, so tests check the returned text, the files on disk and the collected
// notices together.
class ProfileMigration : public testing_support::TempDirTest {
 protected:
  // Stores the text before migrating it, so the file and the argument agree and a test can tell a
  // rewritten file from an untouched one. The path is kept for later checks of errors and
  // messages.
  common::Result<std::string, ProfileError> migrate(std::string_view text,
                                                    const std::string& name = "tsw-en.yaml") {
    path_ = dir_.write(name, text);
    return migrate::migrate_profile(text, path_, [this](LibraryEvent e) {
      // std::get throws if the event is of another kind, so an unexpected event cannot slip by
      // unnoticed.
      notices_.push_back(std::get<library_event::Notice>(e));
    });
  }
  // Adds one per regular file and skips directories. A count of 1 means that only the profile
  // itself exists and no backup was made.
  std::size_t file_count() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) n += e.is_regular_file();
    return n;
  }

  std::filesystem::path path_;
  std::vector<library_event::Notice> notices_;
};

// Versions that are current, newer, absent or not a plain unsigned integer come back byte for
// byte, comments included. The last text holds 2^64, which no 64-bit integer can hold, and it also
// counts as unknown.
TEST_F(ProfileMigration, LeavesCurrentAndUnknownVersionsAlone) {
  testing_support::LogCapture logs;
  for (const char* text : {"schema_version: 4\nname: A  # kept\n", "schema_version: 9\nname: A\n",
                           "name: A\n", "schema_version: '3'\nname: A\n",
                           "schema_version: 3.0\nname: A\n", "schema_version: -1\nname: A\n",
                           "- 1\n", "schema_version: 18446744073709551616\nname: A\n"}) {
    auto r = migrate(text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, text);
    EXPECT_EQ(dir_.read("tsw-en.yaml"), text);
  }
  // Every pass writes to the same file name, so one file after the loop shows that none of the
  // texts caused a backup.
  EXPECT_EQ(file_count(), 1u);
  EXPECT_TRUE(notices_.empty());
  EXPECT_FALSE(logs.contains("migrating profile"));
}

// The backup name contains the old version, so the four passes do not overwrite each other's
// backups. Notices are cleared and the log capture is created anew in each pass, which lets the
// counts of one hold every time.
TEST_F(ProfileMigration, UpgradesEachOldVersionWithABackupAndANotice) {
  for (std::uint32_t from = 0; from <= 3; ++from) {
    SCOPED_TRACE(from);
    notices_.clear();
    testing_support::LogCapture logs;
    const std::string text =
        "# comment\nschema_version: " + std::to_string(from) + "\nname: Cab\nbindings: []\n";
    auto r = migrate(text);
    ASSERT_TRUE(r) << r.error().to_string();
    // The missing lists are appended at the end and existing keys keep their place. The comment is
    // lost in the rewritten text and survives only in the backup, which is checked against the
    // stored text below.
    EXPECT_EQ(*r,
              "schema_version: 4\nname: Cab\nbindings: []\nvirtual_inputs: []\ninput_rules: []\n");
    EXPECT_EQ(dir_.read("tsw-en.yaml"), *r);
    EXPECT_EQ(dir_.read("tsw-en.v" + std::to_string(from) + ".bak"), text);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].title, "Profile upgraded");
    EXPECT_EQ(notices_[0].message, "Profile at '" + path_.string() +
                                       "' was upgraded from schema_version " +
                                       std::to_string(from) + " to 4.");
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "profiles::migrate");
    EXPECT_EQ(records[0].message, "migrating profile");
    EXPECT_EQ(records[0].field("from_version"), std::to_string(from));
    EXPECT_EQ(records[0].field("to_version"), "4");
    EXPECT_THAT(records[0].field("path"), HasSubstr("tsw-en.yaml"));

    // Loading again changes nothing.
    auto again = migrate::migrate_profile(*r, path_, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *r);
  }
}

// Scalars must keep their spelling, quotes, tags and block style: re-rendering them by type could
// turn 1.10 into 1.1 or 0123 into another number. The flow list becomes a block list, and because
// virtual_inputs is already there only input_rules is added.
TEST_F(ProfileMigration, ChangesOnlyWhatTheUpgradeMust) {
  const std::string text =
      "schema_version: 3\n"
      "name: '12'\n"
      "version: 1.10\n"
      "description: ~\n"
      "author:\n"
      "group: \"tab\\tbed\"\n"
      "exposed_controls: [0123, 'true', yes]\n"
      "virtual_inputs:\n"
      "- id: va\n"
      "  name: Blend\n"
      "  type: !axis\n"
      "inherits: |\n"
      "  two\n"
      "  lines\n"
      "aliases: {}\n";
  auto r = migrate(text);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r,
            "schema_version: 4\n"
            "name: '12'\n"
            "version: 1.10\n"
            "description: ~\n"
            "author:\n"
            "group: \"tab\\tbed\"\n"
            "exposed_controls:\n"
            "- 0123\n"
            "- 'true'\n"
            "- yes\n"
            "virtual_inputs:\n"
            "- id: va\n"
            "  name: Blend\n"
            "  type: !axis\n"
            "inherits: |\n"
            "  two\n"
            "  lines\n"
            "aliases: {}\n"
            "input_rules: []\n");
  // Reads both texts as profiles too, since a changed layout is acceptable only if every member
  // except the version stays equal.
  auto before = library::parse_profile_yaml(text);
  auto after = library::parse_profile_yaml(*r);
  ASSERT_TRUE(before) << before.error().to_string();
  ASSERT_TRUE(after) << after.error().to_string();
  Profile expected = *before;
  expected.schema_version = 4;
  EXPECT_EQ(*after, expected);
  EXPECT_EQ(after->version, "1.10");
  EXPECT_FALSE(after->description);
  EXPECT_EQ(after->virtual_inputs[0].type, VirtualInputType::Axis);
}

// Each refusal happens before anything is written, so at the end the directory holds just the last
// stored text and no backup.
TEST_F(ProfileMigration, RefusesWhatItCannotReadOrWrite) {
  auto empty = migrate("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), ProfileErrorKind::YamlParse);
  EXPECT_EQ(empty.error().path(), path_);

  // A second document is refused even though each one alone has a version that can be upgraded.
  auto two = migrate("schema_version: 2\n---\nschema_version: 2\n");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind(), ProfileErrorKind::YamlParse);

  // 2^32 + 2 must not pass for version 2.
  const std::string wide = "schema_version: 4294967298\nname: A\n";
  auto too_wide = migrate(wide);
  ASSERT_FALSE(too_wide);
  EXPECT_EQ(too_wide.error().kind(), ProfileErrorKind::YamlParse);
  EXPECT_THAT(too_wide.error().to_string(), HasSubstr("4294967298"));
  EXPECT_EQ(dir_.read("tsw-en.yaml"), wide);
  EXPECT_EQ(file_count(), 1u);
  EXPECT_TRUE(notices_.empty());
}

// A directory occupying the backup's name makes that write fail. The backup comes first, so the
// profile still has its old text, and the error names the backup path rather than the profile.
TEST_F(ProfileMigration, AFailedBackupLeavesTheProfileUntouched) {
  std::filesystem::create_directory(dir_ / "cab.v2.bak");
  const std::string text = "schema_version: 2\nname: Cab\n";
  auto r = migrate(text, "cab.yaml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ProfileErrorKind::Io);
  EXPECT_EQ(r.error().path(), dir_ / "cab.v2.bak");
  EXPECT_THAT(r.error().to_string(), HasSubstr(".bak: "));
  EXPECT_EQ(dir_.read("cab.yaml"), text);
  EXPECT_TRUE(notices_.empty());
}

// The target itself is a directory, so the fixture's migrate, which stores the file first, cannot
// be used. The text is passed in directly, the backup succeeds and the rewrite fails, leaving the
// old text available in the backup.
TEST_F(ProfileMigration, AFailedRewriteKeepsTheBackup) {
  const auto target = dir_ / "cab.yaml";
  std::filesystem::create_directory(target);
  const std::string text = "schema_version: 1\nname: Cab\n";
  auto r = migrate::migrate_profile(text, target, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ProfileErrorKind::Io);
  EXPECT_EQ(r.error().path(), target);
  EXPECT_EQ(dir_.read("cab.v1.bak"), text);
}

TEST(ProfileMigrationBackupName, IsTheStemTheOldVersionAndBak) {
  EXPECT_EQ(migrate::backup_path("/lib/tsw-en.yaml", 2), "/lib/tsw-en.v2.bak");
  EXPECT_EQ(migrate::backup_path("/lib/a.b.yaml", 0), "/lib/a.b.v0.bak");
  EXPECT_EQ(migrate::backup_path("/lib/.hidden", 3), "/lib/.hidden.v3.bak");
  EXPECT_EQ(migrate::backup_path("noext", 1), "./noext.v1.bak");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, encoded as ef bf bd.
  EXPECT_EQ(migrate::backup_path("/lib/\xff.yaml", 1), "/lib/\xef\xbf\xbd.v1.bak");
}

}  // namespace
}  // namespace profiles
