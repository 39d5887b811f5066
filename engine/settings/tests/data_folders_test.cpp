/*
 * Checks where the engine keeps its folders and where it looks for the TSW6 API key, against a
 * temporary home folder. The first tests cover the layout: naming the folders must not create
 * them, and creating them goes in a fixed order that stops at the first failure. The later ones
 * place key files in the user's Documents and in Proton prefixes and see which one wins. The last
 * test marks the folders that were found and checks how their paths read on a phone.
 */
#include "engine/settings/data_folders.hpp"

#include <gtest/gtest.h>

#include "engine/core/phone_text.hpp"
#include "engine/tests/home_fixture.hpp"
#include "platform/found_paths.hpp"
#include "testing/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using engine::settings::config_dir;
using engine::settings::data_layout;
using engine::settings::tsw6_api_key_path;

class DataFoldersTest : public engine_test::HomeTest {
 protected:
  // The eight folders data_layout creates, the config side first. The failure tests below rely on
  // that order to tell which folders exist after a stop.
  std::vector<fs::path> all_folders() const {
    return {config(),
            config() / "profiles/user",
            config() / "calibrations",
            config() / "curves",
            local() / "logs",
            local() / "crashes",
            local() / "cache",
            local() / "sounds"};
  }
  // Takes the name of the game's folder under My Games, the only part in which the three candidate
  // paths differ.
  fs::path key_file(const char* game) const {
    return documents() / "My Games" / game / "Saved/Config/CommAPIKey.txt";
  }
};

TEST_F(DataFoldersTest, FolderFunctionsNameTheLayoutWithoutCreatingIt) {
  EXPECT_EQ(config_dir(), config());
  EXPECT_EQ(engine::settings::crashes_dir(), local() / "crashes");
  EXPECT_EQ(engine::settings::cache_dir(), local() / "cache");
  EXPECT_EQ(engine::settings::sounds_dir(), local() / "sounds");
  // Asking for the paths above must leave the disk untouched; creating folders is left to
  // data_layout.
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(DataFoldersTest, XdgHomesAreTheRoamingAndLocalBases) {
  ::setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  // The product folder goes below each base, and the config side has one more level, so cfg
  // becomes cfg/Kestrelink/config while sounds sits directly in data/Kestrelink.
  EXPECT_EQ(config_dir(), dir_ / "cfg/Kestrelink/config");
  EXPECT_EQ(engine::settings::sounds_dir(), dir_ / "data/Kestrelink/sounds");
}

TEST_F(DataFoldersTest, NoProfileFolderMeansNoPathsAtAll) {
  ::unsetenv("HOME");
  ::setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  // Both XDG bases are set and would be enough to build these paths, yet without HOME there is
  // still no path.
  EXPECT_FALSE(config_dir());
  EXPECT_FALSE(engine::settings::crashes_dir());
  EXPECT_FALSE(tsw6_api_key_path());
  auto r = data_layout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "App data directory unavailable");
}

TEST_F(DataFoldersTest, LayoutCreatesTheEightFoldersAndIsIdempotent) {
  ASSERT_TRUE(data_layout());
  for (const auto& p : all_folders()) EXPECT_TRUE(fs::is_directory(p)) << p;
  ASSERT_TRUE(data_layout());

  // Only the local product folder gone: it comes back, the config side is left alone.
  dir_.write(".config/Kestrelink/config/marker", "x");
  // The marker written before this shows that the repeated call fills in what is missing and does
  // not rebuild the config side.
  fs::remove_all(local());
  ASSERT_TRUE(data_layout());
  for (const auto& p : all_folders()) EXPECT_TRUE(fs::is_directory(p)) << p;
  EXPECT_TRUE(fs::exists(config() / "marker"));
}

