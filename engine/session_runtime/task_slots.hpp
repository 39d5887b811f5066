// The slots that hold the abort handles of a running session's tasks. A slot holds at most one
// running task: storing a task stops the one it replaces.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>

#include "engine/core/shared.hpp"

namespace engine::session_runtime {

// A task that is aborted when its owner goes, also when the owner is a coroutine destroyed
// before it ever ran.
class OwnedTask {
 public:
  explicit OwnedTask(runtime::JoinHandle<void> task) : task_(std::move(task)) {}
  OwnedTask(OwnedTask&& other) noexcept : task_(std::exchange(other.task_, std::nullopt)) {}
  OwnedTask& operator=(OwnedTask&&) = delete;
  ~OwnedTask() {
    if (task_) task_->abort();
  }
  // Hands the task on; it is no longer aborted here.
  runtime::JoinHandle<void> release() {
    auto task = std::move(*task_);
    task_.reset();
    return task;
  }

 private:
  std::optional<runtime::JoinHandle<void>> task_;
};

// How long a store or abort_session_tasks waits, in all, for the tasks it aborted to end.
inline constexpr std::chrono::milliseconds kSessionTaskJoinLimit{2000};

// How long, in all, ending what a session holds in its game (at a stop, or when the client is
// replaced) waits for that game, whatever the request time-out: the game may not answer at
// all, and the clean-up runs under the session sequence lock. Past it what is still under way
// is given up; groups left behind in the game are removed by the next session that reaches it
// before it subscribes its own.
inline constexpr std::chrono::milliseconds kGameCleanupLimit{500};

// The time left until `deadline`; none once it has passed.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline);

// Keeps `handle` in the slot and aborts the task whose handle it found there, then waits until
// that task has ended, at most `join_limit` (the slot is unlocked meanwhile); a task still running
// then is logged and left behind. Should the caller be aborted before the handle is in the
// slot, its task is aborted too, so a task is always either in its slot or stopped, never left
// running with nobody to stop it.
boost::asio::awaitable<void> store_task(
    const core::TaskSlot& slot, runtime::JoinHandle<void> handle,
    std::chrono::milliseconds join_limit = kSessionTaskJoinLimit);

// Takes the handle out and asks its task to stop; does not wait for it to end.
boost::asio::awaitable<void> empty_task_slot(const core::TaskSlot& slot);

// The six tasks of a Train Sim World session, in the order they are emptied.
struct SessionTaskSlots {
  core::TaskSlot connection_bridge;
  core::TaskSlot connection_watchdog;
  core::TaskSlot rediscovery;
  core::TaskSlot dashboard_subscriptions;
  core::TaskSlot live_weather;
  core::TaskSlot dashboard_feed;
};

// Empties the six slots one after the other (an empty slot is skipped), then waits until every
// aborted task has ended, at most `join_limit`; a task still running then is logged and left
// behind.
boost::asio::awaitable<void> abort_session_tasks(
    const SessionTaskSlots& slots, std::chrono::milliseconds join_limit = kSessionTaskJoinLimit);

}  // namespace engine::session_runtime
