// The device commands on a started engine, with the live device tables written as the input
// tick loop writes them: the monitor's picture, the calibrations captured, reset and inverted,
// their files and their announcements.
#include "engine/commands/devices/devices.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calibration/calibration.hpp"
#include "common/timestamp.hpp"
#include "engine/core/events.hpp"
#include "engine/tests/command_engine.hpp"

namespace engine::commands::devices {
namespace {

using ojson = nlohmann::ordered_json;
using Step = CalibrationStep;

class DeviceCommands : public engine_test::CommandEngineTest {
 protected:
  DeviceCommandParts parts() const { return engine(); }

  // The name goes through file_stem, as the store's own files do, so the tests look at the file
  // that a save really writes.
  std::filesystem::path calibration_file(const std::string& guid) const {
    return parts().calibrations->folder() / (calibration::file_stem(guid) + ".json");
  }
  // Expects success: ok() unwraps the answer into JSON, so failing captures are tested through
  // error_of instead.
  ojson capture(const std::string& guid, std::uint16_t axis, Step step) const {
    return ok(capture_device_axis_calibration(engine(), guid, axis, step));
  }
};

// With no service the loop over input_services adds no row, and the answer is an empty array, not
// null.
TEST_F(DeviceCommands, NoInputServiceListsNoDevice) {
  EXPECT_EQ(ok(list_devices(engine())), ojson::array());
}

TEST_F(DeviceCommands, CapturesResetsAndInvertsAnAxis) {
  const std::string guid = "sdl:capture";
  // No value has been set for axis 7, so the command fails before it reaches the edit helper; that
  // is why no file may exist afterwards.
  EXPECT_EQ(error_of(capture_device_axis_calibration(engine(), guid, 7, Step::CaptureMin)),
            "No live axis value available for axis 7.");
  EXPECT_FALSE(std::filesystem::exists(calibration_file(guid))) << "nothing is written";

  // Listening starts before the first successful capture, so the counts further down cover all the
  // captures that succeed in this test.
  auto log = bus();
  set_axis(guid, 1, -0.9f);
  auto first = capture(guid, 1, Step::CaptureMin);
  EXPECT_EQ(first["schema_version"], 1);
  EXPECT_EQ(first["guid"], guid);
  EXPECT_EQ(first["display_name"], "Unknown device") << "not connected";
  ASSERT_EQ(first["axes"].size(), 1u);
  // Only the minimum comes from the live value. The other numbers are the defaults of a new axis,
  // while user_reviewed is true because a capture sets it.
  const auto& axis = first["axes"]["1"];
  EXPECT_FLOAT_EQ(axis.at("min").get<float>(), -0.9f);
  EXPECT_FLOAT_EQ(axis.at("max").get<float>(), 1.0f);
  EXPECT_FLOAT_EQ(axis.at("center").get<float>(), 0.0f);
  EXPECT_FLOAT_EQ(axis.at("noise_floor").get<float>(), 0.005f);
  EXPECT_EQ(axis.at("sprung"), false) << "a new axis is not sprung";
  EXPECT_EQ(axis.at("user_reviewed"), true);
  EXPECT_EQ(axis.at("inverted"), false);
  EXPECT_TRUE(std::filesystem::exists(calibration_file(guid)));
  auto updates = log.published<core::events::CalibrationStepUpdate>();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].session, guid);
  EXPECT_EQ(updates[0].step, "capture_min");
  EXPECT_EQ(updates[0].axis, 1);

  // The centre decides sprung: within 0.05 of zero.
  struct Centre {
    float raw;
    bool sprung;
  };
  // 0.05 tests the inclusive limit, and -0.2 after 0.03 shows that a centre away from zero clears
  // the flag set just before.
  for (auto c : {Centre{0.03f, true}, Centre{-0.2f, false}, Centre{0.05f, true}}) {
    set_axis(guid, 1, c.raw);
    auto got = capture(guid, 1, Step::CaptureCenter);
    EXPECT_FLOAT_EQ(got["axes"]["1"]["center"].get<float>(), c.raw);
    EXPECT_EQ(got["axes"]["1"]["sprung"], c.sprung) << c.raw;
    EXPECT_FLOAT_EQ(got["axes"]["1"]["min"].get<float>(), -0.9f) << "the min stays";
  }
  // Exact equality holds because the raw float is stored without arithmetic; 0.05 is the last
  // centre the loop captured.
  EXPECT_EQ(parts().calibrations->get(guid)->axes.at("1").center, 0.05f)
      << "the pipeline's copy follows";

