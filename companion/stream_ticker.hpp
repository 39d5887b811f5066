// The one timer of every companion stream of a server: while any stream follows it, it ticks
// every 100 ms, reads the latest DMI snapshot once and hands each stream the same frames of it.
// Streams it serves itself get their tick's frames written on the timer's own thread, so a tick
// wakes one task however many phones follow it. It stops with the last stream, so no phone means
// no wake-up.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "companion/dmi_frames.hpp"
#include "engine/core/events.hpp"
#include "engine/core/shared.hpp"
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

// A stream the timer serves on its own thread. Neither call may wait.
class TickedStream {
 public:
  virtual ~TickedStream() = default;
  // Whether the stream sends the engine's connection status at the tick scheduled for `at`.
  virtual bool wants_connection_frame(common::MonoInstant at) = 0;
  // Sends what is due at the tick; `connection_frame` is the status frame when it was read for
  // this tick, else null.
  virtual void on_tick(const StreamTick& tick, const std::string* connection_frame) = 0;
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

  // A stream the timer serves itself; leaving it (destroying it) takes the stream off the timer,
  // though a tick under way may still reach it.
  class Membership {
   public:
    Membership(std::shared_ptr<StreamTicker> owner, const TickedStream* stream)
        : owner_(std::move(owner)), stream_(stream) {}
    Membership(Membership&& other) noexcept
        : owner_(std::move(other.owner_)), stream_(other.stream_) {}
    Membership& operator=(Membership&&) = delete;
    ~Membership();

   private:
    std::shared_ptr<StreamTicker> owner_;
    const TickedStream* stream_;
  };

  // `connection` is where the status frame of served streams is read (a default status when
  // null).
  static std::shared_ptr<StreamTicker> create(
      std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed,
      std::chrono::steady_clock::duration period = kStreamTickPeriod,
      engine::core::AsyncMutex<engine::core::ConnectionInfo> connection = nullptr);

  // Joins a stream; starts the timer on `ex` when it is not running.
  Subscription join(const boost::asio::any_io_executor& ex);
  Membership serve(const boost::asio::any_io_executor& ex, std::shared_ptr<TickedStream> stream);

  std::size_t streams() const;
  bool running() const;

 private:
  StreamTicker(std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed,
               std::chrono::steady_clock::duration period,
               engine::core::AsyncMutex<engine::core::ConnectionInfo> connection);
  void enter(const boost::asio::any_io_executor& ex);
  void leave(const TickedStream* stream);
  static boost::asio::awaitable<void> run(std::shared_ptr<StreamTicker> self);
  boost::asio::awaitable<void> serve_tick(const StreamTick& tick);

  std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed_;
  std::chrono::steady_clock::duration period_;
  engine::core::AsyncMutex<engine::core::ConnectionInfo> connection_;
  runtime::broadcast::Sender<StreamTick> tx_;
  mutable std::mutex mu_;
  std::size_t streams_ = 0;                            // under mu_
  bool running_ = false;                               // under mu_
  std::vector<std::shared_ptr<TickedStream>> served_;  // under mu_
  // Owned by the running timer task.
  std::shared_ptr<const DmiSnapshot> last_snapshot_;
  std::shared_ptr<const DmiFrameSet> last_frames_;
  std::vector<std::shared_ptr<TickedStream>> serving_;
};

}  // namespace companion
