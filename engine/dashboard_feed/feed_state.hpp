// The dashboard feed's shared record: the latest dashboard and DMI snapshots, the latest
// health figures, the cached subscription status list and the sequence counter; its getters
// and reset; and the reading pass that builds one numbered snapshot from the subscription
// caches without asking the simulator anything.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/clock.hpp"
#include "engine/core/events.hpp"
#include "engine/core/live_weather_status.hpp"
#include "engine/core/shared.hpp"
#include "engine/dashboard_feed/readers.hpp"
#include "engine/dashboard_feed/snapshot.hpp"
#include "runtime/runtime.hpp"
#include "tsw_subs/journaled_map.hpp"

namespace tsw_discovery::service {
class DiscoveryService;
}
namespace tsw_subs {
class SubscriptionManager;
}

namespace engine::dashboard_feed {

// The DMI builder's step of a feed tick: the DMI picture of a dashboard snapshot, and its
// slim form for the publications between full ones. Either may be empty; without a build the
// tick stores and publishes no DMI snapshot.
struct DmiStep {
  std::function<runtime::Task<std::shared_ptr<const core::DmiSnapshot>>(
      std::shared_ptr<const DashboardSnapshot>)>
      build;
  std::function<std::shared_ptr<const core::DmiSnapshot>(const core::DmiSnapshot&)> slim;
};

// The status list lives this long before a read builds it again.
inline constexpr std::chrono::milliseconds kStatusCacheLifetime{1000};

struct SubscriptionStatusCache {
  // By the monotonic clock, so that a wall clock set back never keeps an old list.
  std::optional<common::MonoInstant> cached_at;
  std::vector<SubscriptionStatus> statuses;
};

// The value cache as the last reading pass left it, and where it stood in it.
struct FollowedCaches {
  const tsw_subs::SubscriptionManager* source = nullptr;
  EndpointValueMap map;
  tsw_subs::JournalCursor values;
  EndpointValueMap::ChangeBatch changes;
};

// Brings the followed map up to date with the value cache of `source`: only the keys written or
// removed since the last call, or everything again when the cache was cleared or is another
// source's. The map reads its times of observation from `observed` until the next call.
void follow_caches(FollowedCaches& followed, const tsw_subs::SubscriptionManager* source,
                   const tsw_subs::JournaledMap<nlohmann::json>& values,
                   const tsw_subs::JournaledMap<std::uint64_t>& observed);

// One per engine. Each field has its own lock, never held together with another. Snapshots
// are stored whole and never changed, so readers share them instead of copying.
struct DashboardFeedShared {
  explicit DashboardFeedShared(std::shared_ptr<const common::Clock> clock = nullptr);

  core::Locked<std::shared_ptr<const core::DmiSnapshot>> latest_dmi;
  core::Locked<std::shared_ptr<const DashboardSnapshot>> latest_dashboard;
  core::Locked<std::optional<HealthInfo>> latest_health;
  core::Locked<SubscriptionStatusCache> status_cache;
  std::atomic<std::uint64_t> sequence_counter{0};
  // Held only while a pass brings the map up to date and reads it, never across a wait.
  std::mutex followed_mutex;
  FollowedCaches followed;

  // Set at engine start-up, before any feed runs; read-only afterwards.
  DmiStep dmi_step;
  // Wall clock for the snapshot times, monotonic clock for the cache and publication ages.
  std::shared_ptr<const common::Clock> clock;
};
using DashboardFeedStore = DashboardFeedShared;

runtime::Task<std::shared_ptr<const DashboardSnapshot>> latest_dashboard_snapshot(
    const DashboardFeedShared& shared);
runtime::Task<std::shared_ptr<const core::DmiSnapshot>> latest_dmi_snapshot(
    const DashboardFeedShared& shared);
// Drops both snapshots and the status list; health and the counter stay.
runtime::Task<void> clear_feed_state(DashboardFeedShared& shared);

// The subscription manager's statuses, rebuilt at most once per kStatusCacheLifetime.
runtime::Task<std::vector<SubscriptionStatus>> cached_subscription_statuses(
    DashboardFeedShared& shared, const tsw_subs::SubscriptionManager* subscriptions);

// The read's own values and the control map's lock, which the pass holds only while the typed
// dashboard is read.
struct ReadingSources {
  std::shared_ptr<tsw_discovery::service::DiscoveryService> discovery;
  std::shared_ptr<tsw_subs::SubscriptionManager> subscriptions;
  core::AsyncLock<DirectControlMap> controls;
};

runtime::Task<DashboardSnapshot> read_dashboard_snapshot_cached(core::LiveWeatherStatus weather,
                                                                core::ConnectionInfo connection,
                                                                DashboardFeedShared& shared,
                                                                const ReadingSources& sources);

// The pass over values already gathered, for the caller that has them.
runtime::Task<DashboardSnapshot> read_dashboard_snapshot_from(
    core::LiveWeatherStatus weather, core::ConnectionInfo connection, DashboardFeedShared& shared,
    const EndpointValueMap& map, std::vector<SubscriptionStatus> statuses,
    const tsw_discovery::service::DiscoveryService* discovery,
    const core::AsyncLock<DirectControlMap>& controls);

}  // namespace engine::dashboard_feed
