// The dashboard feed task: while a Train Sim World session runs it reads the simulator at the
// rate of the interface preferences and at once on the events that the pictures must show,
// stores the snapshots and publishes them, in full at most about once a second and slim in
// between.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "common/clock.hpp"
#include "engine/core/event_bus.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/settings/settings.hpp"
#include "runtime/runtime.hpp"

namespace engine::dashboard_feed {

struct FeedHandles {
  explicit FeedHandles(core::EventBus bus) : events(std::move(bus)) {}

  std::shared_ptr<DashboardFeedShared> store;
  std::shared_ptr<tsw_discovery::service::DiscoveryService> discovery;
  std::shared_ptr<tsw_subs::SubscriptionManager> subscriptions;
  core::EventBus events;
  core::AsyncMutex<core::ConnectionInfo> connection;
  core::AsyncLock<core::LiveWeatherStatus> weather;
  core::AsyncLock<settings::Settings> settings;
  core::AsyncLock<DirectControlMap> controls;
};

// A full publication at most this often; slim ones in between.
inline constexpr std::chrono::milliseconds kFullPublishSpacing{1000};
// How long the timer sleeps while the rate is "off", only to read the rate again.
inline constexpr std::chrono::seconds kIdleRecheck{3600};

// "off": none; "high": 100 ms; "normal": 250 ms; any other text: 50 ms.
std::optional<std::chrono::milliseconds> interval_for_rate(std::string_view rate);
runtime::Task<std::optional<std::chrono::milliseconds>> dashboard_feed_interval(
    const core::AsyncLock<settings::Settings>& settings);

// What a feed remembers between its ticks: when it last published in full, by the monotonic
// clock (none before its first publication, which is therefore full).
struct FeedTickState {
  std::optional<common::MonoInstant> last_full_publish;
};

// One tick: read, build the DMI picture, store both, publish both (full or slim).
runtime::Task<void> run_dashboard_feed(const FeedHandles& handles, FeedTickState& state);

DashboardSnapshot slim_dashboard_snapshot(DashboardSnapshot snapshot);

// The body of the feed task; ends when the event bus closes.
runtime::Task<void> supervise(FeedHandles handles, core::EventReceiver events);

// Subscribes the task's receiver, spawns the task on `rt` and hands back its handle.
runtime::JoinHandle<void> spawn_dashboard_feed(runtime::Runtime& rt, FeedHandles handles);

}  // namespace engine::dashboard_feed
