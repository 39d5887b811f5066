// A game session's own device calibrations, which take the place of the calibration files while
// the session runs, and the capture steps that fill an axis from a live raw value.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/calibration.hpp"
#include "common/result.hpp"

namespace codec {
template <class T>
class Record;
}  // namespace codec

namespace calibration {

// One axis inside a session entry: nine fields, where the file record has seven.
struct SessionAxisCalibration {
  std::uint16_t index = 0;
  float min = 0.0f;
  float max = 0.0f;
  float center = 0.0f;
  float noise_floor = 0.0f;
  float deadzone = 0.0f;  // stored and written back only
  bool sprung = false;
  bool inverted = false;
  bool user_reviewed = false;
  friend bool operator==(const SessionAxisCalibration&, const SessionAxisCalibration&) = default;
};

struct DeviceCalibrationEntry {
  std::string device_guid;
  std::vector<SessionAxisCalibration> axes;

  // Reads a session's `device_calibration` member from a parsed JSON value: null gives none,
  // an array the list. Entries and axes may also be arrays of their fields in declared order.
  static common::Result<std::optional<std::vector<DeviceCalibrationEntry>>, std::string>
  deserialize(const nlohmann::json& value);
  // Compact JSON text, members in declared order; a value that is not finite as null.
  static std::string serialize(const std::vector<DeviceCalibrationEntry>& entries);
  // The same as a JSON value tree.
  static nlohmann::json to_value(const std::vector<DeviceCalibrationEntry>& entries);

  friend bool operator==(const DeviceCalibrationEntry&, const DeviceCalibrationEntry&) = default;
};

// Their codec records, for the game session formats that carry them.
const codec::Record<SessionAxisCalibration>& codec_describe(const SessionAxisCalibration*);
const codec::Record<DeviceCalibrationEntry>& codec_describe(const DeviceCalibrationEntry*);

// The store record of one session entry: `base` (the device's stamped record) with its axes
// replaced by the entry's, a later axis with the same index winning.
DeviceCalibration apply_session_entry(DeviceCalibration base, const DeviceCalibrationEntry& entry);

// The store records of a session's list, in entry order, for CalibrationStore::replace_all;
// `stamped` gives the starting record of a device id.
std::vector<DeviceCalibration> session_records(
    const std::vector<DeviceCalibrationEntry>& entries,
    const std::function<DeviceCalibration(const std::string& guid)>& stamped);

struct CalibrationStep {
  enum Value : std::uint8_t { CaptureMin = 0, CaptureMax = 1, CaptureCenter = 2 };
  Value value = CaptureMin;

  // "capture_min", "capture_max" or "capture_center".
  static common::Result<CalibrationStep, std::string> from_name(std::string_view name);
  // A string holding the name, or an object with the name as its only key and null as value.
  static common::Result<CalibrationStep, std::string> from_json(const nlohmann::json& value);
  std::string_view name() const;
  friend bool operator==(const CalibrationStep&, const CalibrationStep&) = default;
};

// The capture command's step on a file record: finds the axis (adding it as -1..1 around 0,
// noise floor 0.005, not sprung, not reviewed, not inverted), then sets min, max or center to
// raw (center also sets sprung exactly when |raw| <= 0.05), and marks the axis reviewed.
void capture_axis(DeviceCalibration& record, std::uint16_t axis, CalibrationStep step, float raw);

}  // namespace calibration
