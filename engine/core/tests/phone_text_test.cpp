// What a phone reads of a text: the user's paths in force, each where it stands whole, put as
// its mark.
#include "engine/core/phone_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "codec/write.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using engine::core::add_marked_paths;
using engine::core::for_phone;
using engine::core::json_text_for_phone;
using engine::core::mark_account_names;
using engine::core::mark_paths;
using engine::core::MarkedPaths;
using engine::core::PathMark;
using nlohmann::json;

constexpr const char* kKey = "/srv/keys-ann/My Games/CommAPIKey.txt";

class PhoneText : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_paths(MarkedPaths::Folders,
               {{"/home/ann", engine::core::kHomeMark},
                {"/home/ann/.config/Kestrelink", engine::core::kConfigMark},
                {"/home/ann/.local/share/Kestrelink/", engine::core::kDataMark},
                {"/home/zoë", engine::core::kHomeMark}});
    mark_paths(MarkedPaths::KeyFile, {{kKey, engine::core::kKeyFileMark},
                                      {"/srv/keys-ann/My Games", engine::core::kKeyFolderMark}});
  }
  void TearDown() override {
    mark_paths(MarkedPaths::Folders, {});
    mark_paths(MarkedPaths::KeyFile, {});
    mark_account_names({});
  }
};

TEST_F(PhoneText, EachPathInForceReadsAsItsMarkWhereItStandsWhole) {
  const std::string key = kKey;
  const std::pair<std::string, std::string> cases[] = {
      // A longer path first: the config folder inside the home folder.
      {"profile library opened at /home/ann/.config/Kestrelink/config/profiles",
       "profile library opened at <config>/config/profiles"},
      {"/home/ann/.local/share/Kestrelink/crashes and /home/ann/Documents",
       "<data>/crashes and <home>/Documents"},
      {"API key file not found at " + key + " \xE2\x80\x94 launch TSW6 once",
       "API key file not found at <key file> \xE2\x80\x94 launch TSW6 once"},
      {"/srv/keys-ann/My Games/other.txt", "<key folder>/other.txt"},
      {"twice: " + key + "," + key, "twice: <key file>,<key file>"},
      {"path=/home/ann", "path=<home>"},
      {"in '/home/ann'.", "in '<home>'."},
      {"at /home/ann.", "at <home>."},
      {"file:///home/ann/x", "file://<home>/x"},
      // Another name that starts or ends like a marked path.
      {"/home/anna/x", "/home/anna/x"},
      {"/home/ann-old/x /home/ann_2 /home/ann.bak", "/home/ann-old/x /home/ann_2 /home/ann.bak"},
      {"/mnt/home/ann/x", "/mnt/home/ann/x"},
      {"/home/annë/x", "/home/annë/x"},
      {key + ".old", "<key folder>/CommAPIKey.txt.old"},
      // UTF-8 names.
      {"/home/zoë/Documents", "<home>/Documents"},
      {"/home/zoëy/Documents", "/home/zoëy/Documents"},
      {"/home/zo/Documents", "/home/zo/Documents"},
      {"nothing here", "nothing here"},
      {"", ""},
  };
  for (const auto& [text, phone] : cases) EXPECT_EQ(for_phone(text), phone) << text;
}

// Nothing marks what says too little to be told from a word, and each owner's paths replace
// only what it put in force itself.
TEST_F(PhoneText, EmptyAndBarePathsMarkNothingAndEachOwnerReplacesItsOwn) {
  mark_paths(MarkedPaths::KeyFile, {{"", engine::core::kKeyFileMark},
                                    {"/", engine::core::kKeyFolderMark},
                                    {"CommAPIKey.txt", engine::core::kKeyFileMark},
                                    {"keys", engine::core::kKeyFolderMark}});
  EXPECT_EQ(for_phone("a / b CommAPIKey.txt keys " + std::string(kKey)),
            "a / b CommAPIKey.txt keys " + std::string(kKey));
  EXPECT_EQ(for_phone("/home/ann/x"), "<home>/x") << "the folders stay in force";
  mark_paths(MarkedPaths::KeyFile, {{"keys/CommAPIKey.txt", engine::core::kKeyFileMark}});
  EXPECT_EQ(for_phone("read keys/CommAPIKey.txt, not /opt/keys/CommAPIKey.txt"),
            "read <key file>, not /opt/keys/CommAPIKey.txt");
  engine::core::add_marked_paths(MarkedPaths::Folders, {{"/home/ann", engine::core::kHomeMark},
                                                        {"/home/bob", engine::core::kHomeMark}});
  EXPECT_EQ(for_phone("/home/ann/x /home/bob/y"), "<home>/x <home>/y");
  mark_paths(MarkedPaths::Folders, {});
  EXPECT_EQ(for_phone("/home/ann/x"), "/home/ann/x");
  const PathMark more[] = {{"/home/ann/x", engine::core::kKeyFileMark}};
  EXPECT_EQ(for_phone("/home/ann/x", more), "<key file>");
}

