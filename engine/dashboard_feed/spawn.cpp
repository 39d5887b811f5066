#include "engine/dashboard_feed/spawn.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <variant>

#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace engine::dashboard_feed {

std::optional<std::chrono::milliseconds> interval_for_rate(std::string_view rate) {
  using std::chrono::milliseconds;
  if (rate == "off") return std::nullopt;
  if (rate == "high") return milliseconds(100);
  if (rate == "normal") return milliseconds(250);
  return milliseconds(50);
}

runtime::Task<std::optional<std::chrono::milliseconds>> dashboard_feed_interval(
    const core::AsyncLock<settings::Settings>& settings) {
  std::string rate = "high";
  if (settings) {
    auto guard = co_await settings->lock.read();
    rate = settings->value.ui.dashboard_update_rate;
  }
  co_return interval_for_rate(rate);
}

DashboardSnapshot slim_dashboard_snapshot(DashboardSnapshot s) {
  DashboardFeedState& f = s.feed;
  f.speed_candidates.clear();
  f.subscription_statuses.clear();
  for (FeedGroupMember m : {&DashboardFeedState::driver_aid, &DashboardFeedState::player_driver_aid,
                            &DashboardFeedState::track_data, &DashboardFeedState::player_track_data,
                            &DashboardFeedState::wheel_slip, &DashboardFeedState::sifa_warning,
                            &DashboardFeedState::sifa_penalty, &DashboardFeedState::sifa_state,
                            &DashboardFeedState::sifa_enabled, &DashboardFeedState::notch,
                            &DashboardFeedState::sim_time, &DashboardFeedState::player_info,
                            &DashboardFeedState::brake_gauge, &DashboardFeedState::ammeter}) {
    (f.*m).reset();
  }
  return s;
}

runtime::Task<void> run_dashboard_feed(const FeedHandles& h, FeedTickState& state) {
  DashboardFeedShared& store = *h.store;
  // The connection and the weather are copied and released at once, so that their writers
  // never wait for a read.
  core::ConnectionInfo connection;
  if (h.connection) {
    auto guard = co_await h.connection->mutex.lock();
    connection = h.connection->value;
  }
  core::LiveWeatherStatus weather;
  if (h.weather) {
    auto guard = co_await h.weather->lock.read();
    weather = h.weather->value;
  }
  // Built apart: g++ 12 mishandles class temporaries inside a co_await's operands.
  const ReadingSources sources{h.discovery, h.subscriptions, h.controls};
  DashboardSnapshot read = co_await read_dashboard_snapshot_cached(
      std::move(weather), std::move(connection), store, sources);
  auto dashboard = std::make_shared<const DashboardSnapshot>(std::move(read));

  std::shared_ptr<const core::DmiSnapshot> dmi;
  if (store.dmi_step.build) dmi = co_await store.dmi_step.build(dashboard);

  {
    auto guard = co_await store.latest_dashboard.lock.write();
    store.latest_dashboard.value = dashboard;
  }
  if (dmi) {
    auto guard = co_await store.latest_dmi.lock.write();
    store.latest_dmi.value = dmi;
  }

  const common::MonoInstant now = store.clock->now_mono();
  const bool full = !state.last_full_publish || now < *state.last_full_publish ||
                    now - *state.last_full_publish >= kFullPublishSpacing;
  std::shared_ptr<const DashboardSnapshot> dashboard_event = dashboard;
  std::shared_ptr<const core::DmiSnapshot> dmi_event = dmi;
  if (full) {
    state.last_full_publish = now;
  } else {
    dashboard_event =
        std::make_shared<const DashboardSnapshot>(slim_dashboard_snapshot(*dashboard));
    if (dmi && store.dmi_step.slim) {
      dmi_event = store.dmi_step.slim(*dmi);
    }
  }
  (void)h.events.send(core::events::DashboardSnapshot{std::move(dashboard_event)});
  if (dmi_event) (void)h.events.send(core::events::DmiSnapshot{std::move(dmi_event)});
}

namespace {

// A trip through the task's own executor: an abort asked for meanwhile lands at the next
// co_await, and the tasks queued on the same workers get their turn.
runtime::Task<void> yield_now() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

bool ticks_on(const core::EngineEvent& event) {
  return std::holds_alternative<core::events::Connection>(event) ||
         std::holds_alternative<core::events::LocoChanged>(event) ||
         std::holds_alternative<core::events::LiveWeatherUpdated>(event);
}

}  // namespace

runtime::Task<void> supervise(FeedHandles handles, core::EventReceiver events) {
  FeedTickState state;
  co_await run_dashboard_feed(handles, state);
  auto interval = co_await dashboard_feed_interval(handles.settings);
  const auto arm = [&](const std::optional<std::chrono::milliseconds>& every) {
    return runtime::Deadline::after(every ? runtime::Duration(*every)
                                          : runtime::Duration(kIdleRecheck));
  };
  runtime::Deadline deadline = arm(interval);
  for (;;) {
    // While events keep coming, the receiver is ready at every look and a tick over free locks
    // never waits, so without this the task would never suspend and could not be aborted.
    co_await yield_now();
    auto next = co_await runtime::select(runtime::SelectOrder::Random, deadline, events);
    if (next.index() == 0) {
      const bool was_periodic = interval.has_value();
      interval = co_await dashboard_feed_interval(handles.settings);
      deadline = arm(interval);
      if (was_periodic) co_await run_dashboard_feed(handles, state);
      continue;
    }
    auto& received = std::get<1>(next);
    if (!received) {
      if (received.error().kind == runtime::ErrorKind::Lagged) {
        // The tick publishes into the slots just past the oldest event still held, so reading on
        // from there would lag again at every receive. What was lost is made good by reading
        // the simulator afresh, so the feed goes on from the newest event.
        events = events.resubscribe();
        co_await run_dashboard_feed(handles, state);
        continue;
      }
      co_return;  // the bus is closed
    }
    const core::EngineEvent& event = *received;
    if (const auto* health = std::get_if<core::events::HealthSnapshot>(&event)) {
      {
        auto guard = co_await handles.store->latest_health.lock.write();
        handles.store->latest_health.value = health->snapshot;
      }
      co_await run_dashboard_feed(handles, state);
    } else if (std::holds_alternative<core::events::SettingsChanged>(event)) {
      interval = co_await dashboard_feed_interval(handles.settings);
      deadline = arm(interval);
      if (interval) co_await run_dashboard_feed(handles, state);
    } else if (ticks_on(event)) {
      co_await run_dashboard_feed(handles, state);
    }
  }
}

runtime::JoinHandle<void> spawn_dashboard_feed(runtime::Runtime& rt, FeedHandles handles) {
  auto receiver = handles.events.subscribe();
  return rt.spawn(supervise(std::move(handles), std::move(receiver)));
}

}  // namespace engine::dashboard_feed
