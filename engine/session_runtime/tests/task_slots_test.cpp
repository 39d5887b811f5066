#include "engine/session_runtime/task_slots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"

namespace {

using namespace std::chrono_literals;
using engine::commands::game::abort_session_tasks;
using engine::commands::game::empty_task_slot;
using engine::commands::game::SessionTaskSlots;
using engine::commands::game::store_task;

class TaskSlotTest : public ::testing::Test {
 protected:
  void SetUp() override { rt = std::move(*runtime::Runtime::create(2)); }

  void run(boost::asio::awaitable<void> body) { ASSERT_TRUE(rt->spawn(std::move(body)).wait()); }

  // A task that would run for a minute; the second handle watches it end.
  struct Parked {
    runtime::JoinHandle<void> handle;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  // Returns once the task runs, so that its end is always marked.
  Parked park() {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto handle = rt->spawn([](auto started, auto ended) -> boost::asio::awaitable<void> {
      struct Mark {
        std::shared_ptr<std::atomic<bool>> ended;
        ~Mark() { *ended = true; }
      } mark{ended};
      *started = true;
      co_await runtime::sleep(60s);
    }(started, ended));
    EXPECT_TRUE(ends_within(*started, 5000ms));
    return {std::move(handle), ended};
  }

  static bool ends_within(const std::atomic<bool>& ended, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return ended;
  }

  std::unique_ptr<runtime::Runtime> rt;
};

TEST_F(TaskSlotTest, StoringDropsTheOldHandleWithoutAbortingItsTask) {
  auto slot = engine::make_task_slot();
  auto first = park();
  auto second = park();
  run(store_task(slot, std::move(first.handle)));
  run(store_task(slot, std::move(second.handle)));
  EXPECT_FALSE(ends_within(*first.ended, 50ms));
  run(empty_task_slot(slot));
  EXPECT_TRUE(ends_within(*second.ended, 5000ms));
  EXPECT_FALSE(slot->value.has_value());
  EXPECT_FALSE(*first.ended);
}

TEST_F(TaskSlotTest, AStoreCutShortByAnAbortStopsTheTaskItWasStoring) {
  auto slot = engine::make_task_slot();
  auto parked = park();
  auto held = slot->mutex.try_lock();
  ASSERT_TRUE(held);
  auto storing = rt->spawn(store_task(slot, std::move(parked.handle)));
  storing.abort();
  (void)storing.wait_for(5s);
  EXPECT_TRUE(ends_within(*parked.ended, 5000ms)) << "the task was left running, unowned";
  held.reset();
  EXPECT_FALSE(slot->value.has_value());
}

TEST_F(TaskSlotTest, AbortSessionTasksEmptiesFilledSlotsAndSkipsEmptyOnes) {
  SessionTaskSlots slots{engine::make_task_slot(), engine::make_task_slot(),
                         engine::make_task_slot(), engine::make_task_slot(),
                         engine::make_task_slot(), engine::make_task_slot()};
  auto bridge = park();
  auto feed = park();
  run(store_task(slots.connection_bridge, std::move(bridge.handle)));
  run(store_task(slots.dashboard_feed, std::move(feed.handle)));
  run(abort_session_tasks(slots));
  EXPECT_TRUE(ends_within(*bridge.ended, 5000ms));
  EXPECT_TRUE(ends_within(*feed.ended, 5000ms));
  for (const auto* slot :
       {&slots.connection_bridge, &slots.connection_watchdog, &slots.rediscovery,
        &slots.dashboard_subscriptions, &slots.live_weather, &slots.dashboard_feed}) {
    EXPECT_FALSE((*slot)->value.has_value());
  }
  run(abort_session_tasks(slots));  // all empty: nothing to do
}

}  // namespace
