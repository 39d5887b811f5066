/*
 * Merges the calibrations read from disk with a session's own and hands the store the finished set
 * in one call. Applying and restoring both start from a fresh read of the files, so an earlier
 * session's records drop out as long as that read succeeds.
 */
#include "engine/session_runtime/calibrations.hpp"

#include <algorithm>
#include <utility>

#include "calibration/session_calibration.hpp"
#include "logging/logging.hpp"

namespace engine::session_runtime {

std::vector<calibration::DeviceCalibration> session_calibration_set(
    std::vector<calibration::DeviceCalibration> file_records,
    const std::vector<game_sessions::DeviceCalibrationEntry>& entries,
    const StampedCalibration& stamped) {
  auto overrides = calibration::session_records(entries, stamped);
  // With file records for A and B and overrides for B and C, only A stays here; B and C are then
  // appended from the session.
  std::erase_if(file_records, [&](const calibration::DeviceCalibration& file) {
    return std::any_of(overrides.begin(), overrides.end(),
                       [&](const auto& own) { return own.guid == file.guid; });
  });
  // replace_all lets a later record win, so the session's come last.
  for (auto& own : overrides) file_records.push_back(std::move(own));
  return file_records;
}

namespace {

std::vector<calibration::DeviceCalibration> file_calibrations(
    const calibration::CalibrationStore& store) {
  auto loaded = calibration::load_calibrations(store.folder());
  if (loaded) return loaded->list();
  LOG_WARN("calibration", "calibration files unreadable, keeping the calibrations in memory",
           {{"error", loaded.error().message()}});
  // This set may still hold a session's records, in which case restore_file_calibrations leaves
  // them in force.
  return store.list();
}

}  // namespace

void apply_session_device_calibrations(calibration::CalibrationStore& store,
                                       const game_sessions::GameSession& session,
                                       const StampedCalibration& stamped) {
  store.replace_all(
      session_calibration_set(file_calibrations(store), session.device_calibration, stamped));
}

void restore_file_calibrations(calibration::CalibrationStore& store) {
  store.replace_all(file_calibrations(store));
}

}  // namespace engine::session_runtime
