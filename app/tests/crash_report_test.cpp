/*
 * Runs the crash report writer with fixed times and a fixed number for the id, then compares the
 * returned message, the file's name and its text. Cases that write do so in a temporary folder of
 * their own, so the single file found there is the report just made. The last case goes through
 * the installed hook instead: a task and a thread each let an exception escape, and the reports
 * are read back in a child process.
 */
#include "app/crash_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "runtime/runtime.hpp"
#include "runtime/thread.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono;
using app::PanicInfo;

// Builds a time from whole seconds since 1970 and a rest in nanoseconds, so a case can set the
// fraction by itself.
common::UtcTime at(std::int64_t seconds, std::int64_t nanos) {
  return common::UtcTime(std::chrono::seconds(seconds)) + nanoseconds(nanos);
}

TEST(CrashReport, FileBytesWithAFixedClock) {
  testing_support::TempDir dir;
  const PanicInfo info{"main.rs", 64, 10, std::string("boom")};
  const auto message = app::write_crash_report(dir.path(), info, at(1'700'000'000, 500'000'000),
                                               at(1'700'000'000, 500'000'000), 0xABCDEF);
  EXPECT_EQ(message, "panicked at main.rs:64:10:\nboom");
  // The id is two halves of 16 hex digits. The time, 1700000000500000000 nanoseconds, is
  // 17979cfe53f76500, and 0xABCDEF is padded to 0000000000abcdef.
  EXPECT_EQ(app::crash_report_id(at(1'700'000'000, 500'000'000), 0xABCDEF),
            "17979cfe53f765000000000000abcdef");
  const std::string name = "17979cfe53f765000000000000abcdef.json";
  EXPECT_EQ(dir.read(name),
            "{\n"
            "  \"id\": \"17979cfe53f765000000000000abcdef\",\n"
            "  \"timestamp\": \"2023-11-14T22:13:20.500+00:00\",\n"
            "  \"summary\": \"panicked at main.rs:64:10:\",\n"
            "  \"message\": \"panicked at main.rs:64:10:\\nboom\"\n"
            "}\n");
}

TEST(CrashReport, NoFolderWritesNoFile) {
  testing_support::TempDir dir;
  const auto before = std::filesystem::current_path();
  // An empty folder joined with a file name would be a path relative to the working directory, so
  // the test moves there to catch such a file.
  std::filesystem::current_path(dir.path());
  const PanicInfo info{"main.rs", 1, 1, std::string("boom")};
  const auto message = app::write_crash_report({}, info, at(1, 0), at(1, 0), 1);
  // Put back before the checks, because the working directory belongs to the whole process and the
  // temporary folder goes away with this test.
  std::filesystem::current_path(before);
  EXPECT_EQ(message, "panicked at main.rs:1:1:\nboom");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CrashReport, TimestampFractions) {
  struct Case {
    std::int64_t nanos;
    const char* text;
  } cases[] = {{0, "2023-11-14T22:13:20+00:00"},
               {500'000'000, "2023-11-14T22:13:20.500+00:00"},
               {123'000, "2023-11-14T22:13:20.000123+00:00"},
               {100, "2023-11-14T22:13:20.000000100+00:00"}};
  for (const auto& c : cases) {
    // A new folder for each round keeps the first directory entry the only one.
    testing_support::TempDir dir;
    app::write_crash_report(dir.path(), {"a.cpp", 1, 1, std::nullopt}, at(1'700'000'000, c.nanos),
                            at(1'700'000'000, c.nanos), 1);
    const auto file = *std::filesystem::directory_iterator(dir.path());
    auto doc = nlohmann::json::parse(dir.read(file.path().filename().string()));
    EXPECT_EQ(doc["timestamp"], c.text);
    // Without a panic text the message ends after the column, with no colon and no second line.
    EXPECT_EQ(doc["summary"], "panicked at a.cpp:1:1");
  }
}

TEST(CrashReport, HostileTextStaysValidJsonInMemberOrder) {
  testing_support::TempDir dir;
  // The byte \xff is not valid UTF-8, and the parser below would throw if it were written as it
  // is. The last two bytes before the slash are a valid character and have to survive.
  const std::string text =
      "quote \" backslash \\ tab \t bell \x07 cr \r nul-free \xff end \xc3\xa9 /";
  app::write_crash_report(dir.path(), {"x.cpp", 2, 3, text}, at(10, 0), at(10, 0), 7);
  const auto file = *std::filesystem::directory_iterator(dir.path());
  const std::string raw = dir.read(file.path().filename().string());
  EXPECT_NE(raw.find("\\u0007"), std::string::npos);
  EXPECT_NE(raw.find("\xc3\xa9 /"), std::string::npos);  // non-ASCII and "/" unchanged
  // The ordered type keeps the members as the file has them; the plain one would sort them and
  // hide a wrong order.
  auto doc = nlohmann::ordered_json::parse(raw);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "timestamp", "summary", "message"}));
  // The first line takes 22 characters and its line break one, so 25 reach two characters into the
  // text.
  EXPECT_EQ(doc["message"].get<std::string>().substr(0, 25), "panicked at x.cpp:2:3:\nqu");
}

TEST(CrashReport, SummaryAndIdEdges) {
  EXPECT_EQ(app::panic_summary(""), "Unexpected panic");
  EXPECT_EQ(app::panic_summary("first\r\nsecond"), "first");
  // A time before 1970 gives zeros for the first half, not a wrapped negative number.
  EXPECT_EQ(app::crash_report_id(common::UtcTime(-seconds(5)), 0x10),
            "00000000000000000000000000000010");
}

// The writer does not create the folder, and the caller still gets the message although no report
// was stored.
TEST(CrashReport, MissingFolderLosesTheReportSilently) {
  testing_support::TempDir dir;
  const auto message = app::write_crash_report(dir.path() / "gone", {"y.cpp", 1, 2, std::nullopt},
                                               at(1, 0), at(1, 0), 1);
  EXPECT_EQ(message, "panicked at y.cpp:1:2");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));
}

// The installed hook is the process's: the case runs in a child process of its own.
TEST(CrashReportDeathTest, AnExceptionEscapingATaskOrAThreadWritesAReportAndEndsOnlyIt) {
  // In this style the child starts the program anew and runs this test from its top, so it has a
  // temporary folder different from the parent's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::TempDir dir;
  // The child (this test run again from its start) ends without destructors: its own folder goes
  // first.
  const auto end = [&dir](int code) {
    dir.remove();
    std::_Exit(code);
  };
  auto child = [&dir, &end] {
    // Installed before the runtime starts, so that the hook is in place when the task throws.
    app::install_panic_hook(dir.path());
    auto rt = runtime::Runtime::create(2).value();
    auto task = rt->spawn([]() -> runtime::Task<void> {
      // The co_return below is never reached but makes the lambda a coroutine; without it the
      // exception would leave the call itself, outside a task.
      throw std::runtime_error("store broke");
      co_return;
    }());
    // The waiter gets an error of its own kind and the process lives on. Exit code 2 tells a
    // failure here from wrong reports, which give 1.
    if (task.wait().error().kind != runtime::ErrorKind::Panicked) end(2);
    auto thread = runtime::spawn_thread("tsw-window-tracker",
                                        [] { throw std::runtime_error("window gone"); });
    // Joined before the folder is listed, so the thread's report is there to be counted.
    thread->join();
    std::vector<std::string> messages;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::ifstream in(e.path());
      const auto doc = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
      messages.push_back(doc.at("message").get<std::string>());
    }
    // Only the end of a message is compared: the source position before it may move, and the
    // directory gives the files in no set order.
    auto has = [&](std::string_view tail) {
      return std::any_of(messages.begin(), messages.end(),
                         [&](const std::string& m) { return m.ends_with(tail); });
    };
    const bool both = messages.size() == 2 && has("\nan exception escaped a task: store broke") &&
                      has("\nan exception escaped the thread tsw-window-tracker: window gone");
    end(both ? 0 : 1);
  };
  // The pattern is searched in what the child wrote to standard error, so the hook has to print
  // there as well as write its files.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "PANIC: ");
}

}  // namespace
