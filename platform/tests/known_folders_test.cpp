/*
 * Checks where the user's folders are looked for under different environments: HOME alone, XDG
 * variables with a user-dirs.dirs file, and no HOME at all. The fixture unsets the three variables
 * before a test and puts them back afterwards, so a test sets only what it needs. known_folders()
 * is called again after a change, as its answer is expected to follow the environment of the
 * moment.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temp_dir.hpp"

namespace {

// Points HOME and the XDG variables at a temporary folder and restores them afterwards.
class KnownFoldersTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      // The value is copied, as getenv's pointer need not outlive a change of the environment;
      // nullopt keeps an unset variable apart from an empty one.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }
  static constexpr const char* kVars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(KnownFoldersTest, DefaultsBelowHome) {
  ::setenv("HOME", dir_.path().c_str(), 1);
  auto k = platform::known_folders();
  EXPECT_EQ(k.user_profile, dir_.path());
  EXPECT_EQ(k.roaming_app_data, dir_ / ".config");
  EXPECT_EQ(k.local_app_data, dir_ / ".local/share");
  EXPECT_EQ(k.documents, dir_ / "Documents");
}

TEST_F(KnownFoldersTest, XdgVariablesAndUserDirsWin) {
  ::setenv("HOME", dir_.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  dir_.write("cfg/user-dirs.dirs",
             "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Moved Docs\"\n");
  auto k = platform::known_folders();
  EXPECT_EQ(k.roaming_app_data, dir_ / "cfg");
  // The relative XDG_DATA_HOME counts as unset, which leaves the default below HOME.
  EXPECT_EQ(k.local_app_data, dir_ / ".local/share");
  EXPECT_EQ(k.documents, dir_ / "Moved Docs");

  dir_.write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  EXPECT_EQ(platform::known_folders().documents, std::filesystem::path("/srv/docs"));
}

TEST_F(KnownFoldersTest, NothingWithoutHome) {
  auto k = platform::known_folders();
  EXPECT_FALSE(k.user_profile);
  EXPECT_FALSE(k.roaming_app_data);
  EXPECT_FALSE(k.local_app_data);
  EXPECT_FALSE(k.documents);
  ::setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
  // An absolute XDG variable is enough without HOME.
  EXPECT_EQ(platform::known_folders().roaming_app_data, dir_ / "cfg");
}

}  // namespace
