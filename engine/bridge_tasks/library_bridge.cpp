/*
 * Carries profile library events onto the engine's event bus. A spawned task waits on its
 * subscription, engine_event_from turns each received event into its engine counterpart, and the
 * result goes out on the bus. A lagged channel costs only a warning, while another receive error
 * ends the task.
 */
#include "engine/bridge_tasks/library_bridge.hpp"

#include <type_traits>
#include <utility>

#include "codec/write.hpp"
#include "logging/logging.hpp"

namespace engine::bridge_tasks {

core::EngineEvent engine_event_from(const profiles::LibraryEvent& event) {
  namespace le = profiles::library_event;
  return std::visit(
      [](const auto& e) -> core::EngineEvent {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, le::ProfileAdded>) {
          return core::events::ProfileAdded{core::JsonText{codec::to_json_text(e.entry)}};
        } else if constexpr (std::is_same_v<E, le::ProfileRemoved>) {
          return core::events::ProfileRemoved{e.id};
        } else if constexpr (std::is_same_v<E, le::ProfileModified>) {
          return core::events::ProfileModified{core::JsonText{codec::to_json_text(e.entry)}};
        } else if constexpr (std::is_same_v<E, le::ActiveProfileChanged>) {
          return core::events::ActiveProfileChanged{e.id};
        } else {
          // A new library event type fails to compile here instead of being passed on as a
          // notification.
          static_assert(std::is_same_v<E, le::Notification>);
          return core::events::Notification{
              core::NotificationKind::Info, e.title, e.message, std::nullopt, {}, {}};
        }
      },
      event);
}

runtime::Task<void> library_event_bridge(profiles::library::LibraryEventReceiver events,
                                         core::EventBus bus) {
  for (;;) {
    auto next = co_await events.recv();
    if (next) {
      // Without a receiver on the bus the event is simply dropped.
      (void)bus.send(engine_event_from(*next));
      continue;
    }
    // Lag leaves the channel usable, so the loop keeps receiving; returning here would silence the
    // bridge for good.
    if (next.error().kind == runtime::ErrorKind::Lagged) {
      LOG_WARN("engine::bridge_tasks", "library event bridge lagged", {{"n", next.error().lagged}});
      continue;
    }
    co_return;  // the library is gone
  }
}

runtime::JoinHandle<void> spawn_library_bridge(runtime::Runtime& rt,
                                               const profiles::library::ProfileLibrary& library,
                                               core::EventBus bus) {
  // The receiver and the bus go into the coroutine by value, so the running task keeps no
  // reference to this call's arguments.
  return rt.spawn(library_event_bridge(library.subscribe(), std::move(bus)));
}

}  // namespace engine::bridge_tasks
