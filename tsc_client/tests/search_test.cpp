/*
 * Checks the search for the plug-in library: an environment gives the Steam roots, each root's
 * library file may add more folders, and each folder gives three candidate names that are probed
 * in order. Probing and reading are passed in as functions, so most tests run on paths in memory.
 * The platform's path rules are chosen by a flag, which lets Windows and Linux cases run on the
 * same machine. The order of the results matters, because the first candidate that exists is
 * taken.
 */
#include "tsc_client/search.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/found_paths.hpp"

namespace tsc_client {
namespace {

using ::testing::ElementsAre;

// A line counts when its quoted label is "path" or a 32-bit number and its value looks like a
// path. The label "+2" still parses as a number, while 4294967296 is one more than the largest
// 32-bit value.
TEST(LibraryFolderPaths, ReadsPathLinesAndNumberedLinesThatHoldAPath) {
  struct Case {
    std::string line;
    std::vector<std::string> folders;
  };
  for (const Case& c : std::vector<Case>{
           {R"(		"path"		"D:\\Games\\SteamLibrary")", {R"(D:\Games\SteamLibrary)"}},
           {R"("1" "E:\\SteamLibrary")", {R"(E:\SteamLibrary)"}},
           {R"("+2" "/home/u/Steam")", {"/home/u/Steam"}},
           {R"("3" "F:\Lib")", {}},  // "\L" reads as L: no path characters are left
           {R"("0" "12345")", {}},
           {R"("4294967296" "E:\\Lib")", {}},  // not a 32-bit number
           {R"("label" "E:\\Lib")", {}},
           {R"("" "E:\\Lib")", {}},
           {R"("path")", {}},
           {R"(path "E:\\Lib")", {}},
           {R"("path" "a \"q\" \\\\b" "extra")", {R"(a "q" \b)"}},
           {R"("path" "C:\\Steam)", {R"(C:\Steam)"}},  // the line's end closes the token
           {"\"path\" \"C:\\\\Steam\"\r", {R"(C:\Steam)"}}}) {
    EXPECT_EQ(library_folder_paths(c.line), c.folders) << c.line;
  }
  // Mixes both line endings and both forms of entry: a nested "path" line and a numbered line that
  // holds the folder itself. The "0" line has no value and adds nothing.
  const std::string file =
      "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"C:\\\\A\"\r\n"
      "\t}\n\t\"1\"\t\"D:\\\\B\"\n}";
  EXPECT_THAT(library_folder_paths(file), ElementsAre(R"(C:\A)", R"(D:\B)"));
}

// The environment lists the override, the two program folders, the home folder and the Windows
// flag. The program folders come first, then two folders for each of the 26 drive letters, 52 in
// all, so the last root is number 2 + 51 = 53.
TEST(SteamRoots, ProgramFilesThenEveryDriveThenTheHomeFolders) {
  const auto roots = steam_roots({std::nullopt, "C:\\PF86", "C:\\PF", std::nullopt, true});
  ASSERT_EQ(roots.size(), 2u + 52u);
  EXPECT_EQ(roots[0], R"(C:\PF86\Steam)");
  EXPECT_EQ(roots[1], R"(C:\PF\Steam)");
  EXPECT_EQ(roots[2], R"(A:\Program Files\Steam)");
  EXPECT_EQ(roots[3], R"(A:\Program Files (x86)\Steam)");
  EXPECT_EQ(roots[53], R"(Z:\Program Files (x86)\Steam)");
  EXPECT_EQ(steam_roots({{}, {}, {}, {}, true}).size(), 52u);
}

// The Windows-style folder is dropped because it does not begin with a slash, and so are the
// relative ones. A usable home folder gives two roots; an empty one gives none.
TEST(SteamRoots, OnLinuxOnlyAbsoluteFoldersAndNoDriveLetters) {
  struct Case {
    SearchEnvironment env;
    std::vector<std::string> roots;
  };
  for (const Case& c :
       std::vector<Case>{{{std::nullopt, "C:\\PF86", "/opt/pf", "/home/u", false},
                          {"/opt/pf/Steam", "/home/u/.steam/steam", "/home/u/.local/share/Steam"}},
                         {{std::nullopt, "pf86", "./pf", "home/u", false}, {}},
                         {{std::nullopt, std::nullopt, std::nullopt, "", false}, {}}}) {
    EXPECT_EQ(steam_roots(c.env), c.roots);
  }
}

// On Windows, "C:a" depends on the current folder of the drive, and "\a" and "/a" depend on the
// current drive, so none of them is absolute. A network share is.
TEST(IsAbsolutePath, ByTheRulesOfThePlatform) {
  struct Case {
    std::string_view path;
    bool windows;
    bool absolute;
  };
  for (const Case& c :
       {Case{"/a", false, true}, Case{"a/b", false, false}, Case{"", false, false},
        Case{R"(C:\a)", false, false}, Case{R"(C:\a)", true, true}, Case{"d:/a", true, true},
        Case{"C:a", true, false}, Case{R"(\\srv\share)", true, true}, Case{R"(\a)", true, false},
        Case{"/a", true, false}}) {
    EXPECT_EQ(is_absolute_path(c.path, c.windows), c.absolute) << c.path << " " << c.windows;
  }
}

// RailDriver.dll and raildriver.dll are different files where names are case-sensitive, so both
// are tried. The separator follows the style of the folder, and a slash already at its end is not
// doubled.
TEST(PluginDllCandidates, ThreeNamesBelowRailWorksPlugins) {
  EXPECT_THAT(
      plugin_dll_candidates(R"(D:\Games\SteamLibrary)"),
      ElementsAre(R"(D:\Games\SteamLibrary\steamapps\common\RailWorks\plugins\RailDriver64.dll)",
                  R"(D:\Games\SteamLibrary\steamapps\common\RailWorks\plugins\RailDriver.dll)",
                  R"(D:\Games\SteamLibrary\steamapps\common\RailWorks\plugins\raildriver.dll)"));
  EXPECT_EQ(plugin_dll_candidates("/s/")[0],
            "/s/steamapps/common/RailWorks/plugins/RailDriver64.dll");
}

// Stands in for the disk: `existing` answers the probes and `files` answers the reads, while
// `probes` and `reads` record what was asked and in what order.
class ChooseLibrary : public ::testing::Test {
 protected:
  std::optional<std::string> choose(const SearchEnvironment& env) {
    // Only the probes start afresh; `reads` keeps growing over several calls, so a test checks it
    // after its first choose().
    probes.clear();
    return choose_library(
        env,
        [this](const std::string& p) {
          probes.push_back(p);
          return existing.count(p) > 0;
        },
        [this](const std::string& p) -> std::optional<std::string> {
          reads.push_back(p);
          auto it = files.find(p);
          // No value means that there is no such file, which is different from an empty one.
          if (it == files.end()) return std::nullopt;
          return it->second;
        });
  }

