/*
 * Provides sleeps for coroutines on real time, through the runtime's timer, or on a clock moved by
 * hand. A manual sleep lists a waiter under the mutex, waits on that waiter's own channel with the
 * mutex released, then unlists itself. advance() moves the clock first and then signals the
 * waiters whose end it has reached, each at most once.
 */
#include "runtime/sleeper.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/timer.hpp"

namespace runtime {

namespace asio = boost::asio;

asio::awaitable<void> SteadySleeper::sleep_for(std::chrono::milliseconds duration) {
  co_await sleep(duration);
}

std::shared_ptr<SteadySleeper> SteadySleeper::shared() {
  static const auto instance = std::make_shared<SteadySleeper>();
  return instance;
}

struct ManualSleeper::Waiter {
  Waiter(common::MonoInstant at, std::chrono::milliseconds d)
      : wake_at(at), asked(d), wake(asio::any_io_executor(asio::system_executor()), 1) {}
  common::MonoInstant wake_at;
  std::chrono::milliseconds asked;
  bool woken = false;  // guarded by the sleeper's mutex
  // Buffered, so a wake-up sent before the sleep starts waiting is not lost.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

ManualSleeper::ManualSleeper(std::shared_ptr<common::FakeClock> clock) : clock_(std::move(clock)) {}

void ManualSleeper::remove(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

asio::awaitable<void> ManualSleeper::sleep_for(std::chrono::milliseconds duration) {
  if (duration <= std::chrono::milliseconds::zero()) co_return;
  // Asked for 50 ms at clock time 100, the sleep ends at 150: advancing by 30 leaves it waiting,
  // and 20 more wakes it, as reaching the end is enough.
  auto waiter = std::make_shared<Waiter>(clock_->now_mono() + duration, duration);
  {
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
  }
  // The error comes back as a value, so a cancelled sleep is also unlisted before it throws.
  auto [ec] = co_await waiter->wake.async_receive(asio::as_tuple(asio::use_awaitable));
  remove(waiter);
  if (ec) throw boost::system::system_error(ec);
}

void ManualSleeper::advance(std::chrono::milliseconds duration) {
  clock_->advance(duration);
  const auto now = clock_->now_mono();
  std::lock_guard lock(mutex_);
  for (const auto& waiter : waiters_) {
    if (!waiter->woken && waiter->wake_at <= now) {
      waiter->woken = true;
      waiter->wake.try_send(boost::system::error_code{});
    }
  }
}

std::vector<std::chrono::milliseconds> ManualSleeper::pending() const {
  std::lock_guard lock(mutex_);
  std::vector<std::chrono::milliseconds> out;
  // A woken waiter stays listed until its coroutine resumes, so it is filtered out here.
  for (const auto& waiter : waiters_)
    if (!waiter->woken) out.push_back(waiter->asked);
  return out;
}

}  // namespace runtime
