// A wake-up signal for one waiting task: notify_one wakes the first waiter, or, when nobody
// waits, leaves one pending notification that completes the next wait at once (several count
// as one). A task aborted while it waits leaves the queue without taking a notification, also
// when one was handed to it just before it would have resumed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <mutex>

#include "runtime/detail/wait_list.hpp"

namespace runtime {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one() {
    std::lock_guard lock(mu_);
    hand_on();
  }

  // Completes once notified: by a pending notification, or by the next notify_one.
  boost::asio::awaitable<void> notified() {
    co_await detail::wait_on(
        mu_, waiters_,
        [this] {
          const bool was = pending_;
          pending_ = false;
          return was;
        },
        0, [this] { hand_on(); });
  }

  bool pending() {
    std::lock_guard lock(mu_);
    return pending_;
  }

  // How many tasks wait; lets tests wait until a waiter is in line.
  std::size_t queued() {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }

 private:
  // Under mu_.
  void hand_on() {
    if (!waiters_.wake_one()) pending_ = true;
  }

  std::mutex mu_;
  bool pending_ = false;
  detail::WaitList waiters_;
};

}  // namespace runtime
