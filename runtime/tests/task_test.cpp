/*
 * Exercises tasks from start to end: results handed to joiners, exceptions, aborts, timeouts,
 * dropped handles, group deadlines and the teardown of a runtime. The fixture tests either get a
 * task's outcome from `run` or spawn it and keep its handle to wait on or abort. Coroutines report
 * back through shared atomics and oneshot channels, and the abort and teardown tests first wait
 * until their tasks have started, so that there is a live coroutine frame to unwind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/tests/runtime_fixture.hpp"
#include "runtime/timer.hpp"
#include "runtime/worker_count.hpp"
#include "testing/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using runtime::ErrorKind;
using runtime::Task;
using runtime_test::kTestTimeout;
using runtime_test::RuntimeTest;

class TaskTest : public RuntimeTest {};

// Held as a coroutine local, it turns the destruction of the frame into a flag that the test can
// read, whether the body ended or was aborted. The shared pointer keeps the flag alive for
// whichever side finishes last. A copy would set the flag too, so build it in place.
struct SetOnDestroy {
  std::shared_ptr<std::atomic<bool>> flag;
  ~SetOnDestroy() { flag->store(true); }
};

Task<int> answer_later() {
  co_await runtime::sleep(1ms);
  co_return 42;
}

TEST_F(TaskTest, JoinGivesTheValueToTasksAndThreads) {
  auto inner = rt->spawn(answer_later());
  auto joined = run([](runtime::JoinHandle<int> h) -> Task<int> {
    auto r = co_await h.join();
    // A failed join would show up as -1, while 84 can only come from the 42 that passed through
    // the handle.
    co_return r ? *r * 2 : -1;
  }(std::move(inner)));
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, 84);

  auto direct = rt->spawn(answer_later());
  auto r = direct.wait_for(kTestTimeout);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
  EXPECT_TRUE(direct.is_finished());
  // The result is handed out once.
  EXPECT_EQ(direct.wait().error().kind, ErrorKind::AlreadyJoined);
}

TEST_F(TaskTest, ThrowingTaskReportsPanickedWithItsText) {
  auto r = run([]() -> Task<void> {
    // Suspending first makes the exception leave a resumed coroutine, not its initial run.
    co_await runtime::sleep(1ms);
    throw std::runtime_error("profile store broke");
  }());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Panicked);
  EXPECT_EQ(r.error().detail, "profile store broke");
}

TEST_F(TaskTest, AbortStopsASleepingTaskAndUnwindsIt) {
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  // The state comes in as parameters, which are kept in the coroutine frame. Captures would live
  // in the lambda object, which is destroyed at the end of this statement while the task still
  // runs.
  auto h = rt->spawn([](auto unwound, auto started) -> Task<int> {
    // Built before `started` is set, so once the test sees the start, an unwind has a guard to
    // destroy.
    SetOnDestroy guard{unwound};
    started->store(true);
    co_await runtime::sleep(1h);
    co_return 1;
  }(unwound, started));
  ASSERT_TRUE(testing_support::eventually([&] { return started->load(); }));
  EXPECT_FALSE(h.is_finished());

  const auto t0 = std::chrono::steady_clock::now();
  h.abort();
  auto r = h.wait_for(kTestTimeout);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Aborted);
  // The task sleeps for an hour, so an end within 5 s must come from the abort.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(unwound->load());
  EXPECT_TRUE(h.is_finished());
  h.abort();  // no effect once finished
}

TEST_F(TaskTest, WaitForTimesOutAndKeepsTheResult) {
  auto [tx, rx] = runtime::oneshot::channel<int>();
  auto h = rt->spawn([](auto rx) -> Task<int> {
    auto v = co_await rx.recv();
    co_return v ? *v : -1;
  }(std::move(rx)));
  // Nothing has been sent yet, so the task is still suspended in recv and this wait must expire.
  // It must not use up the result: the same handle delivers the 7 below.
  auto early = h.wait_for(20ms);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind, ErrorKind::Timeout);
  ASSERT_TRUE(std::move(tx).send(7));
  auto r = h.wait_for(kTestTimeout);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
}

TEST_F(TaskTest, DroppedHandleLeavesTheTaskRunning) {
  auto [tx, rx] = runtime::oneshot::channel<std::string>();
  {
    // The handle goes at the end of this block, normally while the task is still in its 5 ms
    // sleep.
    auto dropped = rt->spawn([](auto tx) -> Task<void> {
      co_await runtime::sleep(5ms);
      (void)std::move(tx).send("still ran");
    }(std::move(tx)));
  }
  auto r = run([](auto rx) -> Task<std::string> {
    auto v = co_await rx.recv();
    // If dropping the handle had ended the task, its sender would go unused and the error text
    // would be compared instead of the message.
    co_return v ? *v : v.error().to_string();
  }(std::move(rx)));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "still ran");
}

// Tasks run together until a deadline: what has not ended by then is aborted and named, and
// an abort of the caller aborts what still runs.
TEST_F(TaskTest, RunAllUntilAbortsWhatHasNotEndedByTheDeadline) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  auto quick = [](auto ran) -> Task<void> {
    ran->fetch_add(1);
    co_return;
  };
  auto started = std::make_shared<std::atomic<int>>(0);
  auto forever = [](auto unwound, auto started) -> Task<void> {
    SetOnDestroy guard{unwound};
    started->fetch_add(1);
    co_await runtime::sleep(1h);
  };
  // Builds new coroutines for each call, as one can run only once. The endless task sits at index
  // 1, between two quick ones.
  auto tasks = [&] {
    std::vector<Task<void>> out;
    out.push_back(quick(ran));
    out.push_back(forever(unwound, started));
    out.push_back(quick(ran));
    return out;
  };
  auto late = run(runtime::run_all_until(*rt, tasks(), std::chrono::steady_clock::now() + 1s));
  ASSERT_TRUE(late);
  // The result holds the positions of the aborted tasks in the input, here just the middle one.
  EXPECT_EQ(*late, std::vector<std::size_t>{1});
  EXPECT_EQ(ran->load(), 2);
  EXPECT_TRUE(testing_support::eventually([&] { return unwound->load(); }));

  // The first round left the flag set. The counters are not reset, so the second round brings
  // `ran` from 2 to 4 and `started` from 1 to 2. With the deadline an hour away, only the abort
  // can end the endless task in time.
  unwound->store(false);
  auto caller =
      rt->spawn(runtime::run_all_until(*rt, tasks(), std::chrono::steady_clock::now() + 1h));
  ASSERT_TRUE(
      testing_support::eventually([&] { return ran->load() == 4 && started->load() == 2; }));
  caller.abort();
  EXPECT_FALSE(caller.wait_for(kTestTimeout));
  EXPECT_TRUE(testing_support::eventually([&] { return unwound->load(); }))
      << "a task outlived the abort of its caller";
}

TEST(RuntimeLifecycle, DefaultWorkerCountFollowsTheMachineWithinBounds) {
  // Pairs of hardware threads and expected workers: the count is followed between 2 and 4, so 3
  // gives 3 and 256 gives 4. Zero matters because hardware_concurrency may return it when the
  // number is unknown.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 2}, {1, 2},  {2, 2},  {3, 3},
                                                       {4, 4}, {15, 4}, {256, 4}};
  for (auto [hardware, workers] : cases) {
    EXPECT_EQ(runtime::default_worker_count(hardware), workers) << hardware;
  }
  auto rt = runtime::Runtime::create().value();
  EXPECT_EQ(rt->worker_count(), runtime::default_worker_count(std::thread::hardware_concurrency()));
}

TEST(RuntimeLifecycle, DestroyingTheRuntimeAbortsWhatStillRuns) {
  auto rt = runtime::Runtime::create().value();
  EXPECT_GE(rt->worker_count(), 2u);
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<int>>(0);
  auto [tx, rx] = runtime::oneshot::channel<int>();
  auto waiting = rt->spawn([](auto rx, auto unwound, auto started) -> Task<void> {
    SetOnDestroy guard{unwound};
    ++*started;
    (void)co_await rx.recv();
  }(std::move(rx), unwound, started));
  auto sleeping = rt->spawn([](auto started) -> Task<void> {
    ++*started;
    co_await runtime::sleep(1h);
  }(started));
  // Both tasks must be running (and hold their guards) before the runtime goes.
  ASSERT_TRUE(testing_support::eventually([&] { return started->load() == 2; }));
  const auto t0 = std::chrono::steady_clock::now();
  // Neither task can end by itself here: `tx` stays open in this scope, and the other sleeps for
  // an hour. Their handles outlive the runtime and must still report the abort.
  rt.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(unwound->load());
  EXPECT_EQ(waiting.wait().error().kind, ErrorKind::Aborted);
  EXPECT_EQ(sleeping.wait().error().kind, ErrorKind::Aborted);
}

}  // namespace