  // Inverting an axis without an entry makes one with the defaults, not reviewed.
  auto inverted = ok(set_device_axis_inverted(engine(), guid, 4, true));
  EXPECT_EQ(inverted["axes"]["4"]["inverted"], true);
  // Inverting does not count as a review, so axis 4 stays unreviewed while axis 1 keeps the mark
  // from its captures.
  EXPECT_EQ(inverted["axes"]["4"]["user_reviewed"], false);
  EXPECT_EQ(inverted["axes"]["1"]["user_reviewed"], true);

  auto reset = ok(reset_device_axis_calibration(engine(), guid, 1));
  EXPECT_FALSE(reset["axes"].contains("1"));
  EXPECT_TRUE(reset["axes"].contains("4"));
  // One minimum and three centres make 4; the inversion and the reset in between add none.
  EXPECT_EQ(log.published<core::events::CalibrationStepUpdate>().size(), 4u)
      << "only captures announce";

  // Resetting an axis without an entry still stamps and saves a device never seen.
  auto fresh = ok(reset_device_axis_calibration(engine(), "sdl:never", 0));
  EXPECT_EQ(fresh["axes"], ojson::object());
  EXPECT_TRUE(std::filesystem::exists(calibration_file("sdl:never")));
}

TEST_F(DeviceCommands, OnlyACapturedCentreMakesAnAxisSprung) {
  // A throttle calibrated by its ends alone stays where it is left.
  const std::string guid = "sdl:throttle";
  // Both ends are captured at the full range and no centre is, so sprung keeps the default of a
  // new axis, false.
  set_axis(guid, 0, -1.0f);
  capture(guid, 0, Step::CaptureMin);
  set_axis(guid, 0, 1.0f);
  auto ends = capture(guid, 0, Step::CaptureMax);
  EXPECT_EQ(ends["axes"]["0"]["sprung"], false);
  EXPECT_FALSE(parts().calibrations->get(guid)->axes.at("0").sprung) << "the pipeline's copy";
  // Inverting creates its entry from the same defaults as a capture, so axis 2 is not sprung
  // either.
  EXPECT_EQ(ok(set_device_axis_inverted(engine(), guid, 2, true))["axes"]["2"]["sprung"], false);

  // Once a centre near zero is captured the axis is sprung, and the ends keep it so.
  set_axis(guid, 0, 0.01f);
  // 0.01 lies within 0.05 of zero. The capture of 0.9 that follows changes the maximum and must
  // leave the flag as it is.
  EXPECT_EQ(capture(guid, 0, Step::CaptureCenter)["axes"]["0"]["sprung"], true);
  set_axis(guid, 0, 0.9f);
  EXPECT_EQ(capture(guid, 0, Step::CaptureMax)["axes"]["0"]["sprung"], true);
}

TEST_F(DeviceCommands, AFailedSaveChangesNothingAndAnnouncesNothing) {
  const std::string guid = "sdl:blocked";
  set_axis(guid, 0, 0.4f);
  // A folder where the file goes: the rename over it fails.
  std::filesystem::create_directories(calibration_file(guid) / "x");
  auto log = bus();
  const auto text = error_of(capture_device_axis_calibration(engine(), guid, 0, Step::CaptureMax));
  EXPECT_TRUE(text.starts_with("IO error reading calibration file ")) << text;
  // The device had no record before, so finding one here would mean that the store had taken the
  // change although its file could not be written.
  EXPECT_FALSE(parts().calibrations->get(guid));
  EXPECT_TRUE(log.published<core::events::CalibrationStepUpdate>().empty());
}

