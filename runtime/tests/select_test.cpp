/*
 * Checks select, which waits on several sources at once and returns a variant whose index is the
 * position of the winning source in the argument list. The sources here are mpsc and broadcast
 * receivers, a deadline and an interval. Biased order prefers the earlier argument when several
 * are ready, while Random may pick any of them. The tests also check what happens to the sources
 * that did not win, and to one whose wait was aborted: they must lose no value and stay usable.
 */
#include "runtime/select.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime/tests/runtime_fixture.hpp"
#include "runtime/thread.hpp"

namespace {

using namespace std::chrono_literals;
using runtime::Deadline;
using runtime::ErrorKind;
using runtime::SelectOrder;
using runtime::Task;
using runtime_test::kTestTimeout;
using runtime_test::RuntimeTest;

class SelectTest : public RuntimeTest {};

TEST_F(SelectTest, PicksTheSourceThatIsReady) {
  auto [tx1, rx1] = runtime::mpsc::channel<int>(4);
  auto [tx2, rx2] = runtime::mpsc::channel<int>(4);
  ASSERT_TRUE(tx2.try_send(7));
  auto r = run([](runtime::mpsc::Receiver<int>& a, runtime::mpsc::Receiver<int>& b) -> Task<int> {
    // The deadline is shorter than the fixture's 10 s limit, so a missed value shows up as -100
    // and not as a test that hangs.
    auto won = co_await runtime::select(SelectOrder::Biased, a, b, Deadline::after(5s));
    // Index 1 is b. An error from b gives -1 and any other winner -100, so the two failures can be
    // told apart.
    co_return won.index() == 1 ? std::get<1>(won).value_or(-1) : -100;
  }(rx1, rx2));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
}

TEST_F(SelectTest, BiasedTakesTheFirstReadyRandomTakesEither) {
  auto [tx1, rx1] = runtime::mpsc::channel<int>(512);
  auto [tx2, rx2] = runtime::mpsc::channel<int>(512);
  // Each run of pick takes 100 values in total, so with 200 in each channel neither runs empty:
  // after the biased run rx1 still has 100, enough even if Random took them all from there.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(tx1.try_send(1) && tx2.try_send(2));
  auto pick = [](SelectOrder order, runtime::mpsc::Receiver<int>& a,
                 runtime::mpsc::Receiver<int>& b) -> Task<std::set<std::size_t>> {
    std::set<std::size_t> winners;
    for (int i = 0; i < 100; ++i) winners.insert((co_await runtime::select(order, a, b)).index());
    co_return winners;
  };
  auto biased = run(pick(SelectOrder::Biased, rx1, rx2));
  ASSERT_TRUE(biased);
  EXPECT_EQ(*biased, (std::set<std::size_t>{0}));
  auto random = run(pick(SelectOrder::Random, rx1, rx2));
  ASSERT_TRUE(random);
  // With an even choice, 100 picks all landing on one side is a chance of about 1 in 2 to the
  // power of 99.
  EXPECT_EQ(*random, (std::set<std::size_t>{0, 1}));
}

TEST_F(SelectTest, DeadlineWinsWhenNothingArrivesAndTheChannelKeepsLaterValues) {
  auto [tx, rx] = runtime::mpsc::channel<int>(4);
  auto r = run([](runtime::mpsc::Receiver<int>& rx) -> Task<std::size_t> {
    auto won = co_await runtime::select(SelectOrder::Biased, rx, Deadline::after(20ms));
    co_return won.index();
  }(rx));
  ASSERT_TRUE(r);
  // The deadline is the second argument, hence index 1.
  EXPECT_EQ(*r, 1u);
  ASSERT_TRUE(tx.try_send(3));
  EXPECT_EQ(*rx.try_recv(), 3);
}

TEST_F(SelectTest, WaitsForWhicheverSourceBecomesReady) {
  // tx never sends but has to stay alive: a closed receiver counts as ready and could win the
  // select with an error.
  auto [tx, rx] = runtime::mpsc::channel<int>(4);
  auto [events_tx, events] = runtime::broadcast::channel<int>(8);
  auto waiter = rt->spawn(
      [](runtime::mpsc::Receiver<int>& rx, runtime::broadcast::Receiver<int>& events) -> Task<int> {
        auto won = co_await runtime::select(SelectOrder::Random, rx, events, Deadline::after(10s));
        if (won.index() != 1) co_return -1;
        co_return std::get<1>(won).value_or(-2);
      }(rx, events));
  // Neither source has anything yet, so the select must still be waiting when the event is sent.
  EXPECT_FALSE(waiter.wait_for(20ms));
  ASSERT_TRUE(events_tx.send(5));
  auto r = waiter.wait_for(kTestTimeout);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5);
}