// A path that is no valid UTF-8 reads as its mark both as the file system gives it and as a
// text made valid carries it.
TEST_F(PhoneText, APathOfInvalidUtf8IsMarkedInEitherForm) {
  mark_paths(MarkedPaths::Folders, {{"/home/b\xFFx", engine::core::kHomeMark}});
  EXPECT_EQ(for_phone("at /home/b\xFFx/y"), "at <home>/y");
  EXPECT_EQ(for_phone("at /home/b\xEF\xBF\xBDx/y"), "at <home>/y");
}

TEST_F(PhoneText, EveryTextOfAValueIsMarkedKeysToo) {
  json value = {{"file_path", "/home/ann/.config/Kestrelink/config/x.json"},
                {"list", {"/home/ann/a", 3, nullptr, {{"deep", std::string(kKey)}}}},
                {"/home/ann/key", true}};
  for_phone(value);
  EXPECT_EQ(value, (json{{"file_path", "<config>/config/x.json"},
                         {"list", {"<home>/a", 3, nullptr, {{"deep", "<key file>"}}}},
                         {"<home>/key", true}}));
}

// A JSON text in which no marked path occurs stays byte for byte; one that does is marked, escapes
// and all, and stays JSON with its members in order.
TEST_F(PhoneText, AJsonTextIsMarkedOnlyWhereItNamesAPath) {
  const std::string plain = R"({"type":"x","b":1e2,"a":1.0,"c":"/home/an"})";
  EXPECT_EQ(json_text_for_phone(plain), plain);
  mark_paths(MarkedPaths::KeyFile, {{"/srv/\"quoted\"\\key\n.txt", engine::core::kKeyFileMark}});
  std::string text = R"({"type":"notification","text":)";
  codec::append_json_string(text, "cannot read /srv/\"quoted\"\\key\n.txt at /home/ann/x");
  text += R"(,"n":2})";
  EXPECT_EQ(json_text_for_phone(text),
            R"({"type":"notification","text":"cannot read <key file> at <home>/x","n":2})");
}

// The account's name reads as its mark wherever it stands as a whole part of a path, in
// whatever folder; a path in force goes first, and a name that says too little is never taken.
TEST_F(PhoneText, TheAccountsNameReadsAsItsMarkWhereItIsAWholePartOfAPath) {
  mark_account_names({"ann", "a", "..", "x/y", ""});
  const std::pair<std::string, std::string> cases[] = {
      {"failed to load /mnt/ann/SteamLibrary/x.dll: /mnt/ann/SteamLibrary/x.dll: bad",
       "failed to load /mnt/<account>/SteamLibrary/x.dll: /mnt/<account>/SteamLibrary/x.dll: bad"},
      {"/run/media/ann/disk and /media/ann", "/run/media/<account>/disk and /media/<account>"},
      {"at /srv//ann. '/opt/ann'", "at /srv//<account>. '/opt/<account>'"},
      {"/home/ann/x", "<home>/x"},
      {"/mnt/anna/x /mnt/ann-old /mnt/ann.bak /mnt/jo_ann /mnt/ann_2 /mnt/xann",
       "/mnt/anna/x /mnt/ann-old /mnt/ann.bak /mnt/jo_ann /mnt/ann_2 /mnt/xann"},
      {"ann wrote it", "ann wrote it"},
      // A host of that name, in a URL or beside its port, is no folder.
      {"Network error: request to http://ann:31270 failed: Connection reset by peer",
       "Network error: request to http://ann:31270 failed: Connection reset by peer"},
      {"(tried ann:31270) http://ann/x", "(tried ann:31270) http://ann/x"},
      {"/a/b ../c x/y/z", "/a/b ../c x/y/z"},
  };
  for (const auto& [text, phone] : cases) EXPECT_EQ(for_phone(text), phone) << text;
  EXPECT_EQ(json_text_for_phone(R"({"text":"at /mnt/ann/x","n":1})"),
            R"({"text":"at /mnt/<account>/x","n":1})");
  json value = {{"/mnt/ann", "/mnt/ann/y"}};
  for_phone(value);
  EXPECT_EQ(value, (json{{"/mnt/<account>", "/mnt/<account>/y"}}));
}

