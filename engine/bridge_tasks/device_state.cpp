/*
 * Folds input events into four maps of live device state (axis values, button states, press counts
 * and hat directions) and turns those maps into a snapshot for the device monitor. Each map has
 * its own async lock: recording an event holds one lock at a time, while a snapshot holds all four
 * together. Device arrival and removal also go out on the event bus. A monitor tick builds and
 * sends a snapshot only while the streaming count is not zero.
 */
#include "engine/bridge_tasks/device_state.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace engine::bridge_tasks {
namespace {

// Looks the entry up with a view key, so a std::string for the device is built only when the
// control is new to the map. A new entry starts as V{}, which is 0 for a press count and false for
// a button, before f changes it. The caller must hold the map's write lock.
template <class V, class F>
void set_entry(live_devices::ControlMap<V>& map, std::string_view device, std::uint16_t index,
               F&& f) {
  auto it = map.find(live_devices::ControlKeyView{device, index});
  if (it == map.end())
    it = map.emplace(live_devices::ControlKey{std::string(device), index}, V{}).first;
  f(it->second);
}

// The device view must stay valid while this waits for the lock. Callers await the task directly,
// so the event that owns the text outlives it.
template <class M>
runtime::Task<void> remove_device(const core::AsyncLock<M>& lock, std::string_view device) {
  auto guard = co_await lock->lock.write();
  auto& map = [&]() -> auto& {
    if constexpr (std::is_same_v<M, live_devices::AxisMonitorMap>)
      return lock->value.values;
    else if constexpr (std::is_same_v<M, live_devices::ButtonMonitorMap>)
      return lock->value.pressed;
    else if constexpr (std::is_same_v<M, live_devices::PressCountMap>)
      return lock->value.counts;
    else
      return lock->value.directions;
  }
  ();
  std::erase_if(map, [&](const auto& entry) { return entry.first.device == device; });
}

}  // namespace

runtime::Task<void> record_input_event(const DeviceState& state, const core::EventBus& bus,
                                       const input_events::InputEvent& event) {
  namespace ie = input_events;
  if (const auto* axis = std::get_if<ie::Axis>(&event)) {
    auto guard = co_await state.axes->lock.write();
    set_entry(state.axes->value.values, axis->device, axis->index,
              [&](float& v) { v = axis->value; });
  } else if (const auto* button = std::get_if<ie::Button>(&event)) {
    bool was_pressed = false;
    {
      // The old state is read before the write below replaces it, because only a change from
      // released to pressed counts: pressed, pressed, released, pressed adds 2. The inner scope
      // gives the read lock back before the write lock on the same map is requested.
      auto guard = co_await state.buttons->lock.read();
      const auto& map = state.buttons->value.pressed;
      auto it = map.find(live_devices::ControlKeyView{button->device, button->index});
      was_pressed = it != map.end() && it->second;
    }
    if (button->pressed && !was_pressed) {
      auto guard = co_await state.press_counts->lock.write();
      set_entry(state.press_counts->value.counts, button->device, button->index,
                [](std::uint64_t& n) { ++n; });
    }
    auto guard = co_await state.buttons->lock.write();
    set_entry(state.buttons->value.pressed, button->device, button->index,
              [&](bool& p) { p = button->pressed; });
  } else if (const auto* hat = std::get_if<ie::Hat>(&event)) {
    auto guard = co_await state.hats->lock.write();
    set_entry(state.hats->value.directions, hat->device, hat->index,
              [&](ie::HatDirection& d) { d = hat->direction; });
  } else if (const auto* added = std::get_if<ie::DeviceAdded>(&event)) {
    (void)bus.send(core::events::DeviceAdded{added->device.id, added->device.display_name});
  } else if (const auto* removed = std::get_if<ie::DeviceRemoved>(&event)) {
    (void)bus.send(core::events::DeviceRemoved{removed->device.str()});
    co_await remove_device(state.axes, removed->device);
    co_await remove_device(state.buttons, removed->device);
    // Counts go after buttons. A snapshot looks counts up from the button map, so a count left
    // over between these two steps is not shown.
    co_await remove_device(state.press_counts, removed->device);
    co_await remove_device(state.hats, removed->device);
  }
}

runtime::Task<core::DeviceMonitorSnapshot> device_monitor_snapshot(
    const DeviceState& state, const calibration::CalibrationStore& calibrations) {
  // All four read locks together, in a fixed order, so the picture is of one moment.
  auto axes = co_await state.axes->lock.read();
  auto buttons = co_await state.buttons->lock.read();
  auto counts = co_await state.press_counts->lock.read();
  auto hats = co_await state.hats->lock.read();
  core::DeviceMonitorSnapshot snapshot;
  for (const auto& [key, raw] : state.axes->value.values) {
    const float c = calibrations.normalise(key.device, key.index, raw);
    snapshot.axes.push_back({key.device, key.index, raw, c, c, std::nullopt});
  }
  const auto& press_counts = state.press_counts->value.counts;
  for (const auto& [key, pressed] : state.buttons->value.pressed) {
    // A button whose first recorded event was a release has no count entry and is shown with 0.
    auto it = press_counts.find(live_devices::ControlKeyView{key.device, key.index});
    snapshot.buttons.push_back(
        {key.device, key.index, pressed, it == press_counts.end() ? 0 : it->second});
  }
  for (const auto& [key, direction] : state.hats->value.directions) {
    snapshot.hats.push_back(
        {key.device, key.index, std::string(input_events::hat_direction_name(direction))});
  }
  co_return snapshot;
}

runtime::Task<void> publish_device_monitor_tick(const DeviceState& state, const core::EventBus& bus,
                                                const calibration::CalibrationStore& calibrations) {
  // Leaves before any lock is taken, so an unwatched monitor costs the tick loop one atomic load.
  if (state.streaming->load() == 0) co_return;
  core::DeviceMonitorSnapshot snapshot = co_await device_monitor_snapshot(state, calibrations);
  (void)bus.send(core::events::DeviceMonitorTick{std::move(snapshot)});
}

}  // namespace engine::bridge_tasks
