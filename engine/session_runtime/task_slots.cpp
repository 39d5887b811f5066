#include "engine/session_runtime/task_slots.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "logging/logging.hpp"

namespace engine::session_runtime {

namespace {

using Aborted = std::vector<std::pair<runtime::JoinHandle<void>, const char*>>;

// A task that was running stops only at its next suspension point; waiting for it keeps it
// from talking to the game after the caller has moved on. A task stuck where no abort reaches
// it must not hold the caller up for good: a stop still has held keys to release.
boost::asio::awaitable<void> wait_for_aborted(Aborted aborted,
                                              std::chrono::milliseconds join_limit) {
  const auto deadline = std::chrono::steady_clock::now() + join_limit;
  for (auto& [handle, name] : aborted) {
    if (co_await runtime::ended_by(handle, deadline)) continue;
    LOG_WARN("engine::commands::game", "session task did not end after its abort",
             {{"task", name}, {"waited_ms", static_cast<std::int64_t>(join_limit.count())}});
  }
}

boost::asio::awaitable<void> store_owned(const core::TaskSlot& slot, OwnedTask task,
                                         std::chrono::milliseconds join_limit) {
  Aborted replaced;
  {
    auto guard = co_await slot->mutex.lock();
    if (auto old = std::exchange(slot->value, task.release())) {
      old->abort();
      replaced.emplace_back(std::move(*old), "replaced");
    }
  }
  if (!replaced.empty()) co_await wait_for_aborted(std::move(replaced), join_limit);
}

}  // namespace

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds::zero());
}

// Not a coroutine itself: the handle is owned before any frame exists that an abort could
// destroy unrun.
boost::asio::awaitable<void> store_task(const core::TaskSlot& slot,
                                        runtime::JoinHandle<void> handle,
                                        std::chrono::milliseconds join_limit) {
  return store_owned(slot, OwnedTask(std::move(handle)), join_limit);
}

boost::asio::awaitable<void> empty_task_slot(const core::TaskSlot& slot) {
  auto guard = co_await slot->mutex.lock();
  auto handle = std::exchange(slot->value, std::nullopt);
  if (handle) handle->abort();
}

boost::asio::awaitable<void> abort_session_tasks(const SessionTaskSlots& slots,
                                                 std::chrono::milliseconds join_limit) {
  const std::array<std::pair<const core::TaskSlot*, const char*>, 6> named{{
      {&slots.connection_bridge, "connection_bridge"},
      {&slots.connection_watchdog, "connection_watchdog"},
      {&slots.rediscovery, "rediscovery"},
      {&slots.dashboard_subscriptions, "dashboard_subscriptions"},
      {&slots.live_weather, "live_weather"},
      {&slots.dashboard_feed, "dashboard_feed"},
  }};
  Aborted aborted;
  for (const auto& [slot, name] : named) {
    if (!*slot) continue;
    auto guard = co_await (*slot)->mutex.lock();
    if (auto handle = std::exchange((*slot)->value, std::nullopt)) {
      handle->abort();
      aborted.emplace_back(std::move(*handle), name);
    }
  }
  co_await wait_for_aborted(std::move(aborted), join_limit);
}

}  // namespace engine::session_runtime
