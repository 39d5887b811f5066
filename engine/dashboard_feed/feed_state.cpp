/*
 * Turns cached endpoint values, direct controls, health, subscription statuses and discovery data
 * into one DashboardSnapshot per pass. A pass reads the endpoint map in read_values, which never
 * suspends, and then goes through finish_read, which may wait on a lock and settles acceleration,
 * freshness and the sequence number. With a subscription manager the map is the shared one that
 * follow_caches keeps in step with the manager's value cache; otherwise the caller's or an empty
 * map is read. DashboardFeedShared holds the state common to all passes, with a separate lock for
 * each slot, and the previous dashboard in it feeds the acceleration step of the next pass.
 */
#include "engine/dashboard_feed/feed_state.hpp"

#include "engine/bridge_tasks/names.hpp"
#include "engine/dashboard_feed/diagnostics.hpp"
#include "engine/dashboard_feed/read.hpp"
#include "engine/investigation/keys.hpp"
#include "tsw_discovery/service.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::dashboard_feed {

namespace {

// The group table: each field's candidates, tried in order.
struct GroupCandidates {
  // Pointer to the feed field that receives the value, so one loop can fill every group.
  FeedGroupMember member;
  // Order is precedence: the first endpoint that yields a value wins and the later ones are not
  // looked up. Reordering a list changes which source the dashboard shows when a vehicle offers
  // several.
  std::initializer_list<std::string_view> endpoints;
};
const GroupCandidates kGroupCandidates[] = {
    {&DashboardFeedState::driver_aid, {"DriverAid.Data"}},
    {&DashboardFeedState::player_driver_aid, {"Player.Function.GetDriverAidData"}},
    {&DashboardFeedState::track_data, {"DriverAid.TrackData"}},
    {&DashboardFeedState::player_track_data, {"Player.Function.GetTrackData"}},
    {&DashboardFeedState::sifa_warning,
     {"CurrentDrivableActor/BP_Sifa_Service.Property.WarningStateVisual",
      "CurrentDrivableActor/BP_Sifa_Service.Property.WarningState",
      "CurrentDrivableActor/Sifa_Service.Property.WarningStateVisual",
      "CurrentDrivableActor/Sifa_Service.Property.WarningState",
      "CurrentDrivableActor/Sifa.Function.isWarningState",
      "CurrentDrivableActor/SISTE_Service.Function.WarningDevices_GetIsWarningVisualState"}},
    {&DashboardFeedState::sifa_penalty,
     {"CurrentDrivableActor/BP_Sifa_Service.Property.inPenaltyBrakeApplication",
      "CurrentDrivableActor/Sifa_Service.Property.inPenaltyBrakeApplication",
      "CurrentDrivableActor/Sifa.Property._InEmergency",
      "CurrentDrivableActor/SISTE_Service.Function.WarningDevices_GetPenaltyBrakeState"}},
    {&DashboardFeedState::sifa_state, {"CurrentDrivableActor/Sifa.Property.State"}},
    {&DashboardFeedState::sifa_enabled,
     {"CurrentDrivableActor/Sifa.Property._IsEnabled",
      "CurrentDrivableActor/BP_Sifa_Service.Function.WarningDevices_GetIsEnabled",
      "CurrentDrivableActor/SISTE_Service.Function.WarningDevices_GetIsEnabled",
      "CurrentDrivableActor/TimeTimeSifa.Function.IsSifaEnabled"}},
    {&DashboardFeedState::sifa_cut_in,
     {"CurrentDrivableActor/BP_Sifa_Service.Function.WarningDevices_GetIsCutIn",
      "CurrentDrivableActor/SISTE_Service.Function.WarningDevices_GetIsCutIn",
      "CurrentDrivableActor/TimeTimeSifa.Function.IsSifaActive"}},
    {&DashboardFeedState::sim_time, {"TimeOfDay.Data"}},
    {&DashboardFeedState::player_info, {"DriverAid.PlayerInfo"}},
    {&DashboardFeedState::brake_gauge, {"CurrentDrivableActor.Function.HUD_GetBrakeGauge_1"}},
    {&DashboardFeedState::ammeter, {"CurrentDrivableActor.Function.HUD_GetAmmeter"}},
    {&DashboardFeedState::pzb_program_mode,
     {"CurrentDrivableActor/PZB_Service_V3.Function.PZB_GetProgramMode",
      "CurrentDrivableActor/PZB_Service_V2.Function.PZB_GetProgramMode",
      "CurrentDrivableActor/PZB.Function.PZB_GetProgramMode",
      "CurrentDrivableActor/PZB.Property.ProgramMode",
      "CurrentDrivableActor/PZB_Service.Function.PZB_GetProgramMode",
      "CurrentDrivableActor/PZB_Service.Property.ProgramMode"}},
    {&DashboardFeedState::pzb_enabled,
     {"CurrentDrivableActor/PZB_Service_V3.Function.IsEnabled",
      "CurrentDrivableActor/PZB.Function.IsEnabled"}},
    {&DashboardFeedState::pzb_active,
     {"CurrentDrivableActor/PZB_Service_V3.Property.bIsPZB_Active",
      "CurrentDrivableActor/PZB_Service_V2.Property.bIsPZB_Active",
      "CurrentDrivableActor/PZB.Property.bIsPZB_Active",
      "CurrentDrivableActor/PZB_Service.Property.bIsPZB_Active"}},
    {&DashboardFeedState::pzb_influence,
     {"CurrentDrivableActor/PZB_Service_V3.Property.ActiveInfluence",
      "CurrentDrivableActor/PZB_Service_V2.Property.ActiveInfluence",
      "CurrentDrivableActor/PZB.Property.ActiveInfluence",
      "CurrentDrivableActor/PZB_Service.Property.ActiveInfluence"}},
    {&DashboardFeedState::pzb_overspeed,
     {"CurrentDrivableActor/PZB_Service_V3.Function.PZB_GetOverspeed",
      "CurrentDrivableActor/PZB_Service_V2.Function.PZB_GetOverspeed",
      "CurrentDrivableActor/PZB.Function.PZB_GetOverspeed",
      "CurrentDrivableActor/PZB_Service.Function.PZB_GetOverspeed"}},
    {&DashboardFeedState::lzb_enabled,
     {"CurrentDrivableActor/LZB_Service.Property.bIsEnabled",
      "CurrentDrivableActor/PZB_Service_V2.Property.bIsLZB_Active",
      "CurrentDrivableActor/PZB.Property.bIsLZB_Active",
      "CurrentDrivableActor/PZB_Service.Property.bIsLZB_Active"}},
    {&DashboardFeedState::lzb_isolated, {"CurrentDrivableActor/LZB_Service.Property.bIsIsolated"}},
};

// Clamps zero and negative clock readings to 0. A plain cast would wrap, so -5 ms would become a
// time near the top of the 64-bit range and upset every age computed from it.
std::uint64_t wall_now(const common::Clock& clock) {
  const std::int64_t ms = clock.now_ms();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Gives nullopt both without a discovery service and when the service has no snapshot, so a
// LocoInfo that is present always comes from an actual discovery result.
std::optional<LocoInfo> loco_of(const tsw_discovery::service::DiscoveryService* discovery) {
  if (!discovery) return std::nullopt;
  auto result = discovery->snapshot();
  if (!result) return std::nullopt;
  LocoInfo loco;
  loco.object_class = result->object_class;
  loco.friendly_name = bridge_tasks::strip_locomotive_variant(result->object_class);
  // The count is set only when the node was discovered; otherwise the field keeps its default,
  // which keeps "not found" apart from a node that was found with no children.
  if (auto it = result->nodes.find("CurrentDrivableActor"); it != result->nodes.end()) {
    loco.current_drivable_actor_child_count = it->second.child_names.size();
  }
  // Unresolved roles are left out, so the list holds just the controls that discovery could place,
  // in the order of the result's roles.
  for (const auto& role : result->roles) {
    if (role.resolved) loco.resolved_controls.push_back(role.role);
  }
  return loco;
}

}  // namespace

// A null clock falls back to the process-wide system clock. The aliasing constructor pairs that
// address with an empty owner, so the pointer is usable but owns nothing and never deletes the
// singleton.
DashboardFeedShared::DashboardFeedShared(std::shared_ptr<const common::Clock> c)
    : clock(c ? std::move(c)
              : std::shared_ptr<const common::Clock>(std::shared_ptr<void>(),
                                                     &common::SystemClock::instance())) {}

runtime::Task<std::shared_ptr<const DashboardSnapshot>> latest_dashboard_snapshot(
    const DashboardFeedShared& shared) {
  // Taking the lock changes the lock, hence the cast away from const; the slot's value is only
  // copied. The result may be null, as it is after clear_feed_state, and the copy keeps its
  // snapshot alive even if the slot is replaced later.
  auto& slot = const_cast<DashboardFeedShared&>(shared).latest_dashboard;
  auto guard = co_await slot.lock.read();
  co_return slot.value;
}

runtime::Task<std::shared_ptr<const core::DmiSnapshot>> latest_dmi_snapshot(
    const DashboardFeedShared& shared) {
  // Same pattern as for the dashboard slot: the cast serves the lock, and the returned pointer can
  // be null.
  auto& slot = const_cast<DashboardFeedShared&>(shared).latest_dmi;
  auto guard = co_await slot.lock.read();
  co_return slot.value;
}

// Empties the three slots one after another and never holds two locks at once. The clear is
// therefore not atomic: a reader in between can find the dashboard gone and the DMI snapshot still
// there. Health, the sequence counter and the followed map are left alone.
runtime::Task<void> clear_feed_state(DashboardFeedShared& shared) {
  std::shared_ptr<const DashboardSnapshot> dashboard;
  std::shared_ptr<const core::DmiSnapshot> dmi;
  std::vector<SubscriptionStatus> statuses;
  {
    auto guard = co_await shared.latest_dashboard.lock.write();
    dashboard = std::exchange(shared.latest_dashboard.value, nullptr);
  }
  {
    auto guard = co_await shared.latest_dmi.lock.write();
    dmi = std::exchange(shared.latest_dmi.value, nullptr);
  }
  {
    auto guard = co_await shared.status_cache.lock.write();
    statuses = std::exchange(shared.status_cache.value.statuses, {});
    // Without this reset the emptied list would still count as a valid cache entry until its
    // lifetime ran out.
    shared.status_cache.value.cached_at.reset();
  }
  // What was dropped is freed here, outside the locks.
}

// Serves the cached list while it is younger than kStatusCacheLifetime and otherwise fetches a new
// one. The fetch runs with no lock held, so two tasks that miss together both fetch, and the later
// writer's list stays.
runtime::Task<std::vector<SubscriptionStatus>> cached_subscription_statuses(
    DashboardFeedShared& shared, const tsw_subs::SubscriptionManager* subscriptions) {
  const common::MonoInstant now = shared.clock->now_mono();
  {
    auto guard = co_await shared.status_cache.lock.read();
    const auto& cache = shared.status_cache.value;
    // The clock was read before waiting for the lock, so another task may have stored a later
    // stamp meanwhile. The age would then be negative and pass the lifetime test; the now >= check
    // turns that case into a miss.
    if (cache.cached_at && now >= *cache.cached_at &&
        now - *cache.cached_at < kStatusCacheLifetime) {
      co_return cache.statuses;
    }
  }
  std::vector<SubscriptionStatus> fresh;
  if (subscriptions) fresh = subscriptions->statuses();
  {
    auto guard = co_await shared.status_cache.lock.write();
    shared.status_cache.value.statuses = fresh;
    // The stamp is the time read on entry, so the entry's age includes the time spent fetching.
    shared.status_cache.value.cached_at = now;
  }
  co_return fresh;
}

namespace {

// The steps of the pass that read the map. They never wait, so the caller may hold the map's
// lock around them.
void read_values(DashboardSnapshot& snapshot, const ReadContext& ctx,
                 const DirectControlMap& controls, std::span<const SubscriptionStatus> statuses) {
  DashboardFeedState& feed = snapshot.feed;
  feed.speed_candidates = read_speed_candidates(ctx);
  // For example, if the first endpoint listed for pzb_enabled has no value and the second has one,
  // the second is stored and the inner loop ends. If none has a value, the field keeps its
  // default.
  for (const auto& group : kGroupCandidates) {
    for (std::string_view endpoint : group.endpoints) {
      if (auto fv = lookup_endpoint_value(endpoint, ctx)) {
        feed.*group.member = std::move(fv);
        break;
      }
    }
  }
  feed.wheel_slip = read_flag_candidates("CurrentDrivableActor.Function.HUD_GetIsSlipping", ctx,
                                         is_wheel_slip_key);
  feed.notch = read_throttle_notches(ctx);
  feed.typed = read_dashboard_snapshot(ctx, controls);
  // Label and id are appended in pairs, so the same index in both lists refers to the same
  // category.
  for (const auto category : unresolved_telemetry_categories(statuses, ctx.map, ctx.now_ms)) {
    snapshot.unresolved_endpoints.emplace_back(investigation::telemetry_category_label(category));
    snapshot.unresolved_needs.emplace_back(investigation::need_id(category));
  }
}

// The steps after the map's: acceleration, freshness, locomotive and number.
runtime::Task<void> finish_read(DashboardSnapshot& snapshot, core::LiveWeatherStatus weather,
                                core::ConnectionInfo connection, DashboardFeedShared& shared,
                                std::vector<SubscriptionStatus> statuses,
                                const tsw_discovery::service::DiscoveryService* discovery,
                                std::uint64_t now_ms, bool connected) {
  DashboardFeedState& feed = snapshot.feed;
  // The previous dashboard is consulted only when the pass itself read no acceleration. Its
  // pointer is copied under the lock and used after release, so the computation doesn't hold up
  // other users of the slot. With no previous dashboard the step is skipped.
  if (!feed.typed.motion.acceleration_mps2.value) {
    std::shared_ptr<const DashboardSnapshot> previous;
    {
      auto guard = co_await shared.latest_dashboard.lock.read();
      previous = shared.latest_dashboard.value;
    }
    if (previous) speed_history(feed.typed, feed.speed_candidates, *previous);
  }
  // Must come after the acceleration step, because it and the test below read feed.typed as that
  // step leaves it.
  snapshot.freshness_reasons = freshness_reason_label(feed.typed, connected);
  // The first match decides: no connection outranks any reason, and any reason outranks the
  // values. A connected pass with one reason is Stale even if every value below is present.
  if (!connected) {
    snapshot.freshness = FreshnessState::Disconnected;
  } else if (!snapshot.freshness_reasons.empty()) {
    snapshot.freshness = FreshnessState::Stale;
  } else {
    const auto& t = feed.typed;
    // One of these values is enough for Fresh; a geolocation counts only if its latitude tests
    // true.
    const bool any = t.motion.speed_source.value || t.motion.acceleration_mps2.value ||
                     t.route.route_markers.value || t.identity.service_name.value ||
                     (t.identity.geolocation.value && t.identity.geolocation.value->latitude);
    snapshot.freshness = any ? FreshnessState::Fresh : FreshnessState::Unavailable;
  }
  // The statuses can be moved only now, since read_values worked on a span over this same list.
  feed.subscription_statuses = std::move(statuses);
  snapshot.loco = loco_of(discovery);
  // fetch_add returns the old value, so a counter at 41 gives this snapshot 42 and leaves 42
  // behind. Concurrent passes get distinct numbers, in the order they reach this line rather than
  // the order they began.
  snapshot.sequence = shared.sequence_counter.fetch_add(1) + 1;
  snapshot.generated_at_ms = now_ms;
  snapshot.connection = std::move(connection);
  snapshot.weather = std::move(weather);
}

}  // namespace

// Brings the followed map up to date, by applying the journal's changes when possible and by a
// full rebuild otherwise. The map reads observation times through the pointer to observed, so that
// pointer is set on every call, whichever path follows, and must stay valid while the map is read.
// The caller must hold followed_mutex if the state is shared.
void follow_caches(FollowedCaches& followed, const tsw_subs::SubscriptionManager* source,
                   const tsw_subs::JournaledMap<nlohmann::json>& values,
                   const tsw_subs::JournaledMap<std::uint64_t>& observed) {
  EndpointValueMap& map = followed.map;
  auto& changes = followed.changes;
  changes.clear();
  // The times of observation are read where a reader asks for them: every group read writes
  // the time of each key it read.
  map.read_observed_from(&observed);
  // The source is compared first, and the short circuit keeps a position taken in one manager's
  // journal from being used on another's. The pointer serves only for this comparison and is not
  // dereferenced here.
  const bool followed_all =
      followed.source == source &&
      values.follow(followed.values, [&](const std::string& key, const nlohmann::json* value) {
        changes.add_value(key, value);
      });
  if (followed_all) {
    // Changes are collected first and applied only once follow has succeeded, so a failed attempt
    // never leaves the map half updated.
    map.apply(changes);
    return;
  }
  // Rebuild path: whatever a failed attempt collected is dropped, and the map is emptied so that
  // keys absent from the new source don't linger.
  changes.clear();
  map.clear();
  followed.source = source;
  values.walk(followed.values, [&](const std::string& key, const nlohmann::json& value) {
    map.set_value(key, &value);
  });
}

// Variant for a caller that supplies the map and statuses itself. The followed state and its mutex
// are not used, so the caller must keep the map unchanged and alive until the pass ends.
runtime::Task<DashboardSnapshot> read_dashboard_snapshot_from(
    core::LiveWeatherStatus weather, core::ConnectionInfo connection, DashboardFeedShared& shared,
    const EndpointValueMap& map, std::vector<SubscriptionStatus> statuses,
    const tsw_discovery::service::DiscoveryService* discovery,
    const core::AsyncLock<DirectControlMap>& controls) {
  // The time is read once, so the values' ages and generated_at_ms refer to the same instant.
  const std::uint64_t now_ms = wall_now(*shared.clock);
  const bool connected = connection.status == core::ConnectionStatus::Connected;
  const ReadContext ctx{map, now_ms, connected};

  DashboardSnapshot snapshot;
  {
    // Health is copied and its lock released before the controls lock is taken, so the two are
    // never held together.
    auto guard = co_await shared.latest_health.lock.read();
    snapshot.health = shared.latest_health.value;
  }
  // The lock spans the whole of read_values, which uses the map by reference, and is released
  // before finish_read waits on other locks. Without controls an empty map stands in.
  if (controls) {
    auto guard = co_await controls->lock.read();
    read_values(snapshot, ctx, controls->value, statuses);
  } else {
    read_values(snapshot, ctx, DirectControlMap{}, statuses);
  }
  co_await finish_read(snapshot, std::move(weather), std::move(connection), shared,
                       std::move(statuses), discovery, now_ms, connected);
  co_return snapshot;
}

runtime::Task<DashboardSnapshot> read_dashboard_snapshot_cached(core::LiveWeatherStatus weather,
                                                                core::ConnectionInfo connection,
                                                                DashboardFeedShared& shared,
                                                                const ReadingSources& sources) {
  // Without a manager the pass still runs, on an empty map, so the caller gets a complete snapshot
  // with connection, weather and health filled in.
  if (!sources.subscriptions) {
    const EndpointValueMap empty;
    auto statuses = co_await cached_subscription_statuses(shared, nullptr);
    co_return co_await read_dashboard_snapshot_from(std::move(weather), std::move(connection),
                                                    shared, empty, std::move(statuses),
                                                    sources.discovery.get(), sources.controls);
  }
  const std::uint64_t now_ms = wall_now(*shared.clock);
  const bool connected = connection.status == core::ConnectionStatus::Connected;
  // Awaited before the followed mutex is taken, because this call can suspend.
  auto statuses = co_await cached_subscription_statuses(shared, sources.subscriptions.get());
  DashboardSnapshot snapshot;
  {
    auto guard = co_await shared.latest_health.lock.read();
    snapshot.health = shared.latest_health.value;
  }
  // A plain lambda rather than a coroutine, so nothing can suspend while the std::mutex is held. A
  // suspended task could resume on another thread, and a std::mutex must be unlocked by the thread
  // that locked it.
  const auto read = [&](const DirectControlMap& controls) {
    // Covers both the update and the reading: ctx refers to the shared map, and another pass
    // calling follow_caches in between would change it under the reader.
    std::lock_guard lock(shared.followed_mutex);
    const tsw_subs::SubscriptionManager* subs = sources.subscriptions.get();
    follow_caches(shared.followed, subs, subs->value_cache(), subs->observed_cache());
    const ReadContext ctx{shared.followed.map, now_ms, connected};
    read_values(snapshot, ctx, controls, statuses);
  };
  // The controls lock is taken first and the followed mutex inside it; code that needs both should
  // keep this order.
  if (sources.controls) {
    auto guard = co_await sources.controls->lock.read();
    read(sources.controls->value);
  } else {
    read(DirectControlMap{});
  }
  co_await finish_read(snapshot, std::move(weather), std::move(connection), shared,
                       std::move(statuses), sources.discovery.get(), now_ms, connected);
  co_return snapshot;
}

}  // namespace engine::dashboard_feed
