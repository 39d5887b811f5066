/*
 * Tests four helpers that do not depend on each other: the check of file paths given by the user,
 * the choice of a layout at startup, the making of a display name from an action id, and the
 * removal of a crash file. The first three run through tables of cases. The two that concern files
 * each work in a temporary folder of their own and also check what is left on disk.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/bridge_tasks/mapper_refresh.hpp"
#include "engine/commands/diagnostics/crash_reports.hpp"
#include "engine/commands/user_paths.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono;
using engine::bridge_tasks::LayoutCandidate;

// Only the last byte differs between ids, and it is the byte that the usable check of the layout
// test reads.
common::Uuid id(std::uint8_t n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = n;
  return common::Uuid(b);
}

// Counts from midnight on 1 May 2024, so at(10, 2) is two nanoseconds past ten o'clock.
common::UtcTime at(int hour, int nanos = 0) {
  return common::UtcTime(sys_days(2024y / 5 / 1).time_since_epoch() + hours(hour) +
                         nanoseconds(nanos));
}

// A NUL would end the name that the system opens early: "logs.json\0x" would write "logs.json".
TEST(UserFilePath, RefusesARelativePathAndANul) {
  testing_support::TempDir dir;
  // This is what would remain of the third case if it were cut at its NUL. The last check of the
  // test shows that judging a path creates no such file.
  const std::string cut = (dir / "logs.json").string();
  const struct {
    std::string text;
    const char* refusal;
  } cases[] = {
      {cut, nullptr},
      {"logs.json", "file path must be absolute"},
      {cut + std::string(1, '\0') + "x", "file path must not contain a NUL character"},
      {std::string(1, '\0') + cut, "file path must not contain a NUL character"},
  };
  for (const auto& c : cases) {
    // The check for reading and the check for writing must give the same verdict and the same
    // reason.
    for (const auto& path :
         {engine::commands::user_file_path(c.text), engine::commands::user_write_path(c.text)}) {
      if (!c.refusal) {
        EXPECT_TRUE(path) << c.text;
        continue;
      }
      ASSERT_FALSE(path) << c.text;
      EXPECT_EQ(path.error().reason, c.refusal);
      EXPECT_EQ(path.error().code, std::make_error_code(std::errc::invalid_argument));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(cut));
}

TEST(PickStartupLayout, Cases) {
  const std::set<std::uint8_t> with_bindings = {1, 2, 3, 4};
  auto usable = [&](const common::Uuid& u) { return with_bindings.count(u.bytes()[15]) > 0; };
  // Two usable layouts both dated at(10) give id 2, the later entry. Id 9 loses to id 3 although
  // it is 22 hours newer, because it is not in with_bindings.
  struct Case {
    const char* name;
    std::vector<LayoutCandidate> entries;
    std::optional<common::Uuid> expected;
  } cases[] = {
      {"latest modified wins", {{id(1), at(11)}, {id(2), at(10)}}, id(1)},
      {"order does not matter", {{id(2), at(10)}, {id(1), at(11)}}, id(1)},
      {"tie: later in the index", {{id(1), at(10)}, {id(2), at(10)}}, id(2)},
      {"fraction decides", {{id(1), at(10, 2)}, {id(2), at(10, 1)}}, id(1)},
      {"unusable profiles never win", {{id(9), at(23)}, {id(3), at(1)}}, id(3)},
      {"only unusable", {{id(8), at(2)}, {id(9), at(3)}}, std::nullopt},
      {"empty library", {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine::bridge_tasks::pick_startup_layout(c.entries, usable), c.expected) << c.name;
}

TEST(HumanizeActionId, Cases) {
  // Only the first character of a word changes: "camelCase_word" keeps its inner capital. A sharp
  // s grows into two letters, so the output can hold more characters than the input.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"emergency_brake", "Emergency Brake"},
      {"horn_low", "Horn Low"},
      {"", ""},
      {"___", ""},
      {"_lead__double_trail_", "Lead Double Trail"},
      {"camelCase_word", "CamelCase Word"},
      {"a\u00a0b", "A B"},       // no-break space is Unicode white space
      {"\u00dfen_x", "SSen X"},  // full upper-case mapping of the first character
      {"\u00e9t\u00e9", "\u00c9t\u00e9"},
      {"tab\tand\nnewline", "Tab And Newline"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine::bridge_tasks::humanize_action_id(c.in), c.out) << c.in;
}

TEST(DiscardCrashFile, RemovesOnlyFilesInsideTheFolder) {
  testing_support::TempDir dir;
  auto crashes = dir / "crashes";
  dir.write("crashes/abc.json", "{}");
  dir.write("outside.json", "{}");
  dir.write("crashes/sub/x.json", "{}");
  using engine::commands::diagnostics::discard_crash_file;

  EXPECT_TRUE(discard_crash_file(crashes, "abc"));
  EXPECT_FALSE(std::filesystem::exists(crashes / "abc.json"));
  EXPECT_TRUE(discard_crash_file(crashes, "abc")) << "already gone is success";
  EXPECT_TRUE(discard_crash_file(dir / "no-such-folder", "abc"));

  // With ".json" added, the first name would reach outside.json and the second crashes/sub/x.json.
  // The backslash and the drive colon are refused on any platform that runs this test.
  for (const char* bad : {"../outside", "sub/x", "sub\\x", "C:outside"}) {
    auto r = discard_crash_file(crashes, bad);
    EXPECT_FALSE(r) << bad;
  }
  // A refusal must also leave the files alone.
  EXPECT_TRUE(std::filesystem::exists(dir / "outside.json"));
  EXPECT_TRUE(std::filesystem::exists(crashes / "sub/x.json"));
}

}  // namespace
