#include "runtime/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/tests/runtime_fixture.hpp"
#include "runtime/timer.hpp"
#include "testing/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using runtime::ErrorKind;
using runtime::Task;
using runtime_test::kTestTimeout;
using runtime_test::RuntimeTest;

class SyncTest : public RuntimeTest {};

Task<void> yield_once() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// Waits, bounded, until `flag` is set by a task.
void await_flag(const std::atomic<bool>& flag) {
  ASSERT_TRUE(testing_support::eventually([&] { return flag.load(); }));
}

// Waits, bounded, until `count()` reaches `n` (tasks queued for a lock, say).
template <class Count>
void await_count(Count count, std::size_t n) {
  (void)testing_support::eventually([&] { return count() >= n; });
  ASSERT_EQ(count(), n);
}

// Waits, bounded, until `count` tasks are queued for `lock` (a Mutex or an RwLock).
template <class Lock>
void await_queued(Lock& lock, std::size_t count) {
  await_count([&lock] { return lock.queued(); }, count);
}

TEST_F(SyncTest, AbortedHolderReleasesTheMutex) {
  runtime::Mutex mutex;
  std::atomic<bool> holding{false};
  auto holder = rt->spawn([](runtime::Mutex& m, std::atomic<bool>& holding) -> Task<void> {
    auto guard = co_await m.lock();
    holding = true;
    co_await runtime::sleep(1h);
  }(mutex, holding));
  await_flag(holding);
  auto waiter = rt->spawn([](runtime::Mutex& m) -> Task<int> {
    auto guard = co_await m.lock();
    co_return 5;
  }(mutex));
  await_queued(mutex, 1);
  EXPECT_FALSE(waiter.is_finished());

  holder.abort();
  EXPECT_EQ(holder.wait_for(kTestTimeout).error().kind, ErrorKind::Aborted);
  auto r = waiter.wait_for(kTestTimeout);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5);
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST_F(SyncTest, AbortedWaiterLeavesTheQueueWithoutTakingTheLock) {
  runtime::Mutex mutex;
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  auto waiter =
      rt->spawn([](runtime::Mutex& m) -> Task<void> { auto g = co_await m.lock(); }(mutex));
  await_queued(mutex, 1);
  waiter.abort();
  EXPECT_EQ(waiter.wait_for(kTestTimeout).error().kind, ErrorKind::Aborted);
  EXPECT_EQ(mutex.queued(), 0u);
  guard.reset();
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST_F(SyncTest, GuardHeldAcrossAwaitsExcludesOtherTasks) {
  runtime::Mutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  int counter = 0;
  std::vector<runtime::JoinHandle<void>> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(rt->spawn([](runtime::Mutex& m, std::atomic<int>& inside,
                                 std::atomic<int>& overlaps, int& counter) -> Task<void> {
      for (int i = 0; i < 50; ++i) {
        auto guard = co_await m.lock();
        if (inside.fetch_add(1) != 0) ++overlaps;
        co_await yield_once();
        ++counter;
        inside.fetch_sub(1);
      }
    }(mutex, inside, overlaps, counter)));
  }
  for (auto& t : tasks) EXPECT_TRUE(t.wait_for(kTestTimeout));
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, 400);
}

// Aborts race with the hand-over of the lock; whatever wins, no ownership may be lost.
TEST_F(SyncTest, AbortRacingWithHandOverNeverLosesTheLock) {
  runtime::Mutex mutex;
  for (int round = 0; round < 200; ++round) {
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard) << "round " << round;
    auto waiter = rt->spawn([](runtime::Mutex& m) -> Task<void> {
      auto g = co_await m.lock();
      co_await yield_once();
    }(mutex));
    if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(round));
    guard.reset();
    waiter.abort();
    (void)waiter.wait_for(kTestTimeout);
    ASSERT_TRUE(waiter.is_finished());
  }
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST_F(SyncTest, RwLockSharesReadsAndQueuesReadersBehindAWriter) {
  runtime::RwLock lock;
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(lock.try_write());

  std::atomic<int> order{0};
  std::atomic<int> writer_at{-1};
  std::atomic<int> reader_at{-1};
  auto writer = rt->spawn(
      [](runtime::RwLock& l, std::atomic<int>& order, std::atomic<int>& at) -> Task<void> {
        auto g = co_await l.write();
        at = order++;
      }(lock, order, writer_at));
  await_queued(lock, 1);
  // A writer waits, so a new reader queues behind it instead of joining the readers.
  EXPECT_FALSE(lock.try_read());
  auto reader = rt->spawn(
      [](runtime::RwLock& l, std::atomic<int>& order, std::atomic<int>& at) -> Task<void> {
        auto g = co_await l.read();
        at = order++;
      }(lock, order, reader_at));
  await_queued(lock, 2);
  EXPECT_FALSE(writer.is_finished());
  EXPECT_FALSE(reader.is_finished());

  r1.reset();
  r2.reset();
  EXPECT_TRUE(writer.wait_for(kTestTimeout));
  EXPECT_TRUE(reader.wait_for(kTestTimeout));
  EXPECT_EQ(writer_at.load(), 0);
  EXPECT_EQ(reader_at.load(), 1);
  EXPECT_TRUE(lock.try_write());
}

