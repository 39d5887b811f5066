/*
 * Answers the device page's requests as JSON text from the live device tables and the stored
 * calibrations. Capturing, resetting and inverting an axis all go through one helper, which takes
 * the device's record, applies the caller's change and saves it under a lock. A capture first
 * copies the axis's raw value out of the live table, and announces the step once the save has
 * succeeded. The remaining commands leave the calibrations as they are.
 */
#include "engine/commands/devices/devices.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "calibration/calibration.hpp"
#include "common/timestamp.hpp"
#include "engine/bridge_tasks/device_state.hpp"
#include "engine/core/device_monitor_json.hpp"
#include "engine/live_devices/device_owners.hpp"
#include "input_events/device_summary_json.hpp"

namespace engine::commands::devices {

namespace {

// These names go out in the CalibrationStepUpdate event and match the ones codec_describe lists,
// so a new step has to be added in both places.
std::string_view step_name(CalibrationStep step) {
  switch (step) {
    case CalibrationStep::CaptureMin:
      return "capture_min";
    case CalibrationStep::CaptureMax:
      return "capture_max";
    case CalibrationStep::CaptureCenter:
      return "capture_center";
  }
  // Reached when step holds a value outside the enumerators. The switch has no default, which lets
  // a compiler warn about a step it does not handle.
  return "capture_center";
}

// A new axis is not sprung: only a captured centre near zero makes it so, since a lever
// calibrated by its ends alone (a throttle) stays where it is left.
calibration::AxisCalibration new_axis() {
  // The full range stands in for whatever is not captured yet: after a first capture of -0.9 as
  // the minimum, the axis runs from -0.9 to 1.0 around 0.0.
  calibration::AxisCalibration a;
  a.min = -1.0f;
  a.max = 1.0f;
  a.center = 0.0f;
  a.noise_floor = 0.005f;
  a.sprung = false;
  a.user_reviewed = false;
  a.inverted = false;
  return a;
}

// The device's record, changed and saved under the calibration edit lock, so that two changes
// of one device at once never lose one. The answer is the saved record.
runtime::Task<Answer> edit_calibration(
    DeviceCommandParts e, const std::string& guid,
    const std::function<void(calibration::DeviceCalibration&)>& change) {
  // guid and change are references held across suspension, so a caller must co_await this in the
  // same expression that makes the lambda; a task kept for later would be left with a dangling
  // change.
  auto edit = co_await e.calibration_edits->lock();
  auto record = stamped_device_calibration(e, e, guid);
  // The change is made to a local record, so a failed save returns before the altered values are
  // answered to anyone.
  change(record);
  if (auto saved = calibration::save_calibration(*e.calibrations, record); !saved) {
    co_return failure(saved.error().message());
  }
  co_return record.serialize();
}

}  // namespace

// The pointer is unnamed and unread; its type alone selects this overload. The table is built
// once, on the first call.
const codec::Enum<CalibrationStep>& codec_describe(const CalibrationStep*) {
  static const codec::Enum<CalibrationStep> e("CalibrationStep",
                                              {{"capture_min", CalibrationStep::CaptureMin},
                                               {"capture_max", CalibrationStep::CaptureMax},
                                               {"capture_center", CalibrationStep::CaptureCenter}});
  return e;
}

runtime::Task<Answer> list_devices(DeviceCommandParts e) {
  std::vector<input_events::DeviceSummary> rows;
  for (const auto& running : e.input_services) {
    for (auto& d : running.service->list_devices()) rows.push_back(std::move(d));
  }
  co_return codec::to_json_text(rows);
}

runtime::Task<Answer> capture_device_axis_calibration(DeviceCommandParts e, std::string guid,
                                                      std::uint16_t axis, CalibrationStep step) {
  std::optional<float> raw;
  {
    // The read lock covers just the lookup. It is released at the end of this block, before the
    // edit lock is awaited and the file written, so saving does not hold up writers of the live
    // table.
    auto guard = co_await e.monitor_axes->lock.read();
    const auto& values = e.monitor_axes->value.values;
    if (auto it = values.find(engine::live_devices::ControlKeyView{guid, axis});
        it != values.end()) {
      raw = it->second;
    }
  }
  if (!raw)
    co_return failure("No live axis value available for axis " + std::to_string(axis) + ".");
  auto saved = co_await edit_calibration(e, guid, [&](calibration::DeviceCalibration& record) {
    // An existing entry is kept and new_axis() fills in a missing one, so captures of min, max and
    // centre build up on the same axis.
    auto& a = record.axes.try_emplace(calibration::axis_key(axis), new_axis()).first->second;
    switch (step) {
      case CalibrationStep::CaptureMin:
        a.min = *raw;
        break;
      case CalibrationStep::CaptureMax:
        a.max = *raw;
        break;
      case CalibrationStep::CaptureCenter:
        a.center = *raw;
        // The limit is inclusive and the flag is set both ways: a centre of 0.03 makes the axis
        // sprung, a later one of -0.2 clears it again. The min and max steps leave it alone.
        a.sprung = std::fabs(*raw) <= 0.05f;
        break;
    }
    a.user_reviewed = true;
  });
  if (saved) {
    (void)e.event_tx.send(
        core::events::CalibrationStepUpdate{guid, std::string(step_name(step)), axis});
  }
  co_return saved;
}

runtime::Task<Answer> reset_device_axis_calibration(DeviceCommandParts e, std::string guid,
                                                    std::uint16_t axis) {
  co_return co_await edit_calibration(e, guid, [&](calibration::DeviceCalibration& record) {
    // Erasing a missing key does nothing, yet the record is still saved, so a reset can create a
    // file for a device that had none.
    record.axes.erase(calibration::axis_key(axis));
  });
}

runtime::Task<Answer> set_device_axis_inverted(DeviceCommandParts e, std::string guid,
                                               std::uint16_t axis, bool inverted) {
  co_return co_await edit_calibration(e, guid, [&](calibration::DeviceCalibration& record) {
    record.axes.try_emplace(calibration::axis_key(axis), new_axis()).first->second.inverted =
        inverted;
  });
}

runtime::Task<Answer> get_device_monitor_snapshot(DeviceCommandParts e) {
  bridge_tasks::DeviceState state;
  state.axes = e.monitor_axes;
  state.buttons = e.monitor_buttons;
  state.press_counts = e.monitor_press_counts;
  state.hats = e.monitor_hats;
  co_return core::device_monitor_snapshot_json(
      co_await bridge_tasks::device_monitor_snapshot(state, *e.calibrations));
}

runtime::Task<Answer> set_device_monitor_streaming(DeviceCommandParts e, bool enabled) {
  // Views are counted, not switched: two calls with true and one with false leave one view
  // streaming, so each view must pair its calls.
  if (enabled) {
    e.device_monitor_streaming->add(engine::live_devices::kDesktopPage);
  } else {
    e.device_monitor_streaming->remove(engine::live_devices::kDesktopPage);
  }
  co_return null_answer();
}

runtime::Task<Answer> list_calibrations(DeviceCommandParts e) {
  auto records = e.calibrations->list();
  // The stable sort keeps records with equal names, such as several "Unknown device", in the order
  // the store listed them.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.display_name < b.display_name; });
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& r : records) {
    // The time as the calibration's own file form writes it; a name that is not UTF-8 (a
    // device's own description) is written with replacement characters.
    rows.push_back({{"guid", r.guid},
                    {"display_name", r.display_name},
                    {"vendor_id", r.vendor_id},
                    {"product_id", r.product_id},
                    {"axis_count", r.axes.size()},
                    {"calibrated_at", common::format_rfc3339(r.calibrated_at)}});
  }
  // The default error handler would throw on a name that is not UTF-8, and the whole list would be
  // lost for one bad record.
  co_return rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<Answer> get_device_calibration(DeviceCommandParts e, std::string guid) {
  auto record = e.calibrations->get(guid);
  // An unknown guid is a successful answer holding the JSON text null, not a failure.
  co_return record ? record->serialize() : std::string("null");
}

}  // namespace engine::commands::devices
