/*
 * Implements task sleeps and the periodic interval on steady timers. An interval stores the
 * instant its next tick is due: `ready` waits for it, and `take_tick` hands it out and replaces it
 * through `next_tick_deadline`, for both `tick` and `try_tick`.
 */
#include "runtime/timer.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace runtime {

boost::asio::awaitable<void> sleep(Duration d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<void> sleep_until(MonoInstant deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

MonoInstant next_tick_deadline(MonoInstant scheduled, Duration period, MonoInstant now,
                               MissedTickBehavior behavior) {
  const MonoInstant on_time = scheduled + period;
  // The slack is 5 ms for a 100 ms period but 1 ms for a 2 ms one.
  if (now <= scheduled + std::min(kTickSlack, period / 2)) return on_time;
  switch (behavior) {
    case MissedTickBehavior::Burst:
      // This may already lie in the past, which makes the next tick due at once.
      return on_time;
    case MissedTickBehavior::Delay:
      return now + period;
    case MissedTickBehavior::Skip:
      // With a 100 ms period and a tick 350 ms late, 350 / 100 gives 3, so the next is at 400 ms.
      // Exactly 100 ms late gives 200 ms, always after `now`.
      return scheduled + ((now - scheduled) / period + 1) * period;
  }
  return on_time;
}

common::Result<Interval, Error> Interval::create(const boost::asio::any_io_executor& ex,
                                                 Duration period, MissedTickBehavior behavior) {
  // A zero period would also divide by zero in the Skip branch.
  if (period <= Duration::zero()) return common::unexpected(Error{ErrorKind::InvalidPeriod});
  return Interval(ex, period, behavior);
}

Interval::Interval(const boost::asio::any_io_executor& ex, Duration period,
                   MissedTickBehavior behavior)
    : timer_(ex), period_(period), behavior_(behavior), next_(std::chrono::steady_clock::now()) {}

MonoInstant Interval::take_tick(MonoInstant now) {
  // Returns the planned instant, not `now`, so callers can measure how late they are.
  const MonoInstant fired = next_;
  next_ = next_tick_deadline(fired, period_, now, behavior_);
  return fired;
}

boost::asio::awaitable<MonoInstant> Interval::tick() {
  // Even a tick that is already due goes through the timer, so that a loop on an interval that
  // has fallen behind still yields to other tasks and can be aborted.
  co_await ready();
  co_return take_tick(std::chrono::steady_clock::now());
}

std::optional<MonoInstant> Interval::try_tick() {
  const MonoInstant now = std::chrono::steady_clock::now();
  if (now < next_) return std::nullopt;
  return take_tick(now);
}

boost::asio::awaitable<void> Interval::ready() {
  // Setting the expiry cancels any wait pending on this timer, so only one coroutine may wait at a
  // time.
  timer_.expires_at(next_);
  co_await timer_.async_wait(boost::asio::use_awaitable);
}

}  // namespace runtime
