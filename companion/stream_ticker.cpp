/*
 * Runs one shared timer loop for many companion streams, so that a DMI snapshot is read and its
 * frames are built once per tick, not once per stream. A stream either subscribes to a broadcast
 * of ticks or registers an object that the loop calls directly. The first stream to enter starts
 * the loop, which ends itself on a tick that finds none left. The mutex guards the stream count,
 * the running flag and the registered list, while the cached snapshot and frames belong to the
 * running loop.
 */
#include "companion/stream_ticker.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "companion/stream.hpp"
#include "runtime/timer.hpp"

namespace companion {

namespace asio = boost::asio;

StreamTicker::StreamTicker(std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed,
                           std::chrono::steady_clock::duration period,
                           engine::core::AsyncMutex<engine::core::ConnectionInfo> connection)
    : feed_(std::move(feed)),
      period_(period),
      connection_(std::move(connection)),
      // One slot: a stream only ever wants the newest tick.
      tx_(runtime::broadcast::channel<StreamTick>(1).first) {}

std::shared_ptr<StreamTicker> StreamTicker::create(
    std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed,
    std::chrono::steady_clock::duration period,
    engine::core::AsyncMutex<engine::core::ConnectionInfo> connection) {
  // Shared ownership is a precondition: join, serve and enter all call shared_from_this.
  return std::shared_ptr<StreamTicker>(
      new StreamTicker(std::move(feed), period, std::move(connection)));
}

StreamTicker::Subscription::~Subscription() {
  if (owner_) owner_->leave(nullptr);
}

StreamTicker::Membership::~Membership() {
  if (owner_) owner_->leave(stream_);
}

StreamTicker::Subscription StreamTicker::join(const asio::any_io_executor& ex) {
  // Subscribing before enter means a loop started there cannot send its first tick ahead of this
  // receiver.
  auto rx = tx_.subscribe();
  enter(ex);
  return Subscription(shared_from_this(), std::move(rx));
}

StreamTicker::Membership StreamTicker::serve(const asio::any_io_executor& ex,
                                             std::shared_ptr<TickedStream> stream) {
  // Taken before the move empties the pointer; leave later finds the entry by this address.
  const TickedStream* key = stream.get();
  {
    std::lock_guard lock(mu_);
    served_.push_back(std::move(stream));
  }
  enter(ex);
  return Membership(shared_from_this(), key);
}

void StreamTicker::enter(const asio::any_io_executor& ex) {
  bool start = false;
  {
    std::lock_guard lock(mu_);
    ++streams_;
    // Only the caller that flips the flag spawns the loop: of two streams entering at once, the
    // second finds it true and just raises the count to 2.
    if (!running_) running_ = start = true;
  }
  if (start) asio::co_spawn(asio::make_strand(ex), run(shared_from_this()), asio::detached);
}

void StreamTicker::leave(const TickedStream* stream) {
  std::lock_guard lock(mu_);
  --streams_;
  if (stream) {
    std::erase_if(served_, [&](const auto& s) { return s.get() == stream; });
  }
}

asio::awaitable<void> StreamTicker::serve_tick(const StreamTick& tick) {
  {
    std::lock_guard lock(mu_);
    // The copy lets on_tick run without the lock and keeps each stream alive meanwhile, so one
    // that leaves during a tick may still get that call.
    serving_.assign(served_.begin(), served_.end());
  }
  if (serving_.empty()) co_return;
  // The status is read once for every stream whose heartbeat falls on this tick.
  std::optional<std::string> connection;
  if (std::any_of(serving_.begin(), serving_.end(),
                  [&](const auto& s) { return s->wants_connection_frame(tick.at); })) {
    engine::core::ConnectionInfo info;
    if (connection_) {
      auto guard = co_await connection_->mutex.lock();
      info = connection_->value;
    }
    try {
      connection = engine_event_frame(engine::core::events::Connection{std::move(info)});
    } catch (const std::exception&) {
      // Each stream meets the failure on its own when it writes the frame itself.
    }
  }
  // The frame text lives only until this coroutine returns, so on_tick must not keep the pointer.
  // It is null when no stream wanted the frame or building it failed.
  for (const auto& s : serving_) s->on_tick(tick, connection ? &*connection : nullptr);
  serving_.clear();
}

std::size_t StreamTicker::streams() const {
  std::lock_guard lock(mu_);
  return streams_;
}

bool StreamTicker::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

asio::awaitable<void> StreamTicker::run(std::shared_ptr<StreamTicker> self) {
  auto interval = runtime::Interval::create(co_await asio::this_coro::executor, self->period_,
                                            runtime::MissedTickBehavior::Skip)
                      .value();
  for (;;) {
    const common::MonoInstant at = co_await interval.tick();
    {
      std::lock_guard lock(self->mu_);
      if (self->streams_ == 0) {
        // Cleared under the lock that enter takes, so a new stream is either counted before the
        // check or starts a fresh loop, which then finds the cache already reset.
        self->running_ = false;
        self->last_snapshot_.reset();
        self->last_frames_.reset();
        self->serving_.clear();
        co_return;
      }
    }
    std::shared_ptr<const DmiSnapshot> snapshot;
    if (self->feed_) snapshot = co_await engine::dashboard_feed::latest_dmi_snapshot(*self->feed_);
    // Compared by pointer: ticks seeing snapshots A, A, B build two frame sets, and the second A
    // reuses the first.
    if (snapshot != self->last_snapshot_) {
      self->last_frames_ = snapshot ? std::make_shared<const DmiFrameSet>(snapshot) : nullptr;
      self->last_snapshot_ = std::move(snapshot);
      // Every stream at the normal pace sends these two for a new snapshot; built here, no
      // stream waits for another's build.
      // What cannot be built here fails again in the streams that ask for it, each on its own.
      if (self->last_frames_) {
        try {
          (void)self->last_frames_->dmi_frame();
          (void)self->last_frames_->planning_signature();
        } catch (const std::exception&) {
        }
      }
    }
    const StreamTick tick{at, self->last_frames_};
    co_await self->serve_tick(tick);
    (void)self->tx_.send(tick);
  }
}

}  // namespace companion
