// Tasks that carry the events of a component onto the engine's event bus.
#pragma once

#include <memory>

#include "engine/core/event_bus.hpp"
#include "engine/core/events.hpp"
#include "profiles/library.hpp"
#include "runtime/runtime.hpp"

namespace engine::bridge_tasks {

// The engine event of the same meaning as a library event.
core::EngineEvent engine_event_from(const profiles::LibraryEvent& event);

// Republishes every library event on the bus until the library's channel closes; a lag is
// logged ("library event bridge lagged") and the bridge goes on with what the channel holds.
runtime::Task<void> library_event_bridge(profiles::library::LibraryEventReceiver events,
                                         core::EventBus bus);

// Subscribes now, so no event sent after this call is missed, and starts the bridge.
runtime::JoinHandle<void> spawn_library_bridge(runtime::Runtime& rt,
                                               const profiles::library::ProfileLibrary& library,
                                               core::EventBus bus);

}  // namespace engine::bridge_tasks