TEST_F(SyncTest, AbortedWriterReleasesTheRwLock) {
  runtime::RwLock lock;
  std::atomic<bool> holding{false};
  auto writer = rt->spawn([](runtime::RwLock& l, std::atomic<bool>& holding) -> Task<void> {
    auto g = co_await l.write();
    holding = true;
    co_await runtime::sleep(1h);
  }(lock, holding));
  await_flag(holding);
  auto reader =
      rt->spawn([](runtime::RwLock& l) -> Task<void> { auto g = co_await l.read(); }(lock));
  await_queued(lock, 1);
  writer.abort();
  EXPECT_TRUE(reader.wait_for(kTestTimeout));
  EXPECT_TRUE(lock.try_write());
}

TEST_F(SyncTest, AbortedQueuedWriterLetsTheReadersBehindItIn) {
  runtime::RwLock lock;
  auto held = lock.try_read();
  ASSERT_TRUE(held);
  auto writer =
      rt->spawn([](runtime::RwLock& l) -> Task<void> { auto g = co_await l.write(); }(lock));
  await_queued(lock, 1);
  auto reader =
      rt->spawn([](runtime::RwLock& l) -> Task<void> { auto g = co_await l.read(); }(lock));
  await_queued(lock, 2);
  writer.abort();
  EXPECT_EQ(writer.wait_for(kTestTimeout).error().kind, ErrorKind::Aborted);
  // The first reader still holds its guard; the second one joins it.
  EXPECT_TRUE(reader.wait_for(kTestTimeout));
}

// How each lock is taken by a task, and what the task then holds.
struct LockKind {
  const char* name;
  std::function<Task<void>(runtime::Mutex&, runtime::RwLock&)> take;
};

std::vector<LockKind> lock_kinds() {
  return {
      {"mutex",
       [](runtime::Mutex& m, runtime::RwLock&) -> Task<void> { auto g = co_await m.lock(); }},
      {"read",
       [](runtime::Mutex&, runtime::RwLock& l) -> Task<void> { auto g = co_await l.read(); }},
      {"write",
       [](runtime::Mutex&, runtime::RwLock& l) -> Task<void> { auto g = co_await l.write(); }},
  };
}

// A handler queued on the task's own strand before the lock is asked for runs before any
// resumption that goes through the executor; a free lock is taken before it.
TEST_F(SyncTest, AFreeLockIsTakenWithoutATripThroughTheExecutor) {
  for (const auto& kind : lock_kinds()) {
    runtime::Mutex mutex;
    runtime::RwLock lock;
    auto r = run([](const LockKind& kind, runtime::Mutex& m, runtime::RwLock& l) -> Task<bool> {
      bool queued_ran = false;
      boost::asio::post(co_await boost::asio::this_coro::executor, [&] { queued_ran = true; });
      co_await kind.take(m, l);
      const bool overtook = !queued_ran;
      co_await yield_once();
      co_return overtook;
    }(kind, mutex, lock));
    ASSERT_TRUE(r) << kind.name;
    EXPECT_TRUE(*r) << kind.name;
  }
}

