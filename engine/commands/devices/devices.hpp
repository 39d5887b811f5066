// The device commands: the connected controllers, and their axes calibrated one captured value
// at a time, reset or inverted. Each calibration change writes the device's file and replaces
// the copy the input pipeline normalises with.
#pragma once

#include <cstdint>
#include <string>

#include "codec/codec.hpp"
#include "engine/commands/answer.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::devices {

// The parts of the engine that the device commands use.
using DeviceCommandParts = PartsOf<EngineBasics, Stores, InputRoad, DeviceMonitor>;

enum class CalibrationStep : std::uint8_t { CaptureMin, CaptureMax, CaptureCenter };
// "capture_min", "capture_max", "capture_center".
const codec::Enum<CalibrationStep>& codec_describe(const CalibrationStep*);

// The live picture of every axis, button and hat: {"axes", "buttons", "hats"}.
runtime::Task<Answer> get_device_monitor_snapshot(DeviceCommandParts engine);
// true: one more view of the desktop page streams the picture every 33 ms; false: one fewer,
// never below 0.
runtime::Task<Answer> set_device_monitor_streaming(DeviceCommandParts engine, bool enabled);
// Every stored calibration in short, by display name in byte order.
runtime::Task<Answer> list_calibrations(DeviceCommandParts engine);
// The device's whole calibration, or null.
runtime::Task<Answer> get_device_calibration(DeviceCommandParts engine, std::string guid);

// SDL devices first, then RailDriver devices, each in its service's order.
runtime::Task<Answer> list_devices(DeviceCommandParts engine);
// Takes the axis's last raw value as its min, max or centre; publishes calibration_step_update.
runtime::Task<Answer> capture_device_axis_calibration(DeviceCommandParts engine, std::string guid,
                                                      std::uint16_t axis, CalibrationStep step);
// The axis loses its calibration; a disconnected device can be reset too.
runtime::Task<Answer> reset_device_axis_calibration(DeviceCommandParts engine, std::string guid,
                                                    std::uint16_t axis);
runtime::Task<Answer> set_device_axis_inverted(DeviceCommandParts engine, std::string guid,
                                               std::uint16_t axis, bool inverted);

}  // namespace engine::commands::devices
