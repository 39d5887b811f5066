/*
 * Creates the device monitor's containers and hands part of them to the tick loop. The first
 * builder takes five members from a fresh DeviceState and creates the other three maps itself; the
 * second passes those five on as a DeviceState.
 */
#include "engine/startup/builders.hpp"

namespace engine::startup {

DeviceMonitor device_monitor() {
  const bridge_tasks::DeviceState state;
  DeviceMonitor monitor;
  monitor.monitor_axes = state.axes;
  monitor.monitor_buttons = state.buttons;
  monitor.monitor_hats = state.hats;
  monitor.monitor_press_counts = state.press_counts;
  monitor.device_monitor_streaming = state.streaming;
  monitor.monitor_devices = core::make_async_lock<live_devices::DeviceInfoMap>();
  monitor.learn_sessions = core::make_async_mutex<live_devices::LearnSessions>();
  monitor.interface_map = core::make_async_mutex<live_devices::InterfaceMap>();
  return monitor;
}

bridge_tasks::DeviceState device_state(const DeviceMonitor& monitor) {
  // The braces fill DeviceState by position, so press counts must stand before hats here, unlike
  // in the assignments above.
  return {monitor.monitor_axes, monitor.monitor_buttons, monitor.monitor_press_counts,
          monitor.monitor_hats, monitor.device_monitor_streaming};
}

}  // namespace engine::startup
