// Crash reports in their folder: which files list, in which order, and which file a discard
// removes; the folder opened through the launcher tests put in place.
#include "engine/commands/diagnostics/crash_reports.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "engine/tests/bus_log.hpp"
#include "testing/temp_dir.hpp"

namespace engine::commands::diagnostics {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string report(const std::string& id, const std::string& timestamp,
                   const std::string& summary_member = R"("summary": "boom")") {
  return R"({"id": ")" + id + R"(", "timestamp": ")" + timestamp + R"(", )" + summary_member +
         R"(, "message": "m"})";
}

std::vector<std::string> ids(const std::vector<CrashReportRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(CrashReports, OnlyReportsInJsonFilesListNewestFirst) {
  testing_support::TempDir dir;
  const auto& f = dir.path();
  write(f / "a.json", report("b", "2026-03-02T10:00:00+00:00"));
  write(f / "day1.json", report("day1", "2026-03-01T10:00:00+00:00", R"("summary": 3)"));
  write(f / "untimed.json", R"({"id": "untimed"})");
  write(f / "notes.txt", report("txt", "2026-03-09T00:00:00+00:00"));
  write(f / "c.JSON", report("upper", "2026-03-09T00:00:00+00:00"));
  write(f / ".json", report("dot", "2026-03-09T00:00:00+00:00"));
  fs::create_directories(f / "d.json");
  write(f / "empty.json", "");
  write(f / "broken.json", "{");
  write(f / "noid.json", R"({"id": 7, "timestamp": "2026-03-09T00:00:00+00:00"})");
  write(f / "array.json", "[]");
  write(f / "latin1.json", std::string("{\"id\": \"\xe9\"}"));

  const auto rows = pending_crash_reports(f);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"b", "day1", "untimed"}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].summary, "boom");
  EXPECT_EQ(rows[1].summary, "Unexpected error") << "a summary that is no text";
  EXPECT_EQ(rows[2].summary, "Unexpected error");
  EXPECT_EQ(rows[2].timestamp, "");
  EXPECT_EQ(crash_reports_json({rows[0]}),
            R"([{"id":"b","timestamp":"2026-03-02T10:00:00+00:00","summary":"boom"}])");

  EXPECT_TRUE(pending_crash_reports(f / "gone").empty());
  EXPECT_FALSE(fs::exists(f / "gone")) << "listing creates nothing";
}

TEST(CrashReports, DiscardFindsTheReportByItsIdInWhicheverFile) {
  testing_support::TempDir dir;
  const auto& f = dir.path();
  write(f / "r1.json", report("r1", "2026-03-02T10:00:00+00:00"));
  write(f / "renamed.json", report("r2", "2026-03-01T10:00:00+00:00"));
  write(f / "keep.json", report("keep", "2026-03-01T10:00:00+00:00"));

  EXPECT_TRUE(discard_crash_report_file(f, "r1"));
  EXPECT_FALSE(fs::exists(f / "r1.json"));
  EXPECT_TRUE(discard_crash_report_file(f, "r1")) << "gone already is no failure";
  EXPECT_TRUE(discard_crash_report_file(f, "r2"));
  EXPECT_FALSE(fs::exists(f / "renamed.json")) << "found through the listing";
  // Refused, and nothing deleted: a NUL would cut ".json" off and name "settings" itself.
  write(f / "settings", "kept");
  std::vector<std::string> bad_ids = {"",     ".",   "..",  "../keep",
                                      "a\\b", "c:d", "x/y", "/etc/passwd"};
  bad_ids.emplace_back("settings\0", 9);
  for (const auto& bad : bad_ids) {
    const auto refused = discard_crash_report_file(f, bad);
    EXPECT_EQ(refused ? "done" : refused.error(), kNotAPlainReportId) << bad;
  }
  EXPECT_EQ(ids(pending_crash_reports(f)), std::vector<std::string>{"keep"});
  EXPECT_TRUE(fs::exists(f / "settings"));

  fs::create_directories(f / "folder.json" / "inside");
  const auto refused = discard_crash_report_file(f, "folder");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("(os error "), std::string::npos) << refused.error();
}

// The folder is made when missing and handed, as one argument that no shell reads, to the file
// browser: here a script of the test's own that writes down what it got.
TEST(CrashReports, OpeningTheFolderCreatesItAndStartsTheBrowserOnIt) {
  testing_support::TempDir dir;
  const auto browser = dir.path() / "browser";
  const auto seen = dir.path() / "seen";
  write(browser, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" + seen.string() +
                     ".tmp\" && mv \"" + seen.string() + ".tmp\" \"" + seen.string() + "\"\n");
  fs::permissions(browser, fs::perms::owner_all);
  const fs::path folder = dir.path() / "Kestrelink" / "crash es; $(touch x) 'q'";
  ASSERT_TRUE(open_crash_reports_folder(folder, browser.string()));
  EXPECT_TRUE(fs::is_directory(folder));
  // The script renames its answer into place, so the file appears whole.
  ASSERT_TRUE(engine_test::eventually([&] { return fs::exists(seen); }));
  std::ifstream in(seen);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "1|" + folder.string());
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));

  const auto missing = open_crash_reports_folder(folder, (dir.path() / "no-browser").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  write(dir.path() / "file", "");
  const auto blocked = open_crash_reports_folder(dir.path() / "file" / "crashes", browser.string());
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
}

}  // namespace
}  // namespace engine::commands::diagnostics
