/*
 * Converts a session's device calibrations between JSON, their own structs and the store's
 * DeviceCalibration records, and applies single capture steps to a record. The codec_describe
 * overloads hold the field and name tables; deserialize and serialize go through the codec, while
 * to_value builds its tree by hand. session_records takes a starting record for each entry from
 * the caller and lets apply_session_entry replace its axes. capture_axis works on a file record
 * directly and needs no session entry.
 */
#include "calibration/session_calibration.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "codec/codec.hpp"

namespace calibration {

// A session axis is named AxisCalibration in messages, as the file record's axis is.
const codec::Record<SessionAxisCalibration>& codec_describe(const SessionAxisCalibration*) {
  using A = SessionAxisCalibration;
  // Built on the first call and shared from then on. The order of the fields matters: it is the
  // order of the written members and of the array form that deserialize accepts.
  static const auto r = codec::Record<A>("AxisCalibration")
                            .field("index", &A::index)
                            .field("min", &A::min)
                            .field("max", &A::max)
                            .field("center", &A::center)
                            .field("noise_floor", &A::noise_floor)
                            .field("deadzone", &A::deadzone)
                            .field("sprung", &A::sprung)
                            .field("inverted", &A::inverted)
                            .field("user_reviewed", &A::user_reviewed, codec::defaulted);
  return r;
}

const codec::Record<DeviceCalibrationEntry>& codec_describe(const DeviceCalibrationEntry*) {
  static const auto r = codec::Record<DeviceCalibrationEntry>("DeviceCalibrationEntry")
                            .field("device_guid", &DeviceCalibrationEntry::device_guid)
                            .field("axes", &DeviceCalibrationEntry::axes, codec::defaulted);
  return r;
}

// The pointer only selects the overload and is not read, which is why from_name and name can pass
// null. Both use this one table, so a step's name reads and writes alike.
const codec::Enum<CalibrationStep::Value>& codec_describe(const CalibrationStep::Value*) {
  static const codec::Enum<CalibrationStep::Value> e(
      "CalibrationStep", {{"capture_min", CalibrationStep::CaptureMin},
                          {"capture_max", CalibrationStep::CaptureMax},
                          {"capture_center", CalibrationStep::CaptureCenter}});
  return e;
}

namespace {

// The value tree holds a float as the double of its written text, so that it prints the same
// short form as the text does.
nlohmann::json f32_value(float v) {
  // JSON has no number for NaN or infinity, so these become null, as in the text form.
  if (!std::isfinite(v)) return nullptr;
  const std::string text = codec::format_f32_json(v);
  // A direct cast of 0.2f would print as 0.20000000298023224; reading the text "0.2" back gives
  // the double that prints as 0.2.
  double d = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

}  // namespace

common::Result<std::optional<std::vector<DeviceCalibrationEntry>>, std::string>
DeviceCalibrationEntry::deserialize(const nlohmann::json& value) {
  // The optional keeps null apart from an empty array: null gives no list, [] gives a list without
  // entries.
  auto entries = codec::from_json<std::optional<std::vector<DeviceCalibrationEntry>>>(value);
  if (!entries) return common::unexpected(entries.error().to_string());
  return std::move(*entries);
}

std::string DeviceCalibrationEntry::serialize(const std::vector<DeviceCalibrationEntry>& entries) {
  return codec::to_json_text(entries);
}

// Lists the fields by hand, so a field added to codec_describe has to be added here too. The
// library sorts object keys, so printing this tree puts "axes" before "device_guid", unlike
// serialize.
nlohmann::json DeviceCalibrationEntry::to_value(
    const std::vector<DeviceCalibrationEntry>& entries) {
  // Starts as an array because a default JSON value is null, and an empty list must give [].
  auto out = nlohmann::json::array();
  for (const auto& e : entries) {
    auto axes = nlohmann::json::array();
    for (const auto& a : e.axes) {
      axes.push_back({{"index", a.index},
                      {"min", f32_value(a.min)},
                      {"max", f32_value(a.max)},
                      {"center", f32_value(a.center)},
                      {"noise_floor", f32_value(a.noise_floor)},
                      {"deadzone", f32_value(a.deadzone)},
                      {"sprung", a.sprung},
                      {"inverted", a.inverted},
                      {"user_reviewed", a.user_reviewed}});
    }
    out.push_back({{"device_guid", e.device_guid}, {"axes", std::move(axes)}});
  }
  return out;
}

// Starts from an empty map, so axes of base that the entry does not name are dropped rather than
// merged. The other fields of base are kept, and the entry's deadzone has no place in the file
// record and is left behind.
DeviceCalibration apply_session_entry(DeviceCalibration base, const DeviceCalibrationEntry& entry) {
  AxisMap axes;
  for (const auto& a : entry.axes) {
    // The initialiser is positional and follows AxisCalibration, whose order differs from the
    // session struct: sprung comes before noise_floor, and user_reviewed before inverted.
    axes.insert_or_assign(axis_key(a.index),
                          AxisCalibration{a.min, a.max, a.center, a.sprung, a.noise_floor,
                                          a.user_reviewed, a.inverted});
  }
  base.axes = std::move(axes);
  return base;
}

std::vector<DeviceCalibration> session_records(
    const std::vector<DeviceCalibrationEntry>& entries,
    const std::function<DeviceCalibration(const std::string& guid)>& stamped) {
  std::vector<DeviceCalibration> records;
  records.reserve(entries.size());
  for (const auto& entry : entries) {
    // Only the axes come from the entry, so stamped has to fill in the guid of the record it
    // returns. Two entries for one device give two records here.
    records.push_back(apply_session_entry(stamped(entry.device_guid), entry));
  }
  return records;
}

common::Result<CalibrationStep, std::string> CalibrationStep::from_name(std::string_view name) {
  const auto& steps = codec_describe(static_cast<const Value*>(nullptr));
  if (auto step = steps.find(name)) return CalibrationStep{*step};
  return common::unexpected(steps.unknown_variant_text(name));
}

common::Result<CalibrationStep, std::string> CalibrationStep::from_json(
    const nlohmann::json& value) {
  auto step = codec::from_json<Value>(value);
  if (!step) return common::unexpected(step.error().to_string());
  return CalibrationStep{*step};
}

std::string_view CalibrationStep::name() const {
  return codec_describe(static_cast<const Value*>(nullptr)).name_of(value);
}

// Changes one value per call and keeps the others. On a new axis, CaptureMin with raw -0.8 gives a
// range of -0.8 to 1 around 0.
void capture_axis(DeviceCalibration& record, std::uint16_t axis, CalibrationStep step, float raw) {
  auto [it, added] = record.axes.try_emplace(axis_key(axis));
  auto& a = it->second;
  // Not sprung until a captured centre says so: a lever calibrated by its ends stays put.
  if (added) a = AxisCalibration{-1.0f, 1.0f, 0.0f, false, 0.005f, false, false};
  switch (step.value) {
    case CalibrationStep::CaptureMin:
      a.min = raw;
      break;
    case CalibrationStep::CaptureMax:
      a.max = raw;
      break;
    case CalibrationStep::CaptureCenter:
      a.center = raw;
      // Decided anew at each centre capture: a resting value of 0.03 marks the axis sprung, and a
      // later capture at 0.4 clears it again.
      a.sprung = std::fabs(raw) <= 0.05f;
      break;
  }
  // Reached for every step, so one captured value is enough to mark the axis reviewed.
  a.user_reviewed = true;
}

}  // namespace calibration
