/*
 * Runs set_aside on real files and checks the chosen name, the fresh flag and what remains at the
 * old path. The steps within a test build on the backups that earlier steps made.
 */
#include "common/set_aside.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.hpp"

namespace common {
namespace {

namespace fs = std::filesystem;

TEST(SetAside, TheFirstFreeNameAndOnlyOnceForTheSameBytes) {
  testing_support::TempDir dir;
  const fs::path file = dir.write("a.json", "damaged");
  dir.write("a.json.bak", "older");
  struct Case {
    AsideBy how;
    const char* kept_as;
    bool fresh;
    bool file_stays;
  };
  // The order matters: the first copy skips the "older" backup and makes .bak.1. The next two
  // calls find the same bytes there, so nothing is made and even Move leaves the file in place.
  for (const Case& c : {Case{AsideBy::Copy, "a.json.bak.1", true, true},
                        Case{AsideBy::Copy, "a.json.bak.1", false, true},
                        Case{AsideBy::Move, "a.json.bak.1", false, true}}) {
    auto kept = set_aside(file, c.how);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->path, dir / c.kept_as);
    EXPECT_EQ(kept->fresh, c.fresh);
    EXPECT_EQ(fs::exists(file), c.file_stays);
  }
  EXPECT_EQ(dir.read("a.json.bak"), "older");
  EXPECT_EQ(dir.read("a.json.bak.1"), "damaged");

  // These bytes match neither .bak nor .bak.1, so the search goes on to .bak.2.
  dir.write("a.json", "damaged again");
  auto moved = set_aside(file, AsideBy::Move);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->path, dir / "a.json.bak.2");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(dir.read("a.json.bak.2"), "damaged again");
}

TEST(SetAside, FoldersAndFifosMoveButDoNotCopy) {
  testing_support::TempDir dir;
  fs::create_directories(dir / "x.json/inner");
  ASSERT_EQ(::mkfifo((dir / "y.json").c_str(), 0600), 0);
  for (const char* name : {"x.json", "y.json"}) {
    // The failed copy must leave the entry itself in place, since the move below still needs it.
    EXPECT_FALSE(set_aside(dir / name, AsideBy::Copy)) << name;
    auto moved = set_aside(dir / name, AsideBy::Move);
    ASSERT_TRUE(moved) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(moved->path))) << name;
  }
}

}  // namespace
}  // namespace common
