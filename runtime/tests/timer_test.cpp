#include "runtime/timer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "common/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/tests/runtime_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using runtime::Duration;
using runtime::ErrorKind;
using runtime::MissedTickBehavior;
using runtime::MonoInstant;
using runtime::Task;
using runtime_test::RuntimeTest;

class TimerTest : public RuntimeTest {};

struct ScheduleCase {
  const char* name;
  Duration late;                // how late the tick fired
  Duration burst, delay, skip;  // next deadline after the scheduled instant
};

TEST(NextTickDeadline, FollowsTheMissedTickBehavior) {
  const ScheduleCase cases[] = {
      {"on time", 0ms, 100ms, 100ms, 100ms},
      {"timer jitter only", 3ms, 100ms, 100ms, 100ms},
      {"late within the period", 40ms, 100ms, 140ms, 100ms},
      {"one period late", 100ms, 100ms, 200ms, 200ms},
      {"step outlasted the period", 150ms, 100ms, 250ms, 200ms},
      {"three ticks missed", 350ms, 100ms, 450ms, 400ms},
  };
  common::FakeClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MonoInstant scheduled = clock.now_mono();
    clock.advance(c.late);
    const MonoInstant now = clock.now_mono();
    auto next = [&](MissedTickBehavior b) {
      return runtime::next_tick_deadline(scheduled, 100ms, now, b) - scheduled;
    };
    EXPECT_EQ(next(MissedTickBehavior::Burst), c.burst);
    EXPECT_EQ(next(MissedTickBehavior::Delay), c.delay);
    EXPECT_EQ(next(MissedTickBehavior::Skip), c.skip);
    clock.advance(1s);
  }
}

TEST(NextTickDeadline, SlackNeverExceedsHalfAPeriod) {
  common::FakeClock clock;
  const MonoInstant s = clock.now_mono();
  // 3 ms late on a 2 ms period is a real miss, not jitter.
  EXPECT_EQ(runtime::next_tick_deadline(s, 2ms, s + 3ms, MissedTickBehavior::Delay), s + 5ms);
  EXPECT_EQ(runtime::next_tick_deadline(s, 2ms, s + 1ms, MissedTickBehavior::Delay), s + 2ms);
}

TEST_F(TimerTest, IntervalRefusesAPeriodThatIsNotPositive) {
  for (Duration period : {Duration::zero(), Duration(-5ms)}) {
    auto r = runtime::Interval::create(rt->executor(), period);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidPeriod);
  }
}

// Ticks of a real interval: the first one, which is due as soon as the interval is made (none
// when it is not), then a stall of 110 ms, then three more. Gives the three scheduled instants
// relative to the first.
Task<std::optional<std::vector<Duration>>> stalled_ticks(MissedTickBehavior behavior) {
  auto interval =
      runtime::Interval::create(co_await boost::asio::this_coro::executor, 20ms, behavior);
  const std::optional<MonoInstant> first = interval->try_tick();
  if (!first) co_return std::nullopt;
  std::vector<Duration> out;
  co_await runtime::sleep(110ms);
  for (int i = 0; i < 3; ++i) out.push_back(co_await interval->tick() - *first);
  co_return out;
}

TEST_F(TimerTest, IntervalFirstTickComesAtOnceThenFollowsThePolicy) {
  auto burst = run(stalled_ticks(MissedTickBehavior::Burst));
  auto delay = run(stalled_ticks(MissedTickBehavior::Delay));
  auto skip = run(stalled_ticks(MissedTickBehavior::Skip));
  ASSERT_TRUE(burst && delay && skip);
  ASSERT_TRUE(*burst && *delay && *skip) << "the first tick was not due at once";

  // Burst makes up every missed tick back to back, on the original schedule.
  EXPECT_EQ(**burst, (std::vector<Duration>{20ms, 40ms, 60ms}));

  // Delay: the late tick fires at once, and the schedule restarts from the moment it fired
  // (at least 110 ms after the first tick). Bounds rather than exact values: a loaded machine
  // may fire any tick late, which legitimately moves a Delay schedule.
  const auto& d = **delay;
  EXPECT_GE(d[0], 20ms);
  EXPECT_LT(d[0], 110ms);
  EXPECT_GE(d[1], 130ms);
  EXPECT_GE(d[2] - d[1], 20ms);

  // Skip: the late tick fires, the missed ones are dropped, the grid is kept.
  const auto& k = **skip;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(k[i] % 20ms, Duration::zero()) << i;
  EXPECT_LT(k[0], 110ms);
  EXPECT_GE(k[1], 120ms);
  EXPECT_GT(k[2], k[1]);
}

TEST_F(TimerTest, SleepWaitsAtLeastItsDuration) {
  auto r = run([]() -> Task<Duration> {
    const auto t0 = std::chrono::steady_clock::now();
    co_await runtime::sleep(15ms);
    co_return std::chrono::steady_clock::now() - t0;
  }());
  ASSERT_TRUE(r);
  EXPECT_GE(*r, 15ms);
}

}  // namespace
