#include "engine/session_runtime/task_slots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "engine/tests/bus_log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "testing/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using engine::session_runtime::abort_session_tasks;
using engine::session_runtime::empty_task_slot;
using engine::session_runtime::SessionTaskSlots;
using engine::session_runtime::store_task;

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
    return engine_test::eventually([&] { return ended.load(); }, limit);
  }

  // A task stuck where no abort reaches it (its worker blocked in a call) until `unblock`.
  struct Stuck {
    runtime::JoinHandle<void> handle;
    std::promise<void> unblock;
  };
  Stuck stuck() {
    std::promise<void> unblock;
    auto blocked = std::make_shared<std::atomic<bool>>(false);
    auto handle =
        rt->spawn([](std::shared_future<void> unblocked,
                     std::shared_ptr<std::atomic<bool>> blocked) -> boost::asio::awaitable<void> {
          *blocked = true;
          unblocked.wait();
          co_return;
        }(unblock.get_future().share(), blocked));
    EXPECT_TRUE(ends_within(*blocked, 5000ms));
    return {std::move(handle), std::move(unblock)};
  }

  static bool warned_about(const testing_support::LogCapture& logs, const std::string& task) {
    for (const auto& r : logs.records()) {
      if (r.message == "session task did not end after its abort" && r.field("task") == task)
        return r.level == logging::Level::Warn;
    }
    return false;
  }

  std::unique_ptr<runtime::Runtime> rt;
};

TEST_F(TaskSlotTest, StoringStopsTheTaskItReplacesBeforeItReturns) {
  auto slot = engine::core::make_task_slot();
  auto first = park();
  auto second = park();
  run(store_task(slot, std::move(first.handle)));
  // A join limit that no loaded machine reaches: the store returns once the task has ended.
  run(store_task(slot, std::move(second.handle), 60s));
  EXPECT_TRUE(*first.ended) << "the replaced task was still running";
  EXPECT_FALSE(*second.ended);
  run(empty_task_slot(slot));
  EXPECT_TRUE(ends_within(*second.ended, 5000ms));
  EXPECT_FALSE(slot->value.has_value());
}

// The store holds its caller up no longer than the join limit and names the task in the log.
TEST_F(TaskSlotTest, StoringOverATaskThatDoesNotEndGivesUpAfterTheJoinLimit) {
  testing_support::LogCapture logs;
  auto slot = engine::core::make_task_slot();
  auto blocked = stuck();
  auto next = park();
  run(store_task(slot, std::move(blocked.handle)));
  // The stuck task cannot end before it is unblocked below, so the store gives up at the limit
  // however slow the machine; the ten seconds only bound a store that would wait for it.
  const auto stored = rt->spawn(store_task(slot, std::move(next.handle), 100ms)).wait_for(10s);
  blocked.unblock.set_value();
  ASSERT_TRUE(stored) << "the store waited for the stuck task";
  EXPECT_TRUE(warned_about(logs, "replaced")) << "no warning names the stuck task";
  run(empty_task_slot(slot));
  EXPECT_TRUE(ends_within(*next.ended, 5000ms));
}

TEST_F(TaskSlotTest, AStoreCutShortByAnAbortStopsTheTaskItWasStoring) {
  auto slot = engine::core::make_task_slot();
  auto parked = park();
  auto held = slot->mutex.try_lock();
  ASSERT_TRUE(held);
  auto storing = rt->spawn(engine::session_runtime::store_task(slot, std::move(parked.handle)));
  storing.abort();
  (void)storing.wait_for(5s);
  EXPECT_TRUE(ends_within(*parked.ended, 5000ms)) << "the task was left running, unowned";
  held.reset();
  EXPECT_FALSE(slot->value.has_value());
}

TEST_F(TaskSlotTest, AbortSessionTasksEmptiesFilledSlotsAndSkipsEmptyOnes) {
  SessionTaskSlots slots{engine::core::make_task_slot(), engine::core::make_task_slot(),
                         engine::core::make_task_slot(), engine::core::make_task_slot(),
                         engine::core::make_task_slot(), engine::core::make_task_slot()};
  auto bridge = park();
  auto feed = park();
  run(engine::session_runtime::store_task(slots.connection_bridge, std::move(bridge.handle)));
  run(engine::session_runtime::store_task(slots.dashboard_feed, std::move(feed.handle)));
  run(engine::session_runtime::abort_session_tasks(slots));
  EXPECT_TRUE(ends_within(*bridge.ended, 5000ms));
  EXPECT_TRUE(ends_within(*feed.ended, 5000ms));
  for (const auto* slot :
       {&slots.connection_bridge, &slots.connection_watchdog, &slots.rediscovery,
        &slots.dashboard_subscriptions, &slots.live_weather, &slots.dashboard_feed}) {
    EXPECT_FALSE((*slot)->value.has_value());
  }
  run(engine::session_runtime::abort_session_tasks(slots));  // all empty: nothing to do
}

// A task stuck where no abort reaches it (its worker blocked in a call) holds the caller up no
// longer than the join limit and is named in the log; the tasks that do end are waited for.
TEST_F(TaskSlotTest, AbortSessionTasksGivesUpOnATaskThatDoesNotEnd) {
  testing_support::LogCapture logs;
  SessionTaskSlots slots{engine::core::make_task_slot(), engine::core::make_task_slot(),
                         engine::core::make_task_slot(), engine::core::make_task_slot(),
                         engine::core::make_task_slot(), engine::core::make_task_slot()};
  auto blocked = stuck();
  auto feed = park();
  run(engine::session_runtime::store_task(slots.rediscovery, std::move(blocked.handle)));
  run(engine::session_runtime::store_task(slots.dashboard_feed, std::move(feed.handle)));

  const auto aborted =
      rt->spawn(engine::session_runtime::abort_session_tasks(slots, 100ms)).wait_for(10s);
  blocked.unblock.set_value();
  ASSERT_TRUE(aborted) << "the caller waited for the stuck task";
  EXPECT_TRUE(ends_within(*feed.ended, 5000ms));
  EXPECT_TRUE(warned_about(logs, "rediscovery")) << "no warning names the stuck task";
}

}  // namespace
