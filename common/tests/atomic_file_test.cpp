#include "common/atomic_file.hpp"

#include <gtest/gtest.h>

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

TEST_F(AtomicFileTest, FailedWriteLeavesOldFileWhole) {
  // The rename fails: a non-empty folder stands where the file should be.
  auto target = dir_ / "store";
  std::filesystem::create_directories(target / "inner");
  auto r = common::write_file_atomic(target, "new");
  ASSERT_FALSE(r);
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

}  // namespace
