/*
 * Exercises the file helpers against real entries in a temporary folder: regular files, links,
 * FIFOs, folders and devices. Tests typically prepare an entry, call a helper, then check both the
 * returned error and what is left on disk. Counting or listing the folder afterwards reveals
 * temporary files that were left behind.
 */
#include "common/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace {

using testing_support::TempDirTest;
using AtomicFileTest = TempDirTest;

TEST_F(AtomicFileTest, WritesNewFileAndReplacesOldOne) {
  auto target = dir_ / "settings.json";
  ASSERT_TRUE(common::write_file_atomic(target, "first"));
  ASSERT_TRUE(common::write_file_atomic(target, "second"));
  EXPECT_EQ(*common::read_file(target), "second");
  // No temporary file is left beside the target.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// Both failures happen in the same folder, so the final count covers what either of them might
// leave there.
TEST_F(AtomicFileTest, FailedWriteLeavesOldFileWhole) {
  // The rename fails: a non-empty folder stands where the file should be.
  auto target = dir_ / "store";
  std::filesystem::create_directories(target / "inner");
  auto r = common::write_file_atomic(target, "new");
  ASSERT_FALSE(r);
  // The message must name the target, so that a user can tell which file was not saved.
  EXPECT_NE(r.error().message.find("store"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inner"));

  // The temporary file cannot be created: the parent is missing. The old file elsewhere stays.
  auto kept = dir_.write("kept.json", "old");
  EXPECT_FALSE(common::write_file_atomic(dir_ / "missing" / "kept.json", "new"));
  EXPECT_EQ(*common::read_file(kept), "old");

  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 2);  // "store" and "kept.json": no temporary left behind
}

TEST_F(AtomicFileTest, ReadingMissingFileIsAnError) {
  auto r = common::read_file(dir_ / "absent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);
}

TEST_F(AtomicFileTest, SavingThroughASymbolicLinkKeepsTheLink) {
  auto real = dir_.write("data/real.json", "old");
  const auto link = dir_ / "settings.json";
  std::filesystem::create_symlink("data/real.json", link);
  ASSERT_TRUE(common::write_file_atomic(link, "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // Reading the real path instead of the link shows that the new bytes went through the link.
  EXPECT_EQ(*common::read_file(real), "new");

  // A link whose file is missing yet gets it.
  const auto dangling = dir_ / "dangling.json";
  // The folder "data" exists from the first half of the test; only later.json is missing, so the
  // write can create it.
  std::filesystem::create_symlink("data/later.json", dangling);
  ASSERT_TRUE(common::write_file_atomic(dangling, "made"));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(dir_.read("data/later.json"), "made");
}

TEST_F(AtomicFileTest, ReadOnlyFileIsReportedAndKept) {
  auto target = dir_.write("settings.json", "old");
  // Only the file loses its write permission. A rename needs write permission on the folder alone,
  // so it could replace this file; the refusal has to come from looking at the file itself.
  std::filesystem::permissions(
      target, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  auto r = common::write_file_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::permission_denied);
  EXPECT_EQ(r.error().reason, "file is read-only");
  EXPECT_EQ(dir_.read("settings.json"), "old");

  // Nor is a device behind a link replaced.
  const auto to_device = dir_ / "device.json";
  std::filesystem::create_symlink("/dev/null", to_device);
  auto device = common::write_file_atomic(to_device, "new");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().reason, "not a regular file");
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST_F(AtomicFileTest, NamedTemporaryReplacesAStaleOne) {
  // The stale file has exactly the name that the target plus the suffix ".tmp" gives, so the save
  // meets it when it makes its own temporary file.
  dir_.write("settings.json.tmp", "stale from a failed save");
  auto target = dir_ / "settings.json";
  ASSERT_TRUE(common::write_file_atomic(target, "new", ".tmp"));
  EXPECT_EQ(dir_.read("settings.json"), "new");
  // The name is gone after the save, so neither the stale text nor the new temporary file remains.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json.tmp"));
}

TEST_F(AtomicFileTest, ReadsOnlyRegularFilesWithinTheLimit) {
  // A plain open of a FIFO for reading waits for a writer, and /dev/zero never reaches an end.
  // Both must be refused by their type before any such read begins.
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto to_device = dir_ / "zero.json";
  std::filesystem::create_symlink("/dev/zero", to_device);
  for (const auto& path : {fifo, to_device, dir_.path()}) {
    SCOPED_TRACE(path.string());
    const auto start = std::chrono::steady_clock::now();
    auto r = common::read_file(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, std::errc::invalid_argument);
    EXPECT_EQ(r.error().reason, "not a regular file");
    // The bound catches a refusal that comes late. A read that never returned would hang the test
    // before this line.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }

  auto sized = dir_.write("sized.json", std::string(100, 'x'));
  // The limit is inclusive: 100 bytes pass with a limit of 100 and fail with 99.
  EXPECT_EQ(common::read_file(sized, 100)->size(), 100u);
  auto big = common::read_file(sized, 99);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, std::errc::file_too_large);
  EXPECT_EQ(big.error().reason, "larger than 99 bytes");
  EXPECT_EQ(dir_.read("sized.json").size(), 100u);
}

// What a user may name as the file to write: a regular file, one through a link, or a new name;
// never something a write would wait on or act on.
TEST_F(AtomicFileTest, WritesInPlaceOnlyToRegularOrNewFiles) {
  const auto fifo = dir_ / "logs.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto to_fifo = dir_ / "link-to-fifo.json";
  std::filesystem::create_symlink(fifo, to_fifo);
  const auto to_device = dir_ / "null.json";
  std::filesystem::create_symlink("/dev/null", to_device);
  const auto folder = dir_ / "folder.json";
  std::filesystem::create_directory(folder);
  // The check and the write must agree on each of these paths, so that a path refused early would
  // not be accepted later. The message carries the path as the caller gave it, even where that is
  // a link.
  for (const auto& path : {fifo, to_fifo, to_device, folder}) {
    SCOPED_TRACE(path.string());
    auto checked = common::check_write_target(path);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, std::errc::invalid_argument);
    EXPECT_EQ(checked.error().reason, "not a regular file");
    auto written = common::write_file_replacing(path, "[]");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().reason, "not a regular file");
    EXPECT_EQ(written.error().message, "failed to write " + path.string() + ": not a regular file");
  }
  // The FIFO is still a FIFO, so the refused writes did not put a regular file in its place.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));

  // The old text is longer than "[]", so a write that did not cut the file to its new length would
  // leave a tail that the read below would show.
  const auto old = dir_.write("old.json", "contents longer than the new ones");
  const auto to_old = dir_ / "link-to-old.json";
  std::filesystem::create_symlink(old, to_old);
  const auto fresh = dir_ / "fresh.json";
  // The list covers an existing file, a link to that same file and a name that does not exist yet.
  // The second write therefore goes to a file that already holds "[]".
  for (const auto& path : {old, to_old, fresh}) {
    SCOPED_TRACE(path.string());
    EXPECT_TRUE(common::check_write_target(path));
    ASSERT_TRUE(common::write_file_replacing(path, "[]"));
    EXPECT_EQ(*common::read_file(path), "[]");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(to_old));

  // Missing parent folders are not created; the caller gets the system's own error code.
  auto missing = common::write_file_replacing(dir_ / "missing/folder/x.json", "[]");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

// A rename onto a FIFO would succeed and replace it, so an atomic save cannot rely on the rename
// to fail and must refuse the target by its type.
TEST_F(AtomicFileTest, AtomicSaveRefusesATargetThatIsNoRegularFile) {
  const auto fifo = dir_ / "settings.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = common::write_file_atomic(fifo, "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, "not a regular file");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A new file appears whole where nothing stood, and takes no entry's place: what stands at the
// name (a file, a folder, a link to nowhere) stays as it was, and no temporary file is left.
TEST_F(AtomicFileTest, NewFileTakesNoOtherEntrysPlace) {
  namespace fs = std::filesystem;
  // This file is made first and then serves as one of the taken names in the loop below.
  ASSERT_TRUE(common::write_new_file_atomic(dir_ / "new.yaml", "new"));
  EXPECT_EQ(*common::read_file(dir_ / "new.yaml"), "new");

  dir_.write("file.yaml", "old");
  fs::create_directories(dir_ / "folder.yaml");
  // A test that follows links would call this name free, because the link's target does not exist.
  // The link itself must count as the entry that holds the name.
  fs::create_symlink("nowhere", dir_ / "link.yaml");
  for (const char* taken : {"new.yaml", "file.yaml", "folder.yaml", "link.yaml"}) {
    auto r = common::write_new_file_atomic(dir_ / taken, "other");
    ASSERT_FALSE(r) << taken;
    EXPECT_EQ(r.error().code, std::errc::file_exists) << taken;
  }
  EXPECT_EQ(*common::read_file(dir_ / "new.yaml"), "new");
  EXPECT_EQ(*common::read_file(dir_ / "file.yaml"), "old");
  // Had the write gone through the link, it would have created this file.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_FALSE(common::write_new_file_atomic(dir_ / "missing" / "x.yaml", "x"));

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  // A directory iterator gives entries in no particular order, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  // Comparing the exact names, not just their count, also shows that the four refusals and the
  // missing parent left no temporary file.
  EXPECT_EQ(names, (std::vector<std::string>{"file.yaml", "folder.yaml", "link.yaml", "new.yaml"}));
}

}  // namespace