// A folder reads as its mark in every spelling of it: as given, lexically normal, and where its
// links lead.
TEST_F(PhoneText, AFolderReadsAsItsMarkInEverySpelling) {
  testing_support::TempDir dir;
  fs::create_directories(dir / "real/docs");
  fs::create_directory_symlink(dir / "real/docs", dir / "link");
  mark_paths(MarkedPaths::Folders, {{"/home//bob/", engine::core::kHomeMark},
                                    {"/srv/./keys/../data", engine::core::kDataMark},
                                    {(dir / "link").string(), engine::core::kDocumentsMark}});
  const std::pair<std::string, std::string> cases[] = {
      {"/home/bob/x", "<home>/x"},
      {"/home//bob/x", "<home>/x"},
      {"/srv/data/y and /srv/./keys/../data", "<data>/y and <data>"},
      {(dir / "real/docs/z").string(), "<documents>/z"},
      {(dir / "link/z").string(), "<documents>/z"},
      {"/home/bobby", "/home/bobby"},
  };
  for (const auto& [text, phone] : cases) EXPECT_EQ(for_phone(text), phone) << text;
}

// The "…" that shortening a text appends is no part of a name: a path or account name that the
// cut ends reads as its mark.
TEST_F(PhoneText, APathThatACutEndsReadsAsItsMark) {
  mark_account_names({"ann"});
  const std::pair<std::string, std::string> cases[] = {
      {"opened /home/ann\u2026", "opened <home>\u2026"},
      {"opened /home/ann.\u2026", "opened <home>.\u2026"},
      {"\u2026/home/ann/x", "\u2026<home>/x"},
      {"/mnt/ann\u2026", "/mnt/<account>\u2026"},
      {"/home/annex\u2026", "/home/annex\u2026"},
  };
  for (const auto& [text, phone] : cases) EXPECT_EQ(for_phone(text), phone) << text;
}

// Every key file read stays marked, the latest ones within the bound: one read again is the
// latest again. Past their bound the folders take no more, and the first stay.
TEST_F(PhoneText, KeyFilesReadStayMarkedAndTheFirstFoldersStay) {
  using engine::core::kKeyFileMark;
  using engine::core::kMaxMarkedKeyPaths;
  const auto key = [](std::size_t i) { return "/srv/k" + std::to_string(i) + "/CommAPIKey.txt"; };
  mark_paths(MarkedPaths::KeyFile, {});
  add_marked_paths(MarkedPaths::KeyFile, {{key(0), kKeyFileMark}});
  add_marked_paths(MarkedPaths::KeyFile, {{key(1), kKeyFileMark}});
  EXPECT_EQ(for_phone(key(0) + " " + key(1)), "<key file> <key file>");
  add_marked_paths(MarkedPaths::KeyFile, {{key(0), kKeyFileMark}});
  std::vector<PathMark> later;
  for (std::size_t i = 2; i <= kMaxMarkedKeyPaths; ++i) later.push_back({key(i), kKeyFileMark});
  add_marked_paths(MarkedPaths::KeyFile, later);
  EXPECT_EQ(for_phone(key(0)), "<key file>");
  EXPECT_EQ(for_phone(key(1)), key(1)) << "the oldest of more than the bound goes";
  EXPECT_EQ(for_phone(key(2) + " " + key(kMaxMarkedKeyPaths)), "<key file> <key file>");

  mark_paths(MarkedPaths::Folders, {{"/home/ann", engine::core::kHomeMark}});
  const auto folder = [](std::size_t i) { return "/srv/f" + std::to_string(i); };
  std::vector<PathMark> found;
  for (std::size_t i = 0; i < engine::core::kMaxMarkedFolders; ++i)
    found.push_back({folder(i), engine::core::kDocumentsMark});
  add_marked_paths(MarkedPaths::Folders, found);
  EXPECT_EQ(for_phone("/home/ann/x"), "<home>/x");
  EXPECT_EQ(for_phone(folder(engine::core::kMaxMarkedFolders - 2)), "<documents>");
  EXPECT_EQ(for_phone(folder(engine::core::kMaxMarkedFolders - 1)),
            folder(engine::core::kMaxMarkedFolders - 1));
}

}  // namespace
