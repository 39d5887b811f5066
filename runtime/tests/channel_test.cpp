/*
 * Checks the two channels that hand each value to a single receiver: mpsc, a bounded queue with
 * copyable senders, and oneshot, which carries one value. Tasks, plain threads and the test thread
 * take either end, so the awaiting, blocking and try forms are mixed on one channel. A failed send
 * returns the value with its error, and a channel closes when one side is destroyed. Short waits
 * of 20 ms that must fail show that a task is really held up before the test lets it go on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/mpsc.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/tests/runtime_fixture.hpp"
#include "runtime/thread.hpp"
#include "runtime/timer.hpp"

namespace {

using namespace std::chrono_literals;
using runtime::ErrorKind;
using runtime::Task;
using runtime_test::kTestTimeout;
using runtime_test::RuntimeTest;

class ChannelTest : public RuntimeTest {};

// Receives until the channel closes.
Task<std::vector<int>> drain(runtime::mpsc::Receiver<int> rx) {
  // The receiver is a by-value parameter and so lives in the coroutine's frame, which lets a
  // caller spawn this and move on. An empty queue only makes the loop wait; an error from recv
  // ends it.
  std::vector<int> got;
  while (auto v = co_await rx.recv()) got.push_back(*v);
  co_return got;
}

TEST_F(ChannelTest, MpscClosesOnceEverySenderIsGoneAndTheQueueIsEmpty) {
  auto [tx, rx] = runtime::mpsc::channel<int>(8);
  {
    // A copy is a sender of its own. It dies with this block, and the channel must stay open
    // because tx still exists.
    auto second = tx;
    ASSERT_TRUE(tx.try_send(1));
    ASSERT_TRUE(second.try_send(2));
  }
  ASSERT_TRUE(tx.try_send(3));
  EXPECT_EQ(*rx.try_recv(), 1);
  { auto gone = std::move(tx); }
  // What is queued is still delivered after the last sender went away.
  auto r = run(drain(std::move(rx)));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<int>{2, 3}));
}

TEST_F(ChannelTest, MpscTrySendGivesTheValueBack) {
  auto [tx, rx] = runtime::mpsc::channel<std::string>(1);
  // The capacity is 1, so this value fills the queue and the next one is refused.
  ASSERT_TRUE(tx.try_send("a"));
  auto full = tx.try_send("b");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().error.kind, ErrorKind::Full);
  EXPECT_EQ(full.error().value, "b");
  EXPECT_EQ(rx.try_recv().value(), "a");
  EXPECT_EQ(rx.try_recv().error().kind, ErrorKind::Empty);

  { auto gone = std::move(rx); }
  // The sender can see that the receiver is gone without trying to send.
  EXPECT_TRUE(tx.is_closed());
  auto closed = tx.try_send("c");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().error.kind, ErrorKind::Closed);
  EXPECT_EQ(closed.error().value, "c");
}

TEST_F(ChannelTest, MpscSendWaitsForRoom) {
  auto [tx, rx] = runtime::mpsc::channel<int>(1);
  // The lambda takes the sender as a parameter and captures nothing: parameters are kept in the
  // coroutine's frame, while captures would die with the temporary lambda at the end of this
  // statement, before the task is done.
  auto producer = rt->spawn([](runtime::mpsc::Sender<int> tx) -> Task<void> {
    for (int i = 0; i < 5; ++i) (void)co_await tx.send(i);
  }(std::move(tx)));
  // The producer is held back by the full channel until the consumer takes something.
  EXPECT_FALSE(producer.wait_for(20ms));
  auto r = run(drain(std::move(rx)));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<int>{0, 1, 2, 3, 4}));
  // The drain could only end after the producer's sender was destroyed, so the producer is
  // finishing by now.
  EXPECT_TRUE(producer.wait_for(kTestTimeout));
}

TEST_F(ChannelTest, BlockingSendFromAPlainThreadFeedsATask) {
  // With room for only 2 of the 100 values, the thread has to wait whenever the consumer falls
  // behind.
  auto [tx, rx] = runtime::mpsc::channel<int>(2);
  auto consumer = rt->spawn(drain(std::move(rx)));
  auto thread = runtime::spawn_thread("test-feeder", [tx = std::move(tx)]() mutable {
    // A failing ASSERT returns from this lambda only, so the feeding stops early and the size
    // check below fails as well.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.blocking_send(i, 5s));
  });
  ASSERT_TRUE(thread);
  thread->join();
  auto r = consumer.wait_for(kTestTimeout);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ((*r)[i], i);
}

TEST_F(ChannelTest, BlockingSendTimesOutOrSeesTheReceiverGo) {
  auto [tx, rx] = runtime::mpsc::channel<int>(1);
  // Fills the only slot and nobody reads it, so both blocking sends below have to wait.
  ASSERT_TRUE(tx.try_send(1));
  auto late = tx.blocking_send(2, 20ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().error.kind, ErrorKind::Timeout);
  EXPECT_EQ(late.error().value, 2);

  // The optional lets the other thread destroy the receiver by reset() while this one is blocked
  // in the send.
  std::optional<runtime::mpsc::Receiver<int>> holder(std::move(rx));
  std::thread dropper([&] {
    std::this_thread::sleep_for(20ms);
    holder.reset();
  });
  auto closed = tx.blocking_send(3, kTestTimeout);
  // Joined before the ASSERT below, since leaving the test with a joinable thread terminates the
  // process.
  dropper.join();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().error.kind, ErrorKind::Closed);
}

TEST_F(ChannelTest, ForceSendDropsTheOldestWhenFull) {
  auto [tx, rx] = runtime::mpsc::channel<int>(3);
  std::vector<bool> dropped;
  // The result tells whether an old value was dropped: 4 pushes out 1 and 5 pushes out 2, which
  // leaves 3, 4 and 5.
  for (int i = 1; i <= 5; ++i) dropped.push_back(tx.force_send(i).value());
  EXPECT_EQ(dropped, (std::vector<bool>{false, false, false, true, true}));
  { auto gone = std::move(tx); }
  auto r = run(drain(std::move(rx)));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<int>{3, 4, 5}));
}

TEST_F(ChannelTest, RecvWaitsForASendFromAnotherTask) {
  auto [tx, rx] = runtime::mpsc::channel<int>(4);
  auto consumer = rt->spawn(drain(std::move(rx)));
  // A wait that times out leaves the task running, and the same handle is waited on again below.
  EXPECT_FALSE(consumer.wait_for(20ms));
  auto producer = run([](runtime::mpsc::Sender<int> tx) -> Task<void> {
    co_await runtime::sleep(2ms);
    (void)co_await tx.send(9);
  }(std::move(tx)));
  ASSERT_TRUE(producer);
  auto r = consumer.wait_for(kTestTimeout);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::vector<int>{9});
}

TEST_F(ChannelTest, OneshotDeliversItsValue) {
  auto [tx, rx] = runtime::oneshot::channel<std::string>();
  auto consumer = rt->spawn([](runtime::oneshot::Receiver<std::string> rx) -> Task<std::string> {
    auto v = co_await rx.recv();
    // An error becomes "none", so it shows up as a wrong string in the check.
    co_return v.value_or("none");
  }(std::move(rx)));
  // Sending needs an rvalue, which marks the sender as used up by its one send.
  ASSERT_TRUE(std::move(tx).send("ready"));
  auto r = consumer.wait_for(kTestTimeout);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "ready");
}

TEST_F(ChannelTest, OneshotDroppedSenderClosesTheReceiver) {
  auto [tx, rx] = runtime::oneshot::channel<int>();
  auto consumer = rt->spawn([](runtime::oneshot::Receiver<int> rx) -> Task<ErrorKind> {
    auto v = co_await rx.recv();
    // Empty stands for having received a value, so that outcome cannot pass for the Closed the
    // test expects.
    co_return v ? ErrorKind::Empty : v.error().kind;
  }(std::move(rx)));
  EXPECT_FALSE(consumer.wait_for(20ms));
  { auto gone = std::move(tx); }
  auto r = consumer.wait_for(kTestTimeout);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ErrorKind::Closed);
}

TEST_F(ChannelTest, OneshotSendToADroppedReceiverGivesTheValueBack) {
  auto [tx, rx] = runtime::oneshot::channel<int>();
  { auto gone = std::move(rx); }
  auto r = std::move(tx).send(4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.kind, ErrorKind::Closed);
  EXPECT_EQ(r.error().value, 4);
}

}  // namespace
