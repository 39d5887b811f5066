#include "engine/session_runtime/calibrations.hpp"

#include <algorithm>
#include <utility>

#include "calibration/session_calibration.hpp"
#include "logging/logging.hpp"

namespace engine::commands::game {

std::vector<calibration::DeviceCalibration> session_calibration_set(
    std::vector<calibration::DeviceCalibration> file_records,
    const std::vector<game_sessions::DeviceCalibrationEntry>& entries,
    const StampedCalibration& stamped) {
  auto overrides = calibration::session_records(entries, stamped);
  std::erase_if(file_records, [&](const calibration::DeviceCalibration& file) {
    return std::any_of(overrides.begin(), overrides.end(),
                       [&](const auto& own) { return own.guid == file.guid; });
  });
  // replace_all lets a later record win, so the session's come last.
  for (auto& own : overrides) file_records.push_back(std::move(own));
  return file_records;
}

void apply_session_device_calibrations(calibration::CalibrationStore& store,
                                       const game_sessions::GameSession& session,
                                       const StampedCalibration& stamped) {
  std::vector<calibration::DeviceCalibration> files;
  if (auto loaded = calibration::load_calibrations(store.folder())) {
    files = loaded->list();
  } else {
    LOG_WARN("calibration", "calibration files unreadable, keeping the calibrations in memory",
             {{"error", loaded.error().message()}});
    files = store.list();
  }
  store.replace_all(session_calibration_set(std::move(files), session.device_calibration, stamped));
}

}  // namespace engine::commands::game