TEST_F(DataFoldersTest, AFailedFolderStopsTheLayoutAndNamesThePath) {
  // A dangling link where curves belongs: not present, and it cannot be created.
  fs::create_directories(config());
  // An existence test follows the link and finds nothing, so the layout tries to create the folder
  // and fails, because the parent of the link's target is missing too.
  fs::create_symlink(dir_ / "nowhere/at/all", config() / "curves");
  testing_support::LogCapture logs;
  auto r = data_layout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), engine::core::ErrorKind::Io);
  EXPECT_TRUE(logs.contains("Failed to create dir " + (config() / "curves").string() + ": "));
  // calibrations comes before curves and stays in place after the failure, with no rollback; logs
  // and sounds come later and are never reached.
  EXPECT_TRUE(fs::is_directory(config() / "calibrations"));
  EXPECT_FALSE(fs::exists(local() / "logs"));
  EXPECT_FALSE(fs::exists(local() / "sounds"));
}

TEST_F(DataFoldersTest, ARegularFileCountsAsPresentAndTheNextFolderFails) {
  dir_.write(".config/Kestrelink/config", "not a folder");
  testing_support::LogCapture logs;
  auto r = data_layout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), engine::core::ErrorKind::Io);
  // The error names profiles/user and not the config path itself: the file there passes as already
  // present, and the failure shows only when a folder has to be made below it.
  EXPECT_TRUE(logs.contains("Failed to create dir " + (config() / "profiles/user").string()));
  EXPECT_TRUE(fs::is_regular_file(config()));
  auto records = logs.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().target, "engine::settings");
  EXPECT_EQ(records.back().level, logging::Level::Error);
}

// The files are added from the lowest priority to the highest and none is removed, so each step
// shows the new file winning over those already there: EGS, then WGDK over EGS, then the plain
// name over both.
TEST_F(DataFoldersTest, KeyFilePriority) {
  // None exists: the first candidate all the same.
  EXPECT_EQ(tsw6_api_key_path(), key_file("TrainSimWorld6"));

  dir_.write("Documents/My Games/TrainSimWorld6EGS/Saved/Config/CommAPIKey.txt", "k");
  EXPECT_EQ(tsw6_api_key_path(), key_file("TrainSimWorld6EGS"));

  dir_.write("Documents/My Games/TrainSimWorld6WGDK/Saved/Config/CommAPIKey.txt", "k");
  EXPECT_EQ(tsw6_api_key_path(), key_file("TrainSimWorld6WGDK"));

  dir_.write("Documents/My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt", "k");
  EXPECT_EQ(tsw6_api_key_path(), key_file("TrainSimWorld6"));
}

TEST_F(DataFoldersTest, KeyFileFollowsAMovedDocumentsFolder) {
  dir_.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  // No key file exists here, so this is the first candidate again, now below the folder that
  // user-dirs.dirs names, with $HOME in it expanded.
  EXPECT_EQ(tsw6_api_key_path(),
            dir_ / "Papers/My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt");
}

}  // namespace

namespace {

// The game under Proton keeps its key in its prefix's Documents, in any Steam library folder.
TEST_F(DataFoldersTest, KeyFileInAProtonPrefixOfASteamLibrary) {
  const auto library = dir_ / "games/SteamLibrary";
  // A prefix without a key. It must not be chosen, but its Documents still counts among the
  // folders searched.
  fs::create_directories(library /
                         "steamapps/compatdata/228980/pfx/drive_c/users/steamuser/Documents");
  dir_.write(".steam/steam/steamapps/libraryfolders.vdf",
             "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() +
                 "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"relative/ignored\"\n\t}\n}\n");
  const auto prefix =
      library / "steamapps/compatdata/1234560/pfx/drive_c/users/steamuser/Documents";
  const auto in_prefix = prefix / "My Games/TrainSimWorld6EGS/Saved/Config/CommAPIKey.txt";
  // No key anywhere: the user's own Documents still names the first candidate.
  EXPECT_EQ(tsw6_api_key_path(), key_file("TrainSimWorld6"));
  // dir_.write takes a path relative to the temporary folder, hence the conversion. The white
  // space around the key is there to be trimmed by the read below.
  dir_.write(fs::relative(in_prefix, dir_.path()).string(), "  prefix-key \n");
  EXPECT_EQ(tsw6_api_key_path(), in_prefix);
  const auto read = engine::settings::read_tsw6_api_key();
  EXPECT_EQ(read.key.value(), "prefix-key");
  EXPECT_EQ(read.file, in_prefix);
  const auto folders = engine::settings::tsw6_documents_folders();
  // The user's own Documents plus the two prefixes in the library. The relative path listed in
  // libraryfolders.vdf adds nothing.
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], documents());
  // A key in the user's own Documents comes first.
  dir_.write("Documents/My Games/TrainSimWorld6WGDK/Saved/Config/CommAPIKey.txt", "own");
  EXPECT_EQ(tsw6_api_key_path(), key_file("TrainSimWorld6WGDK"));
}