  std::set<std::string> existing;
  std::map<std::string, std::string> files;
  std::vector<std::string> probes;
  std::vector<std::string> reads;
};

TEST_F(ChooseLibrary, TheOverrideWinsWhenSomethingIsThere) {
  existing = {"/opt/rd.so",
              "/home/u/.steam/steam/steamapps/common/RailWorks/plugins/RailDriver.dll"};
  EXPECT_EQ(choose({"/opt/rd.so", {}, {}, "/home/u"}), "/opt/rd.so");
  // An override that exists ends the search before a library file is read.
  EXPECT_TRUE(reads.empty());
  // An override naming nothing is ignored.
  EXPECT_EQ(choose({"/opt/missing.so", {}, {}, "/home/u"}),
            "/home/u/.steam/steam/steamapps/common/RailWorks/plugins/RailDriver.dll");
}

TEST_F(ChooseLibrary, RelativePathsAreNeverTaken) {
  // Every probe answers yes: only what the search may take is taken.
  files["/home/u/.steam/steam/steamapps/libraryfolders.vdf"] =
      "\"path\" \"lib\"\n\"path\" \"/mnt/lib\"\n";
  // The override and the program folder are both relative by Linux rules, which leaves the two
  // roots under the home folder.
  const SearchEnvironment env{"rd.so", "C:\\PF86", {}, "/home/u", false};
  const auto all = [](const std::string&) { return true; };
  const auto read = [this](const std::string& p) -> std::optional<std::string> {
    auto it = files.find(p);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(choose_library(env, all, read),
            "/home/u/.steam/steam/steamapps/common/RailWorks/plugins/RailDriver64.dll");
  const auto candidates = library_candidates(env, read);
  // Three folders with three names each: the first home root, the library it lists, and the second
  // home root. The relative "lib" adds none.
  ASSERT_EQ(candidates.size(), 3u * 3);
  // A listed library comes directly after the root whose file names it, ahead of the next root.
  EXPECT_EQ(candidates[3], "/mnt/lib/steamapps/common/RailWorks/plugins/RailDriver64.dll");
  for (const auto& c : candidates) EXPECT_EQ(c.front(), '/') << c;
}

// The file on drive Z exists as well, but its root comes later than the library listed by the
// first root, so the one on E must win.
TEST_F(ChooseLibrary, LibraryFoldersFollowTheirRootAndProbingWaitsForTheWholeList) {
  files[R"(C:\PF86\Steam\steamapps\libraryfolders.vdf)"] = "\"path\" \"E:\\\\Lib\"\n";
  existing = {R"(E:\Lib\steamapps\common\RailWorks\plugins\raildriver.dll)",
              R"(Z:\Program Files\Steam\steamapps\common\RailWorks\plugins\RailDriver.dll)"};
  EXPECT_EQ(choose({{}, "C:\\PF86", {}, {}, true}),
            R"(E:\Lib\steamapps\common\RailWorks\plugins\raildriver.dll)");
  // Every root's file was read before the first probe.
  EXPECT_EQ(reads.size(), 53u);
  // Three names under the first root, then three under the library on E, where the sixth is the
  // hit; nothing after it is probed.
  EXPECT_EQ(probes.size(), 6u);
  const auto candidates =
      library_candidates({{}, "C:\\PF86", {}, {}, true}, [this](const std::string& p) {
        auto it = files.find(p);
        return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
      });
  // The 53 roots and the one listed library, with three names each: 162 candidates.
  ASSERT_EQ(candidates.size(), 53u * 3 + 3);
  EXPECT_EQ(candidates[3], R"(E:\Lib\steamapps\common\RailWorks\plugins\RailDriver64.dll)");
  existing.clear();
  EXPECT_EQ(choose({{}, {}, {}, {}, true}), std::nullopt);
}

// Each root whose library file was read, each library it lists and the plug-in chosen are
// found paths, whoever searched.
TEST_F(ChooseLibrary, TheLibrariesAndThePlugInChosenAreFoundPaths) {
  // Static, so that the listener can reach it without a capture. It outlives the test body, so it
  // is cleared before use in case the test is repeated.
  static std::vector<std::pair<platform::FoundPath, std::string>> found;
  found.clear();
  platform::set_found_path_listener(
      [](platform::FoundPath kind, const std::filesystem::path& path) {
        found.emplace_back(kind, path.string());
      });
  using platform::FoundPath;
  files["/home/u/.local/share/Steam/steamapps/libraryfolders.vdf"] =
      "\"path\" \"lib\"\n\"path\" \"/mnt/u/SteamLibrary\"\n";
  const std::string plugin =
      "/mnt/u/SteamLibrary/steamapps/common/RailWorks/plugins/RailDriver.dll";
  existing = {plugin, "/opt/rd.so"};
  EXPECT_EQ(choose({{}, {}, {}, "/home/u"}), plugin);
  // The first home root has no library file and is not reported, nor is the relative "lib". The
  // libraries are reported in search order, and the chosen plug-in comes last.
  EXPECT_THAT(
      found,
      ElementsAre(std::pair{FoundPath::SteamLibrary, std::string("/home/u/.local/share/Steam")},
                  std::pair{FoundPath::SteamLibrary, std::string("/mnt/u/SteamLibrary")},
                  std::pair{FoundPath::PlugIn, plugin}));
  found.clear();
  EXPECT_EQ(choose({"/opt/rd.so", {}, {}, "/home/u"}), "/opt/rd.so");
  // An override skips the library files, so no library is reported along with it.
  EXPECT_THAT(found, ElementsAre(std::pair{FoundPath::PlugIn, std::string("/opt/rd.so")}));
  found.clear();
  existing.clear();
  EXPECT_EQ(choose({{}, {}, {}, "/home/u"}), std::nullopt);
  EXPECT_EQ(found.size(), 2u) << "nothing chosen, only the libraries";
  // The listener would otherwise stay set and go on recording the searches of later tests.
  platform::set_found_path_listener(nullptr);
}

}  // namespace
}  // namespace tsc_client