// A reader joins readers at once while nobody is queued.
TEST_F(SyncTest, AReaderJoinsHeldReadsWithoutWaiting) {
  runtime::RwLock lock;
  auto held = lock.try_read();
  ASSERT_TRUE(held);
  auto r = run([](runtime::RwLock& l) -> Task<bool> {
    bool queued_ran = false;
    boost::asio::post(co_await boost::asio::this_coro::executor, [&] { queued_ran = true; });
    auto g = co_await l.read();
    const bool overtook = !queued_ran;
    co_await yield_once();
    co_return overtook;
  }(lock));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
}

// An aborted task stops at a free lock as it stops at a taken one: the lock is not taken and
// nothing after it runs.
TEST_F(SyncTest, AnAbortedTaskDoesNotTakeAFreeLock) {
  for (const auto& kind : lock_kinds()) {
    runtime::Mutex mutex;
    runtime::RwLock lock;
    std::atomic<bool> started{false};
    std::atomic<bool> abort_sent{false};
    std::atomic<bool> took{false};
    auto task = rt->spawn([](const LockKind& kind, runtime::Mutex& m, runtime::RwLock& l,
                             std::atomic<bool>& started, std::atomic<bool>& abort_sent,
                             std::atomic<bool>& took) -> Task<void> {
      started = true;
      // The abort is queued on this task's strand while it runs, so it lands during the trip
      // below, which nothing cancels.
      (void)testing_support::eventually([&] { return abort_sent.load(); });
      co_await yield_once();
      co_await kind.take(m, l);
      took = true;
    }(kind, mutex, lock, started, abort_sent, took));
    await_flag(started);
    task.abort();
    abort_sent = true;
    auto r = task.wait_for(kTestTimeout);
    ASSERT_FALSE(r) << kind.name;
    EXPECT_EQ(r.error().kind, ErrorKind::Aborted) << kind.name;
    EXPECT_FALSE(took.load()) << kind.name;
    EXPECT_TRUE(mutex.try_lock().has_value()) << kind.name;
    EXPECT_TRUE(lock.try_write().has_value()) << kind.name;
  }
}

// Readers and writers of many tasks at once: a writer is always alone, readers never see a
// half-done write, and every write lands.
TEST_F(SyncTest, RwLockKeepsWritersAloneUnderContention) {
  runtime::RwLock lock;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> violations{0};
  int a = 0;
  int b = 0;
  std::vector<runtime::JoinHandle<void>> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(rt->spawn([](int t, runtime::RwLock& l, std::atomic<int>& readers,
                                 std::atomic<int>& writers, std::atomic<int>& violations, int& a,
                                 int& b) -> Task<void> {
      for (int i = 0; i < 200; ++i) {
        if ((i + t) % 4 == 0) {
          auto g = co_await l.write();
          if (writers.fetch_add(1) != 0 || readers.load() != 0) ++violations;
          ++a;
          if (i % 8 == 0) co_await yield_once();
          ++b;
          writers.fetch_sub(1);
        } else {
          auto g = co_await l.read();
          readers.fetch_add(1);
          if (writers.load() != 0 || a != b) ++violations;
          if (i % 8 == 1) co_await yield_once();
          readers.fetch_sub(1);
        }
      }
    }(t, lock, readers, writers, violations, a, b)));
  }
  for (auto& t : tasks) EXPECT_TRUE(t.wait_for(kTestTimeout));
  EXPECT_EQ(violations.load(), 0);
  auto g = lock.try_write();
  ASSERT_TRUE(g);
  EXPECT_EQ(a, 8 * 50);
  EXPECT_EQ(b, a);
}

// Keeps the only worker of a one-thread runtime busy until released, so that what is posted
// meanwhile runs afterwards, each strand's handlers in the order they were posted.
class BusyWorker {
 public:
  explicit BusyWorker(runtime::Runtime& rt) {
    boost::asio::post(rt.executor(), [this, gate = gate_.get_future()] {
      running_ = true;
      gate.wait();
    });
    await_flag(running_);
  }
  ~BusyWorker() { release(); }
  void release() {
    if (!std::exchange(released_, true)) gate_.set_value();
  }

 private:
  std::promise<void> gate_;
  std::atomic<bool> running_{false};
  bool released_ = false;
};