TEST_F(DataFoldersTest, AMissingKeyFileIsMissingNotUnreadable) {
  // The file path comes back beside the error as well, so a caller can say where the key was
  // expected.
  const auto [file, missing] = engine::settings::read_tsw6_api_key();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), tsw_client::TswErrorKind::ApiKeyMissing);
  EXPECT_EQ(missing.error().file_path(), key_file("TrainSimWorld6"));
  EXPECT_EQ(file, key_file("TrainSimWorld6"));
}

}  // namespace

namespace {

// What the finders come upon reads as its mark on a phone, however HOME spells the home folder:
// the Documents folder that user-dirs.dirs puts elsewhere, each Steam library that
// libraryfolders.vdf lists, a Proton prefix that a link puts outside its library; and the
// account's name wherever it stands whole in a path that no finder gave.
TEST_F(DataFoldersTest, APhoneReadsEveryFolderTheFindersComeUponAsItsMark) {
  using engine::core::for_phone;
  testing_support::TempDir outside;
  const std::string account = "acct-5e1d07";
  // The plain spelling of the home folder. HOME itself is set with a doubled and a trailing slash,
  // and the first two cases below check that both spellings read as the same mark.
  const fs::path home = dir_ / account;
  ::setenv("HOME", (dir_.path().string() + "//" + account + "/").c_str(), 1);
  const auto documents = outside / ("docs-" + account);
  const auto library = outside / ("lib-" + account);
  const auto elsewhere = outside / ("prefix-" + account);
  fs::create_directories(documents);
  fs::create_directories(elsewhere);
  const auto users = library / "steamapps/compatdata/1/pfx/drive_c/users/steamuser";
  fs::create_directories(users);
  // The prefix's Documents is a link to a folder outside the library, so a path to the link's
  // target does not contain the library's path and needs a mark of its own.
  fs::create_directory_symlink(elsewhere, users / "Documents");
  dir_.write(account + "/.config/user-dirs.dirs",
             "XDG_DOCUMENTS_DIR=\"" + documents.string() + "\"\n");
  dir_.write(account + "/.local/share/Steam/steamapps/libraryfolders.vdf",
             "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() +
                 "\"\n\t}\n}\n");

  engine::settings::mark_user_folders();
  // The Documents folder from user-dirs.dirs and the one in the linked prefix.
  EXPECT_EQ(engine::settings::tsw6_documents_folders().size(), 2u);
  // Where several marks could apply, the closer one wins: the config and Steam folders lie inside
  // the home folder and still do not read as <home>.
  const std::pair<std::string, std::string> cases[] = {
      {(home / ".cache/x").string(), "<home>/.cache/x"},
      {std::getenv("HOME") + std::string(".cache/x"), "<home>/.cache/x"},
      {(home / ".config/Kestrelink/config").string(), "<config>/config"},
      {(documents / "My Games").string(), "<documents>/My Games"},
      {(library / "steamapps/common").string(), "<steam library>/steamapps/common"},
      {(elsewhere / "My Games").string(), "<documents>/My Games"},
      {(home / ".local/share/Steam/steamapps").string(), "<steam library>/steamapps"},
      {"/mnt/" + account + "/SteamLibrary", "/mnt/<account>/SteamLibrary"},
  };
  for (const auto& [text, phone] : cases) EXPECT_EQ(for_phone(text), phone) << text;

  // The listener and the marks are set through free functions and not held by the fixture, so they
  // are cleared by hand to keep them out of later tests.
  platform::set_found_path_listener(nullptr);
  engine::core::mark_paths(engine::core::MarkedPaths::Folders, {});
  engine::core::mark_account_names({});
}

}  // namespace
