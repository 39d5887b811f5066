// The one timer of every companion stream of a server: while any stream follows it, it ticks
// every 100 ms, reads the latest DMI snapshot once and hands each stream the same frames of it.
// It stops with the last stream, so no phone means no wake-up.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>

#include "common/clock.hpp"
#include "companion/dmi_frames.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "runtime/broadcast.hpp"

namespace companion {

inline constexpr std::chrono::milliseconds kStreamTickPeriod{100};

struct StreamTick {
  // The instant the tick was scheduled for.
  common::MonoInstant at;
  // The frames of the latest stored snapshot; none while nothing is stored.
  std::shared_ptr<const DmiFrameSet> frames;
};

class StreamTicker : public std::enable_shared_from_this<StreamTicker> {
 public:
  // A stream's place on the timer; leaving it (destroying it) lets the timer stop.
  class Subscription {
   public:
    Subscription(std::shared_ptr<StreamTicker> owner, runtime::broadcast::Receiver<StreamTick> rx)
        : owner_(std::move(owner)), rx_(std::move(rx)) {}
    Subscription(Subscription&&) = default;
    Subscription& operator=(Subscription&&) = delete;
    ~Subscription();
    // Ticks come one at a time; a stream busy past a tick misses it (Lagged).
    runtime::broadcast::Receiver<StreamTick>& ticks() { return rx_; }

   private:
    std::shared_ptr<StreamTicker> owner_;
    runtime::broadcast::Receiver<StreamTick> rx_;
  };

  static std::shared_ptr<StreamTicker> create(
      std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed,
      std::chrono::steady_clock::duration period = kStreamTickPeriod);

  // Joins a stream; starts the timer on `ex` when it is not running.
  Subscription join(const boost::asio::any_io_executor& ex);

  std::size_t streams() const;
  bool running() const;

 private:
  StreamTicker(std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed,
               std::chrono::steady_clock::duration period);
  void leave();
  static boost::asio::awaitable<void> run(std::shared_ptr<StreamTicker> self);

  std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed_;
  std::chrono::steady_clock::duration period_;
  runtime::broadcast::Sender<StreamTick> tx_;
  mutable std::mutex mu_;
  std::size_t streams_ = 0;  // under mu_
  bool running_ = false;     // under mu_
  // Owned by the running timer task.
  std::shared_ptr<const DmiSnapshot> last_snapshot_;
  std::shared_ptr<const DmiFrameSet> last_frames_;
};

}  // namespace companion