// Two producers race; every value must reach the consumer exactly once.
TEST_F(SelectTest, LosingSourcesLoseNothing) {
  auto [tx1, rx1] = runtime::mpsc::channel<int>(4);
  auto [tx2, rx2] = runtime::mpsc::channel<int>(4);
  constexpr int kEach = 300;
  auto feed = [](runtime::mpsc::Sender<int> tx, int base) {
    for (int i = 0; i < kEach; ++i) {
      if (!tx.blocking_send(base + i, 5s)) return;
      // The pauses, after values 0, 16, 32 and so on, give the consumer a chance to empty the
      // channels, so that some selects have to wait.
      if (i % 16 == 0) std::this_thread::sleep_for(50us);
    }
  };
  // The bases keep the values apart: 0 to 299 from one producer and 10000 to 10299 from the other,
  // so a lost or repeated value can be traced.
  std::thread p1(feed, std::move(tx1), 0);
  std::thread p2(feed, std::move(tx2), 10000);
  auto r = run([](runtime::mpsc::Receiver<int>& a,
                  runtime::mpsc::Receiver<int>& b) -> Task<std::vector<int>> {
    std::vector<int> got;
    bool a_open = true, b_open = true;
    while (a_open || b_open) {
      auto won = co_await runtime::select(SelectOrder::Random, a, b);
      // Both alternatives have the same type, so one reference serves whichever channel won.
      auto& v = won.index() == 0 ? std::get<0>(won) : std::get<1>(won);
      if (v) {
        got.push_back(*v);
      } else {
        (won.index() == 0 ? a_open : b_open) = false;
        // A closed receiver is always ready; wait on the other one alone.
        auto& open = won.index() == 0 ? b : a;
        while (auto rest = co_await open.recv()) got.push_back(*rest);
        // The inner loop ended because the other channel closed too, so this leaves even though
        // that channel's flag is still true.
        break;
      }
    }
    co_return got;
  }(rx1, rx2));
  // Both joins come before the first ASSERT that could return. They end even if the consumer
  // stopped early, as feed gives up when a send fails or has waited 5 s.
  p1.join();
  p2.join();
  ASSERT_TRUE(r);
  // A multiset keeps repeats, so the size of 600 together with a count of 1 for each expected
  // value rules out both losses and duplicates.
  std::multiset<int> seen(r->begin(), r->end());
  ASSERT_EQ(seen.size(), 2u * kEach);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(seen.count(i), 1u);
    EXPECT_EQ(seen.count(10000 + i), 1u);
  }
}

TEST_F(SelectTest, IntervalTicksAsASource) {
  auto r = run([]() -> Task<int> {
    auto interval = runtime::Interval::create(co_await boost::asio::this_coro::executor, 5ms);
    int ticks = 0;
    // tx has to outlive the loop: rx comes first in a biased select, so once closed it would win
    // each time and the ticks would never reach 3.
    auto [tx, rx] = runtime::mpsc::channel<int>(1);
    while (ticks < 3) {
      auto won = co_await runtime::select(SelectOrder::Biased, rx, *interval);
      if (won.index() == 1) ++ticks;
    }
    co_return ticks;
  }());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 3);
}

TEST_F(SelectTest, AbortEndsAWaitingSelect) {
  auto [tx, rx] = runtime::mpsc::channel<int>(4);
  auto waiter = rt->spawn([](runtime::mpsc::Receiver<int>& rx) -> Task<void> {
    (void)co_await runtime::select(SelectOrder::Biased, rx, Deadline::after(1h));
  }(rx));
  // Makes sure the task is waiting inside the select before it is aborted.
  EXPECT_FALSE(waiter.wait_for(20ms));
  waiter.abort();
  auto r = waiter.wait_for(kTestTimeout);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Aborted);
  // The receiver is intact after the aborted wait.
  ASSERT_TRUE(tx.try_send(1));
  // The task only had a reference to rx, and its ended wait must not have swallowed the value sent
  // afterwards.
  EXPECT_EQ(*rx.try_recv(), 1);
}

}  // namespace
