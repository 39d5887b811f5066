// Waiting for a while, behind an interface so that tests can move time by hand.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/clock.hpp"

namespace runtime {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // The instant on the clock the sleeps are measured on.
  virtual common::MonoInstant now() const = 0;
  // Completes after the duration; an aborted task ends here with operation_aborted.
  virtual boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) = 0;
};

// Real time: the runtime's sleep.
class SteadySleeper final : public Sleeper {
 public:
  common::MonoInstant now() const override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) override;
  static std::shared_ptr<SteadySleeper> shared();
};

// Time that moves only by advance(), read from a common::FakeClock. Each sleep ends once
// the clock has reached its end; sleeps may be awaited on any executor.
class ManualSleeper final : public Sleeper {
 public:
  explicit ManualSleeper(
      std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>());
  common::MonoInstant now() const override { return clock_->now_mono(); }
  boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) override;

  // Moves the clock and wakes every sleep that has ended.
  void advance(std::chrono::milliseconds duration);
  // Sleeps under way, and the duration each was asked for, in the order they began.
  std::vector<std::chrono::milliseconds> pending() const;
  const std::shared_ptr<common::FakeClock>& clock() const { return clock_; }

 private:
  struct Waiter;
  void remove(const std::shared_ptr<Waiter>& waiter);
  std::shared_ptr<common::FakeClock> clock_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace runtime
