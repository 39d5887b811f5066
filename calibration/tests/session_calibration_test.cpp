/*
 * Checks the calibration entries that a session supplies and the steps that capture an axis
 * position. Entries are read from a JSON value by DeviceCalibrationEntry::deserialize and written
 * by serialize or to_value. session_records turns them into full device records with the help of a
 * stamping callback, and replace_all then makes those records the store's set. The store test
 * follows that path from saved files through a running session to its end, where the files must
 * still load unchanged. The last tests read a CalibrationStep from its name or JSON form and apply
 * it with capture_axis.
 */
#include "calibration/session_calibration.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"

namespace {

using namespace calibration;
using nlohmann::json;

// Gives a complete axis object except for user_reviewed, so that cases built on it also show that
// this member may be absent.
json axis_json(int index, float min = -1.0f) {
  return {{"index", index},      {"min", min},       {"max", 1.0},     {"center", 0.0},
          {"noise_floor", 0.02}, {"deadzone", 0.04}, {"sprung", true}, {"inverted", false}};
}

TEST(SessionEntries, ReaderRules) {
  struct Case {
    const char* name;
    json value;
    const char* error;  // nullptr: reads
  };
  // Both helpers take the axis by value and return the altered copy, so each case differs from a
  // valid axis in exactly one member.
  auto without = [](json axis, const char* key) {
    axis.erase(key);
    return axis;
  };
  auto with = [](json axis, const char* key, json v) {
    axis[key] = std::move(v);
    return axis;
  };
  // json::array is written out where a list is meant, because nlohmann::json turns a brace list
  // made up of string-first pairs into an object. An axis array runs index, min, max, center,
  // noise_floor, deadzone, sprung, inverted, user_reviewed. Eight elements read because the last
  // may be left out; seven and ten are both refused, each with its own length in the message.
  const Case cases[] = {
      {"object entry", json::array({{{"device_guid", "g"}, {"axes", {axis_json(0)}}}}), nullptr},
      {"axes may be missing", json::array({{{"device_guid", "g"}}}), nullptr},
      {"user_reviewed may be missing",
       json::array({{{"device_guid", "g"}, {"axes", {axis_json(0)}}}}), nullptr},
      {"unknown members are ignored", json::array({{{"device_guid", "g"}, {"note", 1}}}), nullptr},
      {"entry as an array",
       json::array({json::array({"g", json::array({axis_json(1)})}), json::array({"h"})}), nullptr},
      {"axis as an array of 8",
       json::array(
           {{{"device_guid", "g"}, {"axes", {json::array({3, -1, 1, 0, 0, 0, true, false})}}}}),
       nullptr},
      {"device_guid is required", json::array({{{"axes", json::array()}}}),
       "missing field `device_guid`"},
      {"deadzone is required",
       json::array({{{"device_guid", "g"}, {"axes", {without(axis_json(0), "deadzone")}}}}),
       "missing field `deadzone`"},
      {"index above u16",
       json::array({{{"device_guid", "g"}, {"axes", {with(axis_json(0), "index", 70000)}}}}),
       "invalid value: integer `70000`, expected u16"},
      {"negative index",
       json::array({{{"device_guid", "g"}, {"axes", {with(axis_json(0), "index", -1)}}}}),
       "invalid value: integer `-1`, expected u16"},
      {"null for a float",
       json::array({{{"device_guid", "g"}, {"axes", {with(axis_json(0), "min", nullptr)}}}}),
       "invalid type: null, expected f32"},
      {"null axes", json::array({{{"device_guid", "g"}, {"axes", nullptr}}}),
       "invalid type: null, expected a sequence"},
      {"boolean as a number",
       json::array({{{"device_guid", "g"}, {"axes", {with(axis_json(0), "sprung", 1)}}}}),
       "invalid type: integer `1`, expected a boolean"},
      {"axis array of 7",
       json::array({{{"device_guid", "g"}, {"axes", {json::array({3, -1, 1, 0, 0, 0, true})}}}}),
       "invalid length 7"},
      {"axis array of 10",
       json::array({{{"device_guid", "g"},
                     {"axes", {json::array({3, -1, 1, 0, 0, 0, true, false, true, 1})}}}}),
       "invalid length 10, expected fewer elements in array"},
      {"empty entry array", json::array({json::array()}), "invalid length 0"},
      {"not a list", json{{"device_guid", "g"}}, "invalid type: map, expected a sequence"},
  };
  // Error texts are matched by substring. The input is a value tree and not text, so unlike the
  // file reader's tests no line position is expected.
  for (const auto& c : cases) {
    auto r = DeviceCalibrationEntry::deserialize(c.value);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

TEST(SessionEntries, ReadValuesAndAbsentList) {
  // Null in place of the whole list reads successfully as "no list", which differs from an empty
  // list. Null for the axes inside an entry is an error, as the table above shows.
  auto none = DeviceCalibrationEntry::deserialize(nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto axis = axis_json(2, -0.75f);
  axis["inverted"] = true;
  auto r = DeviceCalibrationEntry::deserialize(
      json::array({{{"device_guid", "g"}, {"axes", {axis}}}, json::array({"h"})}));
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)->size(), 2u);
  // The axis has no user_reviewed member, so the last flag reads as false, while inverted was set
  // to true by hand.
  EXPECT_EQ((**r)[0].axes.at(0),
            (SessionAxisCalibration{2, -0.75f, 1.0f, 0.0f, 0.02f, 0.04f, true, true, false}));
  EXPECT_TRUE((**r)[1].axes.empty());
}

// An infinite min cannot be written as a JSON number and becomes null. Both output forms are
// checked: serialize for its exact text and member order, to_value for the same rule in the tree.
TEST(SessionEntries, WrittenInDeclaredOrderWithNullForNonFinite) {
  std::vector<DeviceCalibrationEntry> entries{
      {"raildriver:05f3:00d2",
       {{0, -1.0f, 0.5f, 0.1f, 0.02f, 0.3f, true, false, true},
        {7, std::numeric_limits<float>::infinity(), 1.0f, 0.0f, 0.0f, 0.0f, false, true, false}}},
      {"sdl:x", {}}};
  EXPECT_EQ(DeviceCalibrationEntry::serialize(entries),
            R"([{"device_guid":"raildriver:05f3:00d2","axes":[)"
            R"({"index":0,"min":-1.0,"max":0.5,"center":0.1,"noise_floor":0.02,"deadzone":0.3,)"
            R"("sprung":true,"inverted":false,"user_reviewed":true},)"
            R"({"index":7,"min":null,"max":1.0,"center":0.0,"noise_floor":0.0,"deadzone":0.0,)"
            R"("sprung":false,"inverted":true,"user_reviewed":false}]},)"
            R"({"device_guid":"sdl:x","axes":[]}])");
  auto value = DeviceCalibrationEntry::to_value(entries);
  // Widening the float 0.1f to double would print as 0.10000000149011612. Getting "0.1" means that
  // the tree holds the double nearest to the short decimal form.
  EXPECT_EQ(value[0]["axes"][0]["center"].dump(), "0.1");
  EXPECT_TRUE(value[0]["axes"][1]["min"].is_null());
  // The value tree of finite entries reads back to the same entries.
  entries[0].axes.pop_back();
  // The axis with the infinite min was removed first, because its null would be refused as a float
  // when read back.
  auto back = DeviceCalibrationEntry::deserialize(DeviceCalibrationEntry::to_value(entries));
  ASSERT_TRUE(back);
  EXPECT_EQ(**back, entries);
}

// The stamped record of a device: the store's copy when it has one, else a new one.
DeviceCalibration stamp_from(const CalibrationStore& store, const std::string& guid) {
  // Returns a copy, so the record stays valid when the store's set is replaced afterwards.
  if (auto d = store.get(guid)) return *d;
  DeviceCalibration d;
  d.guid = guid;
  d.display_name = "Unknown device";
  return d;
}

TEST(SessionEntries, SessionListReplacesTheStoreSet) {
  testing_support::TempDir dir;
  CalibrationStore store(dir.path());
  DeviceCalibration file_record;
  file_record.guid = "raildriver:05f3:00d2";
  file_record.display_name = "RailDriver";
  // Fills axes "0" to "6", more than the session lists, so that a merge with the file's axes could
  // be told from a replacement.
  for (int i = 0; i < 7; ++i) {
    file_record.axes[std::to_string(i)] = AxisCalibration{-1, 1, 0, true, 0, true, false};
  }
  ASSERT_TRUE(save_calibration(store, file_record));
  DeviceCalibration other;
  other.guid = "sdl:other";
  other.axes["0"] = AxisCalibration{-1, 1, 0, true, 0, true, true};
  ASSERT_TRUE(save_calibration(store, other));

  // The flags here run sprung, inverted, user_reviewed, whereas AxisCalibration ends in sprung,
  // noise_floor, user_reviewed, inverted. Positional values cannot be copied from one type to the
  // other. The device and the axis index 2 are each repeated on purpose, to show that the later
  // one counts.
  const std::vector<DeviceCalibrationEntry> session{
      {"raildriver:05f3:00d2", {{0, -1, 1, 0, 0, 0, true, false, true}}},
      {"raildriver:05f3:00d2",
       {{0, -0.5f, 0.5f, 0, 0, 0.3f, true, false, true},
        {2, -1.0f, 1, 0, 0, 0, true, false, true},
        {2, -0.8f, 1, 0, 0, 0, true, true, true}}},
      {"sdl:new", {{1, 0, 1, 0.5f, 0, 0, false, false, false}}}};
  // The argument is evaluated before replace_all runs, so the callback still finds the records
  // saved above. Emptying the store first would lose the display name "RailDriver" and stamp the
  // device as unknown.
  store.replace_all(
      session_records(session, [&](const std::string& g) { return stamp_from(store, g); }));

  // The second entry for the desk wins; its axes replace the file's seven whole.
  auto desk = store.get("raildriver:05f3:00d2");
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->display_name, "RailDriver");
  ASSERT_EQ(desk->axes.size(), 2u);
  EXPECT_EQ(desk->axes.at("2"), (AxisCalibration{-0.8f, 1, 0, true, 0, true, true}));
  EXPECT_FALSE(desk->axes.contains("1"));
  // deadzone plays no part: -0.25 on a -0.5..0.5 axis is half way down.
  EXPECT_EQ(store.normalise("raildriver:05f3:00d2", 0, -0.25f), -0.5f);
  // Axis 2 has center 0 and max 1, so a raw 0.5 scales to 0.5 and inversion makes it -0.5.
  EXPECT_EQ(store.normalise("raildriver:05f3:00d2", 2, 0.5f), -0.5f);  // inverted
  // Axis 5 exists in the saved file but not in the session entry, so the raw value comes back.
  EXPECT_EQ(store.normalise("raildriver:05f3:00d2", 5, 0.3f), 0.3f);
  // A device without an entry passes through raw while the session runs.
  EXPECT_FALSE(store.get("sdl:other"));
  EXPECT_EQ(store.normalise("sdl:other", 0, 0.3f), 0.3f);
  EXPECT_EQ(store.get("sdl:new")->display_name, "Unknown device");

  // Stopping the session empties the set; the files stay and load at the next start.
  store.replace_all({});
  EXPECT_EQ(store.normalise("raildriver:05f3:00d2", 0, -0.25f), -0.25f);
  auto reloaded = load_calibrations(dir.path());
  ASSERT_TRUE(reloaded);
  // Seven axes after the reload show that neither replace_all call wrote the session's two axes to
  // the file.
  EXPECT_EQ(reloaded->get("raildriver:05f3:00d2")->axes.size(), 7u);
}

// A step can be given as a plain string or as an object with one key whose value is null. Names
// must match exactly: a different spelling or different capitals make an unknown variant, and the
// message lists the accepted names.
TEST(CalibrationSteps, ReadFromNameOrSingleKeyObject) {
  EXPECT_EQ(CalibrationStep::from_name("capture_min")->value, CalibrationStep::CaptureMin);
  EXPECT_EQ(CalibrationStep::from_name("capture_max")->value, CalibrationStep::CaptureMax);
  EXPECT_EQ(CalibrationStep::from_name("capture_center")->value, CalibrationStep::CaptureCenter);
  EXPECT_EQ(CalibrationStep::from_name("capture_center")->name(), "capture_center");
  EXPECT_EQ(CalibrationStep::from_json(json{{"capture_max", nullptr}})->value,
            CalibrationStep::CaptureMax);
  EXPECT_EQ(CalibrationStep::from_json("capture_min")->value, CalibrationStep::CaptureMin);

  const std::pair<json, const char*> bad[] = {
      {"capture_centre",
       "unknown variant `capture_centre`, expected one of `capture_min`, `capture_max`, "
       "`capture_center`"},
      {"Capture_Min", "unknown variant `Capture_Min`"},
      {json{{"capture_min", 1}}, "invalid type: integer `1`, expected unit"},
      {json{{"capture_min", nullptr}, {"capture_max", nullptr}}, "expected map with a single key"},
      {json(3), "invalid type: integer `3`, expected string or map"},
      {json(nullptr), "invalid type: null"},
  };
  for (const auto& [value, error] : bad) {
    auto r = CalibrationStep::from_json(value);
    ASSERT_FALSE(r) << value.dump();
    EXPECT_NE(r.error().find(error), std::string::npos) << r.error();
  }
}

// A captured centre marks a new axis as sprung when it lies within 0.05 of zero, limit included:
// 0.05 and -0.05 set the flag, 0.06 and -1.0 do not. Every step also sets user_reviewed.
TEST(CalibrationSteps, CaptureSetsTheStepsFieldAndMarksReviewed) {
  struct Case {
    CalibrationStep::Value step;
    float raw;
    AxisCalibration expected;  // from a new axis
  };
  const Case cases[] = {
      // Not sprung until a centre is captured.
      {CalibrationStep::CaptureMin, -0.93f, {-0.93f, 1, 0, false, 0.005f, true, false}},
      {CalibrationStep::CaptureMax, 0.97f, {-1, 0.97f, 0, false, 0.005f, true, false}},
      {CalibrationStep::CaptureCenter, 0.05f, {-1, 1, 0.05f, true, 0.005f, true, false}},
      {CalibrationStep::CaptureCenter, -0.05f, {-1, 1, -0.05f, true, 0.005f, true, false}},
      {CalibrationStep::CaptureCenter, 0.06f, {-1, 1, 0.06f, false, 0.005f, true, false}},
      {CalibrationStep::CaptureCenter, -1.0f, {-1, 1, -1.0f, false, 0.005f, true, false}},
  };
  for (const auto& c : cases) {
    DeviceCalibration record;
    // The record starts without axes, so the capture has to create one under the decimal text of
    // its index, "4". What the step leaves alone shows the starting values: -1 to 1, center 0 and
    // noise_floor 0.005.
    capture_axis(record, 4, CalibrationStep{c.step}, c.raw);
    ASSERT_TRUE(record.axes.contains("4"));
    EXPECT_EQ(record.axes.at("4"), c.expected) << int(c.step) << " " << c.raw;
  }

  // An existing axis keeps what the step does not set, a stored sprung flag among it.
  DeviceCalibration record;
  // The values differ from those of a new axis, so a reset to defaults would be noticed. Capturing
  // the maximum changes max from 0.5 to 0.6 and user_reviewed from false to true; the center of
  // 0.1 does not cause sprung to be worked out again.
  record.axes["4"] = AxisCalibration{-0.5f, 0.5f, 0.1f, true, 0.02f, false, true};
  capture_axis(record, 4, CalibrationStep{CalibrationStep::CaptureMax}, 0.6f);
  EXPECT_EQ(record.axes.at("4"), (AxisCalibration{-0.5f, 0.6f, 0.1f, true, 0.02f, true, true}));
}

}  // namespace
