// The slots that hold the abort handles of a running session's tasks. Storing never aborts
// what a slot held, so whoever fills a slot empties it by aborting first.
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

// Drops the handle found in the slot without aborting its task, and keeps `handle`. Should the
// caller be aborted before the handle is in the slot, its task is aborted too, so a task is
// always either in its slot or stopped, never left running with nobody to stop it.
boost::asio::awaitable<void> store_task(const core::TaskSlot& slot,
                                        runtime::JoinHandle<void> handle);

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

// How long abort_session_tasks waits, in all, for the tasks it aborted to end.
inline constexpr std::chrono::milliseconds kSessionTaskJoinLimit{2000};

// Empties the six slots one after the other (an empty slot is skipped), then waits until every
// aborted task has ended, at most `join_limit`; a task still running then is logged and left
// behind.
boost::asio::awaitable<void> abort_session_tasks(
    const SessionTaskSlots& slots, std::chrono::milliseconds join_limit = kSessionTaskJoinLimit);

}  // namespace engine::session_runtime
