#include "companion/stream_ticker.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/timer.hpp"

namespace companion {

namespace asio = boost::asio;

StreamTicker::StreamTicker(std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed,
                           std::chrono::steady_clock::duration period)
    : feed_(std::move(feed)),
      period_(period),
      // One slot: a stream only ever wants the newest tick.
      tx_(runtime::broadcast::channel<StreamTick>(1).first) {}

std::shared_ptr<StreamTicker> StreamTicker::create(
    std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed,
    std::chrono::steady_clock::duration period) {
  return std::shared_ptr<StreamTicker>(new StreamTicker(std::move(feed), period));
}

StreamTicker::Subscription::~Subscription() {
  if (owner_) owner_->leave();
}

StreamTicker::Subscription StreamTicker::join(const asio::any_io_executor& ex) {
  auto rx = tx_.subscribe();
  bool start = false;
  {
    std::lock_guard lock(mu_);
    ++streams_;
    if (!running_) running_ = start = true;
  }
  if (start) asio::co_spawn(asio::make_strand(ex), run(shared_from_this()), asio::detached);
  return Subscription(shared_from_this(), std::move(rx));
}

void StreamTicker::leave() {
  std::lock_guard lock(mu_);
  --streams_;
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
        self->running_ = false;
        self->last_snapshot_.reset();
        self->last_frames_.reset();
        co_return;
      }
    }
    std::shared_ptr<const DmiSnapshot> snapshot;
    if (self->feed_) snapshot = co_await engine::dashboard_feed::latest_dmi_snapshot(*self->feed_);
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
    (void)self->tx_.send(StreamTick{at, self->last_frames_});
  }
}

}  // namespace companion
