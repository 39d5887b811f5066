/*
 * Checks that a session's calibration entries replace the store's records device by device, in
 * memory only. Each test saves file records into a temporary directory, applies a session's
 * entries and reads the store back; the last one also reloads the directory to see what the files
 * hold. The axis maximum serves as the marker that tells a file record from a session one.
 */
#include "engine/session_runtime/calibrations.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace {

using calibration::DeviceCalibration;
using engine::session_runtime::apply_session_device_calibrations;

const std::string kDesk = "raildriver:05f3:00d2";
const std::string kStick = "sdl:030000005e0400008e02000014010000";

DeviceCalibration file_record(const std::string& guid, float max) {
  DeviceCalibration r;
  r.guid = guid;
  r.display_name = "from file";
  r.axes["0"] = calibration::AxisCalibration{0.0f, max, max / 2, false, 0.01f, true, false};
  return r;
}

// The axis index is a number here but becomes a text key in the store, so 12 is found under "12".
game_sessions::DeviceCalibrationEntry entry(const std::string& guid, std::uint16_t index,
                                            float max) {
  game_sessions::DeviceCalibrationEntry e;
  e.device_guid = guid;
  e.axes.push_back({index, 0.0f, max, 0.0f, 0.02f, 0.3f, true, false, true});
  return e;
}

// A known device comes back with its file axes still in it, so the code that applies a session has
// to replace those axes, not add to them. An unknown guid gets a bare record with a fallback name.
DeviceCalibration stamped(const calibration::CalibrationStore& store, const std::string& guid) {
  if (auto known = store.get(guid)) return *known;
  DeviceCalibration r;
  r.guid = guid;
  r.display_name = "Unknown device";
  return r;
}

// The store starts as the engine loads it from the files: desk and stick calibrated.
TEST(SessionCalibrations, FileCalibrationsStayUnlessTheSessionOverridesTheDevice) {
  struct Row {
    const char* name;
    std::vector<game_sessions::DeviceCalibrationEntry> entries;
    // guid -> the max of its axis "0" ("12" for the session axis below), 0 when absent
    float desk_max;
    float stick_max;
    // Counts devices in the store, not session entries: two entries for the desk still leave 2,
    // while one for a new guid gives 3.
    std::size_t count;
  };
  const Row rows[] = {
      {"no entries keeps the files", {}, 100.0f, 200.0f, 2},
      {"desk overridden, stick kept", {entry(kDesk, 0, 7.0f)}, 7.0f, 200.0f, 2},
      {"later entry for a device wins",
       {entry(kDesk, 0, 7.0f), entry(kDesk, 0, 9.0f)},
       9.0f,
       200.0f,
       2},
      {"unknown device added", {entry("sdl:new", 0, 3.0f)}, 100.0f, 200.0f, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new directory and store for each row keep one row's overrides out of the next.
    testing_support::TempDir dir;
    auto store = calibration::load_calibrations(dir.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(calibration::save_calibration(*store, file_record(kDesk, 100.0f)));
    ASSERT_TRUE(calibration::save_calibration(*store, file_record(kStick, 200.0f)));

    game_sessions::GameSession session;
    session.device_calibration = row.entries;
    // Twice: a second start still finds the file calibrations.
    for (int start = 0; start < 2; ++start) {
      // The lookup reads the very store being changed, so on the second pass it finds records the
      // first pass already overrode; the results must stay the same.
      engine::session_runtime::apply_session_device_calibrations(
          *store, session, [&](const std::string& g) { return stamped(*store, g); });
      EXPECT_EQ(store->list().size(), row.count);
      EXPECT_EQ(store->get(kDesk)->axes.at("0").max, row.desk_max);
      EXPECT_EQ(store->get(kStick)->axes.at("0").max, row.stick_max);
    }
  }
}

TEST(SessionCalibrations, SessionRecordTakesExactlyTheSessionsAxes) {
  testing_support::TempDir dir;
  auto store = calibration::load_calibrations(dir.path());
  ASSERT_TRUE(calibration::save_calibration(*store, file_record(kDesk, 100.0f)));
  game_sessions::GameSession session;
  // Index 12 differs from the file's axis "0" on purpose: merging the two records would leave two
  // axes instead of one.
  session.device_calibration = {entry(kDesk, 12, 5.0f), entry("sdl:gone", 1, 2.0f)};
  engine::session_runtime::apply_session_device_calibrations(
      *store, session, [&](const std::string& g) { return stamped(*store, g); });
  auto desk = store->get(kDesk);
  ASSERT_TRUE(desk);
  ASSERT_EQ(desk->axes.size(), 1u);  // the file's axis "0" is dropped
  const auto& axis = desk->axes.at("12");
  EXPECT_EQ(axis.max, 5.0f);
  EXPECT_EQ(axis.noise_floor, 0.02f);
  EXPECT_TRUE(axis.sprung);
  EXPECT_TRUE(axis.user_reviewed);
  // The name comes from the lookup's fallback, as no file record exists for this guid.
  EXPECT_EQ(store->get("sdl:gone")->display_name, "Unknown device");
  // Nothing was written: the files still hold the desk's own calibration.
  auto reloaded = calibration::load_calibrations(dir.path());
  // Reading the directory again gives 100, not the session's 5, so the override stayed in memory.
  EXPECT_EQ(reloaded->get(kDesk)->axes.at("0").max, 100.0f);
  EXPECT_FALSE(reloaded->get("sdl:gone"));
}

}  // namespace
