// The slots that hold the abort handles of a running session's tasks. Storing never aborts
// what a slot held, so whoever fills a slot empties it by aborting first.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "engine/shared.hpp"

namespace engine::commands::game {

// Drops the handle found in the slot without aborting its task, and keeps `handle`.
boost::asio::awaitable<void> store_task(const TaskSlot& slot, runtime::JoinHandle<void> handle);

// Takes the handle out and asks its task to stop; does not wait for it to end.
boost::asio::awaitable<void> empty_task_slot(const TaskSlot& slot);

// The six tasks of a Train Sim World session, in the order they are emptied.
struct SessionTaskSlots {
  TaskSlot connection_bridge;
  TaskSlot connection_watchdog;
  TaskSlot rediscovery;
  TaskSlot dashboard_subscriptions;
  TaskSlot live_weather;
  TaskSlot dashboard_feed;
};

// Empties the six slots one after the other; an empty slot is skipped.
boost::asio::awaitable<void> abort_session_tasks(const SessionTaskSlots& slots);

}  // namespace engine::commands::game