TEST_F(DeviceCommands, MonitorSnapshotAndStreamingCount) {
  const std::string dev = "sdl:monitor";
  set_axis(dev, 3, 0.4f);
  // A press and its release: the button reads as not pressed, and press_count 1 is the trace that
  // remains of the press.
  set_button(dev, 1, true);
  set_button(dev, 1, false);
  const auto snapshot = ok(get_device_monitor_snapshot(engine()));
  std::vector<std::string> keys;
  for (const auto& [k, v] : snapshot.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"axes", "buttons", "hats"}));
  // The loop skips other devices' rows. Without this flag the checks inside would pass even if the
  // device were missing from the snapshot.
  bool axis_seen = false;
  for (const auto& a : snapshot.at("axes")) {
    if (a.at("device") != dev) continue;
    axis_seen = true;
    EXPECT_FLOAT_EQ(a.at("raw").get<float>(), 0.4f);
    EXPECT_EQ(a.at("calibrated"), a.at("raw")) << "no calibration: the raw value";
    EXPECT_EQ(a.at("post_mode"), a.at("raw"));
    EXPECT_TRUE(a.at("in_game").is_null());
  }
  EXPECT_TRUE(axis_seen);
  bool button_seen = false;
  for (const auto& b : snapshot.at("buttons")) {
    if (b.at("device") != dev) continue;
    button_seen = true;
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(b.dump(), R"({"device":"sdl:monitor","index":1,"pressed":false,"press_count":1})");
  }
  EXPECT_TRUE(button_seen);

  auto& count = *parts().device_monitor_streaming;
  // The count is compared with its starting value: two views added and one removed give base + 1.
  // From a base of 0, the three removals below take it from 1 to 0 and then find nothing left to
  // remove.
  const auto base = count.load();
  EXPECT_TRUE(ok(set_device_monitor_streaming(engine(), true)).is_null());
  EXPECT_TRUE(ok(set_device_monitor_streaming(engine(), true)).is_null());
  EXPECT_TRUE(ok(set_device_monitor_streaming(engine(), false)).is_null());
  EXPECT_EQ(count.load(), base + 1);
  for (int i = 0; i < 3; ++i) ok(set_device_monitor_streaming(engine(), false));
  EXPECT_EQ(count.load(), 0u) << "never below 0";
}

TEST_F(DeviceCommands, CalibrationsListByNameInByteOrder) {
  // Two of the guids differ only in case, so the store has to keep "sdl:list-zeta" and
  // "sdl:list-Zeta" as separate records for three rows to appear.
  for (const char* name : {"zeta", "Zeta", "Alpha"}) {
    set_axis(std::string("sdl:list-") + name, 0, 0.5f);
    capture(std::string("sdl:list-") + name, 0, Step::CaptureMax);
  }
  // Never connected: every one is "Unknown device"; give them names through their records.
  for (const char* name : {"zeta", "Zeta", "Alpha"}) {
    // This is a copy of the stored record, so the new name reaches the list only through the save
    // below.
    auto record = parts().calibrations->get(std::string("sdl:list-") + name).value();
    record.display_name = name;
    ASSERT_TRUE(calibration::save_calibration(*parts().calibrations, record)) << name;
  }
  std::vector<std::string> order;
  for (const auto& row : ok(list_calibrations(engine()))) {
    const std::string guid = row.at("guid");
    // Rows of other devices are passed over, so the expected order does not depend on what else
    // the store holds.
    if (!guid.starts_with("sdl:list-")) continue;
    order.push_back(row.at("display_name"));
    EXPECT_EQ(row.at("axis_count"), 1);
    // ordered_json keeps keys as they were written, so this pins the order in which a row's fields
    // are sent.
    std::vector<std::string> keys;
    for (const auto& [k, v] : row.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"guid", "display_name", "vendor_id", "product_id",
                                              "axis_count", "calibrated_at"}));
  }
  // Capitals have lower byte values than small letters: "Z" is 0x5A and "z" is 0x7A, so "Zeta"
  // comes before "zeta".
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "Zeta", "zeta"}));
  EXPECT_EQ(ok(get_device_calibration(engine(), "sdl:list-Alpha"))["display_name"], "Alpha");
  EXPECT_TRUE(ok(get_device_calibration(engine(), "sdl:list-alpha")).is_null())
      << "the guid compares case-sensitively";
}

TEST_F(DeviceCommands, ACalibrationWhoseNameIsNotUtf8IsListedWithTheOthers) {
  set_axis("sdl:list-latin1", 0, 0.5f);
  capture("sdl:list-latin1", 0, Step::CaptureMax);
  auto record = parts().calibrations->get("sdl:list-latin1").value();
  // In UTF-8 the byte 0xE9 opens a three-byte sequence. Here the string ends right after it, so
  // the name is invalid.
  record.display_name = "Pupitre \xe9";
  ASSERT_TRUE(calibration::save_calibration(*parts().calibrations, record));
  bool seen = false;
  for (const auto& row : ok(list_calibrations(engine()))) {
    if (row.at("guid") != "sdl:list-latin1") continue;
    seen = true;
    // The bad byte comes back as U+FFFD, whose UTF-8 form is EF BF BD; the valid text before it is
    // unchanged.
    EXPECT_EQ(row.at("display_name"), "Pupitre \xef\xbf\xbd");
    // Renaming and saving the record leaves its calibration time alone, so the listed time is
    // still the one read before the save.
    EXPECT_EQ(row.at("calibrated_at"), common::format_rfc3339(record.calibrated_at));
  }
  // Proves that the row was listed at all, since the loop's checks run only when its guid is
  // found.
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace engine::commands::devices
