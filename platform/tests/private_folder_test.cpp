/*
 * Checks that private_folder() makes a folder named after the given name and the effective user
 * id, takes the same one again later, and turns to a longer fresh name when something unsuitable
 * stands there. The refused list is compared along with the path, as it tells the caller why the
 * fixed name was passed over. The last test covers the choice of the parent folder, which depends
 * on XDG_RUNTIME_DIR.
 */
#include "platform/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would be judged itself and not its target; 0777 keeps the permission bits
// and drops the file type.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class PrivateFolderTest : public testing_support::TempDirTest {
 protected:
  fs::path fixed() const { return dir_ / ("Kestrelink-" + std::to_string(::geteuid())); }
};

TEST_F(PrivateFolderTest, IsMadeClosedToOthersAndTakenAgainLater) {
  const mode_t old_mask = ::umask(0);  // the folder's mode must not rest on the caller's mask
  auto first = platform::private_folder(dir_.path(), "Kestrelink");
  ::umask(old_mask);
  ASSERT_EQ(first.path, fixed());
  EXPECT_TRUE(first.refused.empty());
  EXPECT_EQ(mode_of(fixed()), 0700u);
  // The marker shows that the second call takes the folder as it is and does not empty or remake
  // it.
  std::ofstream(fixed() / "kept") << "x";
  auto second = platform::private_folder(dir_.path(), "Kestrelink");
  EXPECT_EQ(second.path, fixed());
  EXPECT_TRUE(fs::exists(fixed() / "kept"));
}

// What others could have planted at the foreseeable name is left alone; a fresh private
// folder is used instead and the refusal says why.
TEST_F(PrivateFolderTest, AnythingButAPrivateFolderOfThisUserGivesWayToAFreshOne) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"open folder",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0777);
       },
       "open to other users"},
      {"link to a private folder",
       [this](const fs::path& p) {
         // The target is itself a folder of this user with mode 0700, so the link is the only
         // ground for refusal.
         fs::create_directory(dir_ / "elsewhere");
         ::chmod((dir_ / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(dir_ / "elsewhere", p);
       },
       "a symbolic link"},
      {"file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "not a folder"},
      {"another user's folder",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0700);
         // Only root can give a folder away; for others the loop skips this case before planting
         // anything.
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         }
       },
       "owned by user 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's folder" && ::geteuid() != 0) continue;
    // A parent for each case, so that nothing planted earlier stands in the way.
    testing_support::TempDir parent;
    const fs::path target = parent / ("Kestrelink-" + std::to_string(::geteuid()));
    c.plant(target);
    const auto before = fs::symlink_status(target).type();
    auto chosen = platform::private_folder(parent.path(), "Kestrelink");
    ASSERT_TRUE(chosen.path);
    EXPECT_NE(*chosen.path, target);
    EXPECT_EQ(chosen.path->parent_path(), parent.path());
    // rfind from position 0 is a test for a prefix: for user 1000 the fresh name must begin with
    // "Kestrelink-1000-".
    EXPECT_EQ(chosen.path->filename().string().rfind(target.filename().string() + "-", 0), 0u);
    EXPECT_EQ(mode_of(*chosen.path), 0700u);
    ASSERT_EQ(chosen.refused.size(), 1u);
    EXPECT_EQ(chosen.refused[0], target.string() + ": " + c.reason);
    // symlink_status does not follow links, so a planted link must still be a link and not have
    // been replaced by a folder.
    EXPECT_EQ(fs::symlink_status(target).type(), before);
  }
}

TEST_F(PrivateFolderTest, NothingAtAllWhenTheParentTakesNoFolder) {
  auto chosen = platform::private_folder(dir_ / "missing", "Kestrelink");
  EXPECT_FALSE(chosen.path);
  // One refusal more than in the cases above, as a fresh folder cannot be made below a missing
  // parent either.
  EXPECT_EQ(chosen.refused.size(), 2u);
}

TEST_F(PrivateFolderTest, TheRuntimeFolderIsTheParentOnlyWhenItIsPrivate) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  const fs::path open = dir_ / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  EXPECT_EQ(platform::private_folder_parent(), dir_.path());
  // A folder with mode 0755, a relative path and an empty value all fall back to the system's
  // temporary folder.
  for (const std::string& refused : {open.string(), std::string("relative"), std::string()}) {
    SCOPED_TRACE(refused);
    ::setenv("XDG_RUNTIME_DIR", refused.c_str(), 1);
    EXPECT_EQ(platform::private_folder_parent(), fs::temp_directory_path());
  }
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
