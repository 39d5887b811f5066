#include "engine/session_runtime/task_slots.hpp"

#include <utility>

namespace engine::commands::game {

boost::asio::awaitable<void> store_task(const TaskSlot& slot, runtime::JoinHandle<void> handle) {
  // An abort of the caller while it waits for the slot stops the task as well, so a task is
  // always either in its slot or stopped, never left running with nobody to stop it.
  struct AbortUnlessStored {
    std::optional<runtime::JoinHandle<void>> handle;
    ~AbortUnlessStored() {
      if (handle) handle->abort();
    }
  } pending{std::move(handle)};
  std::optional<runtime::JoinHandle<void>> dropped;
  {
    auto guard = co_await slot->mutex.lock();
    dropped = std::move(slot->value);
    slot->value.emplace(std::move(*pending.handle));
    pending.handle.reset();
  }
  // Dropping a handle detaches its task.
}

boost::asio::awaitable<void> empty_task_slot(const TaskSlot& slot) {
  auto guard = co_await slot->mutex.lock();
  auto handle = std::exchange(slot->value, std::nullopt);
  if (handle) handle->abort();
}

boost::asio::awaitable<void> abort_session_tasks(const SessionTaskSlots& slots) {
  for (const TaskSlot* slot :
       {&slots.connection_bridge, &slots.connection_watchdog, &slots.rediscovery,
        &slots.dashboard_subscriptions, &slots.live_weather, &slots.dashboard_feed}) {
    if (*slot) co_await empty_task_slot(*slot);
  }
}

}  // namespace engine::commands::game
