// The live device state that the tick loop keeps for the device monitor and learn mode, and the
// device monitor stream.
#pragma once

#include <cstdint>
#include <memory>

#include "calibration/calibration.hpp"
#include "engine/core/event_bus.hpp"
#include "engine/core/shared.hpp"
#include "engine/live_devices/devices.hpp"
#include "input_events/input_event.hpp"
#include "runtime/runtime.hpp"

namespace engine::bridge_tasks {

// The handle's four maps and the streaming count.
struct DeviceState {
  core::AsyncLock<live_devices::AxisMonitorMap> axes =
      core::make_async_lock<live_devices::AxisMonitorMap>();
  core::AsyncLock<live_devices::ButtonMonitorMap> buttons =
      core::make_async_lock<live_devices::ButtonMonitorMap>();
  core::AsyncLock<live_devices::PressCountMap> press_counts =
      core::make_async_lock<live_devices::PressCountMap>();
  core::AsyncLock<live_devices::HatMonitorMap> hats =
      core::make_async_lock<live_devices::HatMonitorMap>();
  std::shared_ptr<live_devices::StreamingCounter> streaming =
      std::make_shared<live_devices::StreamingCounter>();
};

// Updates the maps for one drained event; device events are published and a removed device
// leaves every map.
runtime::Task<void> record_input_event(const DeviceState& state, const core::EventBus& bus,
                                       const input_events::InputEvent& event);

// The state as the monitor shows it, each axis calibrated now.
runtime::Task<core::DeviceMonitorSnapshot> device_monitor_snapshot(
    const DeviceState& state, const calibration::CalibrationStore& calibrations);

// One device_monitor_tick, only while streaming is on.
runtime::Task<void> publish_device_monitor_tick(const DeviceState& state, const core::EventBus& bus,
                                                const calibration::CalibrationStore& calibrations);

}  // namespace engine::bridge_tasks
