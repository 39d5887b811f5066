/*
 * Runs the investigation log store against real files: a test plants files below dir_, calls
 * log_path, read_log, write_log, the listing functions or save_report, and checks the returned
 * value or error text and then what is on disk. Files are planted as raw text, so a test can set
 * up states such as a truncated log or a leftover temporary file. Each store call takes the config
 * directory or a path as its argument, so the files under dir_ are what links one call to the
 * next.
 */
#include "engine/investigation/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.hpp"

namespace {

using namespace engine::investigation;
namespace fs = std::filesystem;

class InvestigationStore : public testing_support::TempDirTest {
 protected:
  // Only names the directory and does not create it, so a test can check that reading leaves the
  // disk as it was.
  ConfigDir config() const { return dir_.path() / "config"; }
  // The version is spliced in without quotes, so it must be the text of a JSON number. The result
  // has no line breaks, unlike what write_log produces, so a byte comparison tells a copied file
  // from one written anew.
  std::string log_with(std::string id, std::string version = "1") const {
    return R"({"version":)" + version + R"(,"candidates":[{"id":")" + id +
           R"(","endpoint":"A.B","need":"speed","need_label":"Speed telemetry","status":"candidate","confidence":"medium","safe_to_sample":true,"first_seen_at_utc":"t","last_seen_at_utc":"t"}]})";
  }
};

TEST_F(InvestigationStore, EachObjectClassHasItsOwnFile) {
  // Other characters become underscores, and underscores at the ends are dropped: "__x__" gives
  // "x". The ü of "Zürich Ü", two bytes in UTF-8, gives one underscore, and the tail " Ü"
  // vanishes. When nothing is left, as with "?!/", or no class is given, the name is "unknown".
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"Class 390/A", "Class_390_A.json"}, {"__x__", "x.json"},     {"a-b_c9", "a-b_c9.json"},
      {"Zürich Ü", "Z_rich.json"},         {"?!/", "unknown.json"}, {"", "unknown.json"},
      {std::nullopt, "unknown.json"}};
  for (const auto& [cls, name] : cases) {
    auto p = log_path(config(), cls);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, *config() / "endpoint-investigations" / name) << cls.value_or("(none)");
  }
  EXPECT_EQ(log_path(std::nullopt, "x").error(), "Cannot determine Kestrelink config directory");
  EXPECT_EQ(list_logs(std::nullopt).error(), "Cannot determine Kestrelink config directory");
}

TEST_F(InvestigationStore, ReadsMissingAsEmptyAndWritesThroughATemporaryFile) {
  const fs::path file = *log_path(config(), "C");
  auto empty = read_log(file);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->version, 1u);
  EXPECT_FALSE(fs::exists(file.parent_path()));  // reading creates nothing

  // Stands for a write that was cut short: the next write must succeed despite it and leave no
  // .tmp file behind.
  dir_.write("config/endpoint-investigations/C.json.tmp", "stale");
  dir_.write("config/endpoint-investigations/C.json", log_with("a", "0"));
  auto zero = read_log(file);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->version, 1u);
  ASSERT_TRUE(write_log(file, *zero));
  // The 17 characters are the brace, the line break, two spaces and "version": 1 with its comma.
  // The file held version 0, so this shows the 1 reached the disk.
  EXPECT_EQ(dir_.read("config/endpoint-investigations/C.json").substr(0, 17),
            "{\n  \"version\": 1,");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

  // A version above 1 comes back unchanged; of the values tried, just 0 is replaced.
  dir_.write("config/endpoint-investigations/C.json", log_with("a", "7"));
  EXPECT_EQ(read_log(file)->version, 7u);
}

TEST_F(InvestigationStore, ListsEveryLogInItsOrderAndADamagedOneHidesNoOther) {
  auto none = list_logs(config());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->candidates.empty());

  // The id "same" stands in two logs to show that duplicates are not merged. "ignored" and "tmp"
  // sit in files whose names must keep them out of the listing.
  dir_.write("config/endpoint-investigations.json", log_with("same"));
  dir_.write("config/endpoint-investigations-old.json", log_with("old"));
  dir_.write("config/other.json", log_with("ignored"));
  dir_.write("config/endpoint-investigations/C.json", log_with("same"));
  dir_.write("config/endpoint-investigations/C.json.tmp", log_with("tmp"));
  dir_.write("config/endpoint-investigations/broken.json", "{\"version\": 1,");
  auto files = list_log_files(config());
  ASSERT_TRUE(files);
  // The two single files, C.json and broken.json. Listing files goes by name, so the damaged one
  // still counts here and is reported when list_logs parses it.
  ASSERT_EQ(files->size(), 4u);
  // The single file comes first, then the old one, then the folder's files, whose order among
  // themselves is left open here.
  EXPECT_EQ(files->front().filename(), "endpoint-investigations.json");
  EXPECT_EQ((*files)[1].filename(), "endpoint-investigations-old.json");

  auto listed = list_logs(config());
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& c : listed->candidates) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"same", "old", "same"}));
  ASSERT_EQ(listed->damaged.size(), 1u);
  EXPECT_EQ(listed->damaged[0].path.filename(), "broken.json");
  EXPECT_NE(listed->damaged[0].reason.find("at line 1 column"), std::string::npos)
      << listed->damaged[0].reason;
}

