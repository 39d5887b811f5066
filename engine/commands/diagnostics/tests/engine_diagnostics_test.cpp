// The diagnostics commands on a started engine: the crash reports in the engine's folder, and the
// keys of the keyboard action rows and of the keyboard output health.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/commands/diagnostics/crash_reports.hpp"
#include "engine/commands/diagnostics/diagnostics.hpp"
#include "engine/commands/diagnostics/keyboard.hpp"
#include "engine/tests/command_engine.hpp"

namespace engine::commands::diagnostics {
namespace {

using ojson = nlohmann::ordered_json;

class DiagnosticsOnTheEngine : public engine_test::CommandEngineTest {
 protected:
  // Relies on ordered_json keeping insertion order, so comparing the result with a vector checks
  // the order of the keys as well as their names; plain nlohmann::json would sort them.
  static std::vector<std::string> keys_of(const ojson& row) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : row.items()) keys.push_back(k);
    return keys;
  }
};

TEST_F(DiagnosticsOnTheEngine, CrashReportsListAndDiscard) {
  const PartsOf<EngineBasics> basics = engine();
  const auto folder = basics.crash_reports_dir;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "older.json")
      << R"({"id": "older", "timestamp": "2026-01-01T00:00:00+00:00", "summary": "s1", "message": "m"})";
  // The file name differs from the id it holds, so discarding "newer" has to go through the
  // listing, while "older" is found directly by its file name.
  std::ofstream(folder / "moved.json")
      << R"({"id": "newer", "timestamp": "2026-01-02T00:00:00+00:00", "summary": "s2", "message": "m"})";
  // Comparing the dumped text fixes the key order, the newest-first order of the rows and the
  // absence of "message", which the files hold but the listing drops.
  EXPECT_EQ(
      ok(list_pending_crash_reports(engine())).dump(),
      R"([{"id":"newer","timestamp":"2026-01-02T00:00:00+00:00","summary":"s2"},{"id":"older","timestamp":"2026-01-01T00:00:00+00:00","summary":"s1"}])");
  EXPECT_TRUE(ok(discard_crash_report(engine(), "newer")).is_null());
  EXPECT_TRUE(ok(discard_crash_report(engine(), "older")).is_null());
  // The slash rules the id out as a file name and no listed report holds it, so the refusal comes
  // before any file is looked at for removal.
  EXPECT_EQ(error_of(discard_crash_report(engine(), "../older")), kNotAPlainReportId);
  EXPECT_EQ(ok(list_pending_crash_reports(engine())), ojson::array());

  std::filesystem::remove_all(folder);
  EXPECT_EQ(ok(list_pending_crash_reports(engine())), ojson::array()) << "no folder, no failure";
  EXPECT_FALSE(std::filesystem::exists(folder)) << "listing creates nothing";
}

// A hand-made or renamed report may hold an id that no file name could: it is listed, so it can
// be dismissed.
TEST_F(DiagnosticsOnTheEngine, AListedReportWhoseIdNoFileNameHoldsIsDiscarded) {
  const auto folder = PartsOf<EngineBasics>(engine()).crash_reports_dir;
  std::filesystem::create_directories(folder);
  // With ".json" added this exceeds the 255-byte name limit usual on Linux file systems. It has no
  // separator, though, so it passes the plain name check and fails only when the system is given
  // the path.
  const std::string id(5000, 'r');
  std::ofstream(folder / "hand-made.json")
      << R"({"id": ")" + id + R"(", "timestamp": "2026-01-01T00:00:00+00:00", "summary": "s"})";
  const auto listed = ok(list_pending_crash_reports(engine()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.at(0).at("id"), id);
  // The lookup by file name can't read such a path, so the report is found by the id inside
  // hand-made.json.
  EXPECT_TRUE(ok(discard_crash_report(engine(), id)).is_null());
  EXPECT_EQ(ok(list_pending_crash_reports(engine())), ojson::array());
  EXPECT_FALSE(std::filesystem::exists(folder / "hand-made.json"));
  // Now the listing has no match and the discard falls back to "<id>.json", which is too long for
  // the file system. A short id in the same state would succeed as a report already gone.
  EXPECT_EQ(error_of(discard_crash_report(engine(), id)), kNotAPlainReportId)
      << "once gone, the id names no report file";
}

TEST_F(DiagnosticsOnTheEngine, KeyboardActionRowsHaveTheirKeysInOrder) {
  const auto actions = ok(get_keyboard_action_list(engine()));
  // Stops the test before at(0), which would throw on an empty array.
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(keys_of(actions.at(0)), (std::vector<std::string>{"id", "display_name", "group", "kind",
                                                              "primary_key", "modifier_keys"}));
}

// A null answer has no keys and would fail the comparison, so this also shows that the engine has
// a sender with an injector before a session starts.
TEST_F(DiagnosticsOnTheEngine, KeyboardHealthHasItsKeysInOrderWithoutASession) {
  EXPECT_EQ(keys_of(ok(get_keyboard_output_health(engine()))),
            (std::vector<std::string>{"backend_id", "platform", "status", "usable",
                                      "target_window_detected", "current_window_handle",
                                      "capabilities", "message"}));
}

}  // namespace
}  // namespace engine::commands::diagnostics