// A lock the test thread holds so that a task of each kind must queue, and a task of that kind
// that marks when it holds the lock.
struct HandOverKind {
  const char* name;
  std::function<std::function<void()>(runtime::Mutex&, runtime::RwLock&)> hold;
  std::function<Task<void>(runtime::Mutex&, runtime::RwLock&, std::atomic<bool>&)> take;
  std::function<std::size_t(runtime::Mutex&, runtime::RwLock&)> queued;
  std::function<bool(runtime::Mutex&, runtime::RwLock&)> free;
};

template <class Guard>
std::function<void()> releaser(std::optional<Guard> guard) {
  auto held = std::make_shared<std::optional<Guard>>(std::move(guard));
  return [held] { held->reset(); };
}

std::vector<HandOverKind> hand_over_kinds() {
  auto mutex_queue = [](runtime::Mutex& m, runtime::RwLock&) { return m.queued(); };
  auto lock_queue = [](runtime::Mutex&, runtime::RwLock& l) { return l.queued(); };
  auto lock_free = [](runtime::Mutex&, runtime::RwLock& l) { return l.try_write().has_value(); };
  return {
      {"mutex", [](runtime::Mutex& m, runtime::RwLock&) { return releaser(m.try_lock()); },
       [](runtime::Mutex& m, runtime::RwLock&, std::atomic<bool>& in) -> Task<void> {
         auto g = co_await m.lock();
         in = true;
       },
       mutex_queue, [](runtime::Mutex& m, runtime::RwLock&) { return m.try_lock().has_value(); }},
      {"read behind a writer",
       [](runtime::Mutex&, runtime::RwLock& l) { return releaser(l.try_write()); },
       [](runtime::Mutex&, runtime::RwLock& l, std::atomic<bool>& in) -> Task<void> {
         auto g = co_await l.read();
         in = true;
       },
       lock_queue, lock_free},
      {"write behind a reader",
       [](runtime::Mutex&, runtime::RwLock& l) { return releaser(l.try_read()); },
       [](runtime::Mutex&, runtime::RwLock& l, std::atomic<bool>& in) -> Task<void> {
         auto g = co_await l.write();
         in = true;
       },
       lock_queue, lock_free},
  };
}

// The abort reaches the waiter's strand before the lock is handed to it, and runs before its
// resumption: the waiter ends aborted without running on, and the lock goes to the next in line.
TEST(SyncHandOver, AnAbortLandingAfterTheHandOverGivesTheLockBack) {
  for (const auto& kind : hand_over_kinds()) {
    auto rt = runtime::Runtime::create(1).value();
    runtime::Mutex mutex;
    runtime::RwLock lock;
    auto release = kind.hold(mutex, lock);
    std::atomic<bool> first_in{false};
    std::atomic<bool> next_in{false};
    auto first = rt->spawn(kind.take(mutex, lock, first_in));
    await_count([&] { return kind.queued(mutex, lock); }, 1);
    auto next = rt->spawn(kind.take(mutex, lock, next_in));
    await_count([&] { return kind.queued(mutex, lock); }, 2);
    {
      BusyWorker busy(*rt);
      first.abort();
      release();
    }
    const auto ended = first.wait_for(kTestTimeout);
    ASSERT_FALSE(ended) << kind.name;
    EXPECT_EQ(ended.error().kind, ErrorKind::Aborted) << kind.name;
    EXPECT_FALSE(first_in) << kind.name;
    EXPECT_TRUE(next.wait_for(kTestTimeout)) << kind.name;
    EXPECT_TRUE(next_in) << kind.name;
    EXPECT_TRUE(kind.free(mutex, lock)) << kind.name;
  }
}

// The same for a notification: handed to a waiter whose abort runs first, it stays pending.
TEST(SyncHandOver, ANotificationHandedToAnAbortedWaiterStaysPending) {
  auto rt = runtime::Runtime::create(1).value();
  runtime::Notify notify;
  std::atomic<bool> woke{false};
  auto waiter = rt->spawn([](runtime::Notify& n, std::atomic<bool>& woke) -> Task<void> {
    co_await n.notified();
    woke = true;
  }(notify, woke));
  await_count([&] { return notify.queued(); }, 1);
  {
    BusyWorker busy(*rt);
    waiter.abort();
    notify.notify_one();
  }
  const auto ended = waiter.wait_for(kTestTimeout);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, ErrorKind::Aborted);
  EXPECT_FALSE(woke);
  EXPECT_TRUE(notify.pending());
}

}  // namespace
