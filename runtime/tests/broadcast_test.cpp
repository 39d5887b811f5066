/*
 * Checks the broadcast channel, where receivers read the same stream of values, each from its own
 * position, out of a ring of fixed capacity. Most tests send and read back on the test thread, so
 * positions and lag counts are exact; the rest receive inside tasks or block on a plain thread. A
 * receiver that fell behind gets one lag error, then the oldest value still held, and Closed only
 * after the last held value. Moving a channel end into a local of a short block destroys it there,
 * which is how the tests drop a sender or receiver at a chosen point.
 */
#include "runtime/broadcast.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime/tests/runtime_fixture.hpp"
#include "runtime/timer.hpp"

namespace {

using namespace std::chrono_literals;
using runtime::ErrorKind;
using runtime::Task;
using runtime_test::kTestTimeout;
using runtime_test::RuntimeTest;

class BroadcastTest : public RuntimeTest {};

TEST_F(BroadcastTest, SlowReceiverGetsTheLagCountThenTheOldestHeldEvent) {
  auto [tx, rx] = runtime::broadcast::channel<int>(256);
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(tx.send(i));
  auto lag = rx.try_recv();
  ASSERT_FALSE(lag);
  EXPECT_EQ(lag.error().kind, ErrorKind::Lagged);
  // 300 values went into 256 slots, so 0 to 43 were overwritten: 300 - 256 = 44 lost, and 44 is
  // the oldest value left.
  EXPECT_EQ(lag.error().lagged, 44u);
  for (int i = 44; i < 300; ++i) {
    auto r = rx.try_recv();
    ASSERT_TRUE(r) << "event " << i;
    EXPECT_EQ(*r, i);
  }
  // Empty and not Closed, because tx is still alive.
  EXPECT_EQ(rx.try_recv().error().kind, ErrorKind::Empty);
}

// The ring's slots are made as values come: it wraps only once all 40 are in use.
TEST_F(BroadcastTest, ValuesStayInOrderUntilTheRingWrapsAtItsCapacity) {
  auto [tx, keeping_up] = runtime::broadcast::channel<std::string>(40);
  // Nothing has been sent yet, so both receivers start at value 0.
  auto behind = keeping_up.resubscribe();
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(tx.send(std::to_string(i)));
    // keeping_up reads along up to 29, stops while 30 to 69 pile up, and reads along again from
    // 70; behind reads nothing until the loop is over.
    if (i < 30 || i >= 70) {
      auto r = keeping_up.try_recv();
      ASSERT_TRUE(r) << "value " << i;
      EXPECT_EQ(*r, std::to_string(i));
    }
    if (i == 69) {
      // 30 to 69 are still held for both receivers: the 40 slots of the full ring.
      for (int j = 30; j < 70; ++j) EXPECT_EQ(*keeping_up.try_recv(), std::to_string(j));
    }
  }
  auto lag = behind.try_recv();
  ASSERT_FALSE(lag);
  // 100 sent less the 40 still held leaves 60 lost, whatever the other receiver has read
  // meanwhile.
  EXPECT_EQ(lag.error().lagged, 60u);
  for (int i = 60; i < 100; ++i) EXPECT_EQ(*behind.try_recv(), std::to_string(i));
  EXPECT_EQ(behind.try_recv().error().kind, ErrorKind::Empty);
}

TEST_F(BroadcastTest, SameCaseThroughTheAwaitingReceive) {
  auto [tx, rx] = runtime::broadcast::channel<int>(256);
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(tx.send(i));
  auto r = run([](runtime::broadcast::Receiver<int> rx) -> Task<std::vector<long>> {
    std::vector<long> seen;  // a lag as its negated count
    // One lag report plus the 256 held values make 257 receives; one more would wait, as the
    // sender stays open.
    for (int i = 0; i < 257; ++i) {
      auto v = co_await rx.recv();
      // The cast comes before the minus sign, so the result is negative even if the count is
      // unsigned.
      seen.push_back(v ? *v : -static_cast<long>(v.error().lagged));
    }
    co_return seen;
  }(std::move(rx)));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 257u);
  EXPECT_EQ(r->front(), -44);
  // Element 0 is the lag, so element i holds 43 + i: element 1 is 44 and element 256 is 299.
  for (std::size_t i = 1; i < r->size(); ++i) EXPECT_EQ((*r)[i], static_cast<long>(43 + i));
}

