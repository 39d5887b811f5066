// The device calibrations that a game session runs with.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "calibration/calibration.hpp"
#include "game_sessions/records.hpp"

namespace engine::session_runtime {

// The record a device's session entry starts from: the store's or a new one, stamped with now.
using StampedCalibration = std::function<calibration::DeviceCalibration(const std::string& guid)>;

// The calibrations of the files, where every device that the session lists takes the session's
// record instead (a later entry for a device wins). Devices the session does not list keep
// their file calibration, so a calibrated desk stays calibrated in a session without entries.
std::vector<calibration::DeviceCalibration> session_calibration_set(
    std::vector<calibration::DeviceCalibration> file_records,
    const std::vector<game_sessions::DeviceCalibrationEntry>& entries,
    const StampedCalibration& stamped);

// Replaces the store's whole set with the session's. The file calibrations are read anew from
// the store's folder; when they cannot be read the store's current set stands in for them.
// Nothing is written to disk.
void apply_session_device_calibrations(calibration::CalibrationStore& store,
                                       const game_sessions::GameSession& session,
                                       const StampedCalibration& stamped);

// Puts the calibrations of the files back in place of a session's, as after start-up.
void restore_file_calibrations(calibration::CalibrationStore& store);

}  // namespace engine::session_runtime
