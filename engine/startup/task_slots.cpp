/*
 * Makes the engine's task slots and starts the tasks that can run as soon as the stores and the
 * input side exist: the tick loop, the two bridges to the event bus and the dispatcher's axis
 * pulse task. The handles of the tick loop and the bridges go into their slots; the other slots
 * are returned empty.
 */
#include <vector>

#include "dispatcher/dispatcher.hpp"
#include "engine/bridge_tasks/event_bridges.hpp"
#include "engine/bridge_tasks/library_bridge.hpp"
#include "engine/bridge_tasks/tick_loop.hpp"
#include "engine/startup/builders.hpp"
#include "profiles/library.hpp"

namespace engine::startup {

TaskSlots task_slots(runtime::Runtime& rt, const EngineBasics& basics, const TswLink& link,
                     const Stores& stores, const InputRoad& input, const DeviceMonitor& monitor) {
  // Aggregate initialisation goes by position, so these eleven entries have to keep in step with
  // the fields of TaskSlots.
  TaskSlots slots{core::make_task_slot(), core::make_task_slot(), core::make_task_slot(),
                  core::make_task_slot(), core::make_task_slot(), core::make_task_slot(),
                  core::make_task_slot(), core::make_task_slot(), core::make_task_slot(),
                  core::make_task_slot(), core::make_task_slot()};

  // Only with an input service: the channels in the back ends' order.
  std::vector<input_events::InputReceiver> receivers;
  for (const auto& running : input.input_services) receivers.push_back(running.service->receiver);
  // With no running input service the slot stays empty and no tick loop is started.
  if (!receivers.empty()) {
    slots.tick_loop_task->value = bridge_tasks::spawn_tick_loop(
        rt, {std::move(receivers), device_state(monitor), basics.event_tx, stores.calibrations,
             input.input_rules, input.mapper, input.dispatcher, link.direct_input_map,
             link.direct_input, input.virtual_accumulators, bridge_tasks::system_clock()});
  }
  // The dispatcher's axis pulse task runs from now on (only with a key sender).
  slots.dispatcher_bridge_task->value =
      bridge_tasks::spawn_dispatcher_bridge(rt, *input.dispatcher, basics.event_tx);
  dispatcher::Dispatcher::spawn_axis_pulse_task(input.dispatcher);
  slots.library_bridge_task->value =
      bridge_tasks::spawn_library_bridge(rt, *stores.profile_library, basics.event_tx);
  return slots;
}

}  // namespace engine::startup