// What read_log would refuse is never written: the log that reaches the limit is written and
// read back, one byte more is refused and the file stays as it was.
TEST_F(InvestigationStore, TheWriterRefusesALogItsReaderWouldRefuse) {
  const fs::path file = *log_path(config(), "C");
  auto log = read_log(file);
  ASSERT_TRUE(log);
  log->candidates.push_back(parse_log_text(log_with("a"))->candidates.at(0));
  auto& notes = log->candidates[0].notes;
  // One character goes in first so that the measured text already holds the notes field. From then
  // on each further x adds exactly one byte, and the append lands on the limit.
  notes = "x";
  notes.append(kMaxLogBytes - log_file_text(*log).size(), 'x');
  ASSERT_EQ(log_file_text(*log).size(), kMaxLogBytes);
  ASSERT_TRUE(write_log(file, *log));
  auto back = read_log(file);
  // The message is cut to 200 characters so that a failure does not flood the output.
  ASSERT_TRUE(back) << back.error().substr(0, 200);
  EXPECT_EQ(back->candidates.at(0).notes.size(), notes.size());

  const auto kept = fs::file_size(file);
  // notes refers into the log's candidate, so this makes the whole log one byte too long.
  notes.push_back('x');
  const auto refused = write_log(file, *log);
  EXPECT_EQ(refused ? "written" : refused.error(),
            "Endpoint investigation log C.json would be " + std::to_string(kMaxLogBytes + 1) +
                " bytes, more than the " + std::to_string(kMaxLogBytes) + " that are read back");
  EXPECT_EQ(fs::file_size(file), kept);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_TRUE(read_log(file));
}

// A log folder that cannot be listed (here a file in its place) is reported with its reason,
// and the logs beside it are listed all the same.
TEST_F(InvestigationStore, AFolderThatCannotBeListedHidesNoOtherLog) {
  // All three entries sit side by side in the config directory. The third is a plain file under
  // the folder's name, so listing it fails.
  dir_.write("config/endpoint-investigations.json", log_with("single"));
  dir_.write("config/endpoint-investigations-old.json", log_with("old"));
  dir_.write("config/endpoint-investigations", "not a folder");
  auto listed = list_logs(config());
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> ids;
  for (const auto& c : listed->candidates) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"single", "old"}));
  ASSERT_EQ(listed->damaged.size(), 1u);
  EXPECT_EQ(listed->damaged[0].path, *config() / "endpoint-investigations");
  // Compared with the platform's own message, since its wording differs between systems.
  EXPECT_EQ(listed->damaged[0].reason, std::make_error_code(std::errc::not_a_directory).message());
}

TEST_F(InvestigationStore, AReportIsACopyOfAKnownLogOnly) {
  // Both files have the same content, so only the location can decide which one is accepted.
  dir_.write("config/endpoint-investigations/C.json", log_with("a"));
  dir_.write("elsewhere/C.json", log_with("a"));
  // Neither out nor out/deep exists yet, so the accepted save below also shows that missing parent
  // folders are created.
  const fs::path target = dir_.path() / "out" / "deep" / "report.json";

  EXPECT_EQ(
      save_report(config(), (dir_.path() / "elsewhere/C.json").string(), target.string()).error(),
      "Endpoint investigation report is not a known Kestrelink report");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(save_report(config(), (dir_.path() / "missing.json").string(), target.string()));

  // Through a link and through a relative path, the known file is accepted.
  fs::create_directory_symlink(*config(), dir_.path() / "link");
  ASSERT_TRUE(save_report(config(), (dir_.path() / "link/endpoint-investigations/C.json").string(),
                          target.string()));
  // The compact text comes back unchanged, so the report is a copy of the bytes and not a log
  // parsed and written again.
  EXPECT_EQ(dir_.read("out/deep/report.json"), log_with("a"));
  const auto cwd = fs::current_path();
  // The working directory belongs to the whole process. It is put back before the result is
  // checked, so a failed check cannot leave it changed for later tests.
  fs::current_path(dir_.path());
  // The target exists by now, so this also shows that an earlier report may be overwritten.
  auto relative =
      save_report(config(), "config/endpoint-investigations/../endpoint-investigations/C.json",
                  target.string());
  fs::current_path(cwd);
  EXPECT_TRUE(relative) << relative.error();
}

}  // namespace
