#include "engine/session_runtime/task_slots.hpp"

#include <utility>
#include <vector>

namespace engine::commands::game {

namespace {

boost::asio::awaitable<void> store_owned(const TaskSlot& slot, OwnedTask task) {
  std::optional<runtime::JoinHandle<void>> dropped;
  {
    auto guard = co_await slot->mutex.lock();
    dropped = std::move(slot->value);
    slot->value.emplace(task.release());
  }
  // Dropping a handle detaches its task.
}

}  // namespace

// Not a coroutine itself: the handle is owned before any frame exists that an abort could
// destroy unrun.
boost::asio::awaitable<void> store_task(const TaskSlot& slot, runtime::JoinHandle<void> handle) {
  return store_owned(slot, OwnedTask(std::move(handle)));
}

boost::asio::awaitable<void> empty_task_slot(const TaskSlot& slot) {
  auto guard = co_await slot->mutex.lock();
  auto handle = std::exchange(slot->value, std::nullopt);
  if (handle) handle->abort();
}

boost::asio::awaitable<void> abort_session_tasks(const SessionTaskSlots& slots) {
  std::vector<runtime::JoinHandle<void>> aborted;
  for (const TaskSlot* slot :
       {&slots.connection_bridge, &slots.connection_watchdog, &slots.rediscovery,
        &slots.dashboard_subscriptions, &slots.live_weather, &slots.dashboard_feed}) {
    if (!*slot) continue;
    auto guard = co_await (*slot)->mutex.lock();
    if (auto handle = std::exchange((*slot)->value, std::nullopt)) {
      handle->abort();
      aborted.push_back(std::move(*handle));
    }
  }
  // A task that was running stops only at its next suspension point; waiting for it keeps it
  // from talking to the game after the caller has moved on.
  for (auto& handle : aborted) (void)co_await handle.join();
}

}  // namespace engine::commands::game