TEST_F(BroadcastTest, ReceiversSeeOnlyWhatWasSentAfterTheySubscribed) {
  auto [tx, first] = runtime::broadcast::channel<int>(8);
  { auto gone = std::move(first); }
  // With no receiver left the send fails and the error carries the value back to the caller.
  auto lost = tx.send(1);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().error.kind, ErrorKind::Closed);
  EXPECT_EQ(lost.error().value, 1);

  // A new subscription makes the channel usable again, but it starts after the failed send and
  // never sees 1.
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.try_recv().error().kind, ErrorKind::Empty);
  // A successful send returns how many receivers it reached: one here, three once copy and fresh
  // exist.
  EXPECT_EQ(tx.send(2).value(), 1u);
  auto copy = rx;  // same position: both still have 2 ahead
  // Unlike a copy, this starts at the end of the stream, so 2 is skipped and 3 is the first value
  // it gets.
  auto fresh = rx.resubscribe();
  EXPECT_EQ(tx.send(3).value(), 3u);
  EXPECT_EQ(*rx.try_recv(), 2);
  EXPECT_EQ(*copy.try_recv(), 2);
  EXPECT_EQ(*fresh.try_recv(), 3);
  EXPECT_EQ(*rx.try_recv(), 3);
  EXPECT_EQ(*copy.try_recv(), 3);
}

TEST_F(BroadcastTest, TwoReceiversEachGetEveryEventAtTheirOwnPace) {
  auto [tx, fast] = runtime::broadcast::channel<int>(64);
  auto slow = tx.subscribe();
  auto collect = [](runtime::broadcast::Receiver<int> rx, bool dawdle) -> Task<std::vector<int>> {
    std::vector<int> got;
    for (;;) {
      auto v = co_await rx.recv();
      // Any error ends the loop, a lag as well as Closed, so a receiver that lagged would return a
      // short list and fail the comparison below.
      if (!v) break;
      got.push_back(*v);
      if (dawdle) co_await runtime::sleep(100us);
    }
    co_return got;
  };
  auto a = rt->spawn(collect(std::move(fast), false));
  auto b = rt->spawn(collect(std::move(slow), true));
  // Paced so that the slow receiver never falls 64 behind.
  auto producer = run([](runtime::broadcast::Sender<int> tx) -> Task<void> {
    for (int i = 0; i < 50; ++i) {
      (void)tx.send(i);
      co_await runtime::sleep(1ms);
    }
  }(std::move(tx)));
  // The only sender was moved into the producer, so its end closes the channel, and that is what
  // ends both collect loops.
  ASSERT_TRUE(producer);
  std::vector<int> all(50);
  for (int i = 0; i < 50; ++i) all[i] = i;
  auto ra = a.wait_for(kTestTimeout);
  auto rb = b.wait_for(kTestTimeout);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(*ra, all);
  EXPECT_EQ(*rb, all);
}

TEST_F(BroadcastTest, ClosedComesAfterTheLagAndTheRemainingEvents) {
  auto [tx, rx] = runtime::broadcast::channel<int>(2);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(tx.send(i));
  { auto gone = std::move(tx); }
  // Four sends into two slots overwrite 0 and 1, hence a lag of 2.
  EXPECT_EQ(rx.try_recv().error().lagged, 2u);
  EXPECT_EQ(*rx.try_recv(), 2);
  EXPECT_EQ(*rx.try_recv(), 3);
  EXPECT_EQ(rx.try_recv().error().kind, ErrorKind::Closed);
}

TEST_F(BroadcastTest, PayloadIsReleasedOnceEveryReceiverIsDoneWithIt) {
  auto [tx, a] = runtime::broadcast::channel<std::shared_ptr<int>>(4);
  auto b = tx.subscribe();
  auto payload = std::make_shared<int>(1);
  ASSERT_TRUE(tx.send(payload));
  // One reference is the local payload, the other the channel's; both receivers share that single
  // held copy.
  EXPECT_EQ(payload.use_count(), 2);
  (void)a.try_recv();
  EXPECT_EQ(payload.use_count(), 2);
  // The last reader takes the held value itself.
  (void)b.try_recv();
  EXPECT_EQ(payload.use_count(), 1);

  // In this round b never reads: destroying it has to count as being done with the value, or the
  // channel would keep its reference.
  ASSERT_TRUE(tx.send(payload));
  (void)a.try_recv();
  { auto gone = std::move(b); }  // never read it
  EXPECT_EQ(payload.use_count(), 1);
}

TEST_F(BroadcastTest, BlockingReceiveOnAPlainThread) {
  auto [tx, rx] = runtime::broadcast::channel<int>(4);
  // A timeout does not use up the receiver: the same rx gets the 8 further down.
  auto timeout = rx.blocking_recv(10ms);
  ASSERT_FALSE(timeout);
  EXPECT_EQ(timeout.error().kind, ErrorKind::Timeout);
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    (void)tx.send(8);
  });
  auto r = rx.blocking_recv(kTestTimeout);
  // Joined before the ASSERT, which returns from the test on failure; destroying a std::thread
  // that is still joinable terminates the process.
  sender.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 8);
  // The sender went with its thread.
  EXPECT_EQ(rx.blocking_recv(kTestTimeout).error().kind, ErrorKind::Closed);
}

}  // namespace
