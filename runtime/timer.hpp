// Timers for tasks: sleeping, and a periodic interval whose first tick comes at once. What the
// interval does after a late tick is its missed-tick behaviour; the schedule is computed by the
// pure function next_tick_deadline so that it can be checked against a fake clock.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "runtime/error.hpp"

namespace runtime {

using Duration = std::chrono::steady_clock::duration;
using common::MonoInstant;

// Suspends the calling task for `d` (or until `deadline`). Aborting the task ends the wait.
boost::asio::awaitable<void> sleep(Duration d);
boost::asio::awaitable<void> sleep_until(MonoInstant deadline);

enum class MissedTickBehavior {
  // Missed ticks fire back to back until the schedule has caught up.
  Burst,
  // The late tick fires at once and the next one comes a full period after it: the schedule
  // moves, nothing is made up.
  Delay,
  // Missed ticks are dropped; the next tick is the next point of the original schedule.
  Skip,
};

// A tick fired at most this late (and at most half a period late) counts as on time: timer
// wake-ups always run a little late, and that alone must not move a Delay schedule.
inline constexpr Duration kTickSlack = std::chrono::milliseconds(5);

// The deadline of the tick after the one scheduled for `scheduled` that fired at `now`.
MonoInstant next_tick_deadline(MonoInstant scheduled, Duration period, MonoInstant now,
                               MissedTickBehavior behavior);

// A periodic timer owned by one task.
class Interval {
 public:
  // The first tick is due at once. Fails with InvalidPeriod when `period` is not above zero.
  static common::Result<Interval, Error> create(
      const boost::asio::any_io_executor& ex, Duration period,
      MissedTickBehavior behavior = MissedTickBehavior::Burst);

  // Waits for the next tick; returns the instant the tick was scheduled for.
  boost::asio::awaitable<MonoInstant> tick();
  // The tick if it is due now, without waiting.
  std::optional<MonoInstant> try_tick();
  // Waits until the next tick is due without taking it (for select).
  boost::asio::awaitable<void> ready();

  MonoInstant next_deadline() const noexcept { return next_; }
  Duration period() const noexcept { return period_; }
  MissedTickBehavior behavior() const noexcept { return behavior_; }

 private:
  Interval(const boost::asio::any_io_executor& ex, Duration period, MissedTickBehavior behavior);
  MonoInstant take_tick(MonoInstant now);

  boost::asio::steady_timer timer_;
  Duration period_;
  MissedTickBehavior behavior_;
  MonoInstant next_;
};

}  // namespace runtime
