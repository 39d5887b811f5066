// Crash reports in their folder: which files list, in which order, and which file a discard
// removes; the folder opened through the launcher tests put in place.
#include "engine/commands/diagnostics/crash_reports.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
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
}

fs::path folder(const fs::path& dir) {
  fs::create_directories(dir / "crashes");
  return dir / "crashes";
}

std::vector<std::string> entries_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// "r.json" goes when it holds the report "r", even where another file holds the same id. When
// it holds another report or none, the file the listing finds "r" in goes instead, and with no
// such file "r.json" goes all the same.
TEST(CrashReports, DiscardTakesTheFileNamedAfterTheIdFirstWhenItHoldsThatReport) {
  const std::string older = report("r", "2026-03-01T10:00:00+00:00");
  const std::string newer = report("r", "2026-03-02T10:00:00+00:00");
  const std::string other = report("other", "2026-03-03T10:00:00+00:00");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, contents
    std::vector<std::string> left;                           // after discarding "r", sorted
  };
  const Case cases[] = {
      {"the report, and a newer copy listed before it",
       {{"r.json", older}, {"copy.json", newer}},
       {"copy.json"}},
      {"another report", {{"r.json", other}, {"moved.json", newer}}, {"r.json"}},
      {"no JSON", {{"r.json", "{"}, {"moved.json", newer}}, {"r.json"}},
      {"a report without an id",
       {{"r.json", R"({"timestamp": "2026-03-03T10:00:00+00:00"})"}, {"moved.json", newer}},
       {"r.json"}},
      {"another report, and no file holds r",
       {{"r.json", other}, {"keep.json", other}},
       {"keep.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    for (const auto& [name, contents] : c.files) write(dir / name, contents);
    ASSERT_TRUE(discard_crash_report_file(dir.path(), "r"));
    EXPECT_EQ(entries_below(dir.path()), c.left);
  }
}

// What stands at "<id>.json" decides, for both discards alike: a report file or a link goes
// (never what the link points to) and a missing report is no failure; a name too long for the
// file system or a folder names no report and stays; a crash folder that cannot be looked into
// is a failure, never success.
TEST(CrashReports, DiscardRemovesOnlyAFileOrALinkNamedAfterTheId) {
  enum class Outcome { Removed, Refused, Failed };
  struct Case {
    const char* what;
    std::string id;
    fs::path (*make)(const fs::path& dir);  // builds the fixture, gives the crash folder
    Outcome outcome;
  };
  const Case cases[] = {
      {"a report", "r",
       [](const fs::path& d) {
         write(folder(d) / "r.json", report("r", "2026-03-02T10:00:00+00:00"));
         return folder(d);
       },
       Outcome::Removed},
      {"a missing report", "absent", [](const fs::path& d) { return folder(d); }, Outcome::Removed},
      {"a link to a report outside", "link",
       [](const fs::path& d) {
         fs::create_symlink(d / "outside.json", folder(d) / "link.json");
         return folder(d);
       },
       Outcome::Removed},
      {"an id too long for the file system", std::string(5000, 'a'),
       [](const fs::path& d) { return folder(d); }, Outcome::Refused},
      {"an empty folder", "empty",
       [](const fs::path& d) {
         fs::create_directories(folder(d) / "empty.json");
         return folder(d);
       },
       Outcome::Refused},
      {"a folder with a report in it", "full",
       [](const fs::path& d) {
         fs::create_directories(folder(d) / "full.json");
         write(folder(d) / "full.json" / "inside.json", "{}");
         return folder(d);
       },
       Outcome::Refused},
      {"a crash folder that is a link loop", "r",
       [](const fs::path& d) {
         fs::create_symlink("loop", d / "loop");
         return d / "loop";
       },
       Outcome::Failed},
  };
  const std::string refused(kNotAPlainReportId);
  const std::string loop = "Too many levels of symbolic links";
  for (const auto& c : cases) {
    for (const bool report_file : {true, false}) {
      SCOPED_TRACE(std::string(c.what) +
                   (report_file ? " (discard_crash_report_file)" : " (discard_crash_file)"));
      testing_support::TempDir dir;
      write(dir / "outside.json", report("outside", "2026-03-01T10:00:00+00:00"));
      const fs::path crash_folder = c.make(dir.path());
      auto expected = entries_below(dir.path());
      if (c.outcome == Outcome::Removed) std::erase(expected, "crashes/" + c.id + ".json");

      std::string answer = "success";
      if (report_file) {
        const auto done = discard_crash_report_file(crash_folder, c.id);
        if (!done) answer = done.error();
      } else {
        const auto done = discard_crash_file(crash_folder, c.id);
        if (!done) answer = done.error().text();
      }
      const std::string prefix = report_file ? "" : "IO error: ";
      std::string want = "success";
      if (c.outcome == Outcome::Refused) want = prefix + refused;
      if (c.outcome == Outcome::Failed)
        want = prefix + loop + (report_file ? " (os error 40)" : "");
      EXPECT_EQ(answer, want);
      EXPECT_EQ(entries_below(dir.path()), expected);
    }
  }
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
