/*
 * Starts the tasks of one simulator run and keeps the known train in step with the connection.
 * start_tsw_session_tasks wipes the state left by the last run, starts the bridges, then the
 * watchdog. The rediscovery task waits on watchdog statuses, a 30 second poll and value
 * notifications; a new connection runs the retry sequence, and a failed poll drops the cached
 * train. Changes of train go through discovery to a child task, which refreshes the mapper,
 * publishes the events and spawns a rebuild of the direct input map. Both tasks share the identity
 * slot and the set of run tasks.
 */
#include "engine/bridge_tasks/session.hpp"

#include <utility>

#include "engine/bridge_tasks/mapper_refresh.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace engine::bridge_tasks {
namespace {

constexpr auto kPollPeriod = std::chrono::seconds(30);

std::shared_ptr<tsw_client::Sleeper> sleeper_of(const TswSessionHandles& h) {
  if (h.sleeper) return h.sleeper;
  return tsw_client::SteadySleeper::shared();
}

std::shared_ptr<const common::Clock> clock_of(const TswSessionHandles& h) {
  if (h.clock) return h.clock;
  return system_clock();
}

DirectMapHandles map_handles_of(const TswSessionHandles& h) {
  DirectMapHandles m;
  m.runtime = h.runtime;
  m.client = h.client;
  m.subscriptions = h.subscriptions;
  m.writer = h.direct_input;
  m.accumulators = h.virtual_accumulators;
  m.map = h.direct_input_map;
  // A null counter leaves the one DirectMapHandles starts with. start_tsw_session_tasks fills
  // h.map_generations first, so clearing and rebuilding the map use the same counter in a run.
  if (h.map_generations) m.generations = h.map_generations;
  return m;
}

// Aborts the task when the owner goes, also when the owner is aborted itself.
struct AbortOnExit {
  runtime::JoinHandle<void> task;
  ~AbortOnExit() { task.abort(); }
};

struct AbortRunTasksOnExit {
  std::shared_ptr<RunTasks> tasks;
  ~AbortRunTasksOnExit() { tasks->abort_all(); }
};

// Turns the result round for the retry code: an empty optional means success, a text is the error.
runtime::Task<std::optional<std::string>> discover_once(
    tsw_discovery::DiscoveryService& discovery) {
  auto result = co_await discovery.discover();
  if (result) co_return std::nullopt;
  co_return result.error().message();
}

runtime::Task<void> refresh_mapper_after_loco_change(const tsw_discovery::DiscoveryEvent& event,
                                                     const TswSessionHandles& h) {
  std::optional<game_sessions::GameProfile> profile;
  if (h.session_profile) profile = co_await h.session_profile();
  if (profile) {
    // Copied now because the profile is moved into the refresh below and the warning still needs
    // its id.
    const std::string profile_id = profile->id.to_string();
    auto refreshed =
        co_await refresh_mapper_for_profile(h.mapper, h.dispatcher, std::move(*profile));
    if (!refreshed) {
      LOG_WARN("mapper", "failed to refresh active game profile mapper after locomotive change",
               {{"error", refreshed.error()},
                {"object_class", event.object_class},
                {"profile_id", profile_id}});
    }
    // A session profile decides alone: even when its refresh failed, the active hardware layout is
    // not tried instead.
    co_return;
  }
  auto snapshot = h.discovery->snapshot();
  auto refreshed = co_await refresh_mapper_for_active_layout(
      event.object_class, std::move(snapshot), h.library, h.mapper, h.dispatcher);
  if (!refreshed) {
    LOG_WARN("mapper", "failed to refresh mapper after locomotive change",
             {{"error", refreshed.error().text()}, {"object_class", event.object_class}});
  }
}

runtime::Task<void> on_loco_changed(const tsw_discovery::DiscoveryEvent& event,
                                    const TswSessionHandles& h, const IdentitySlot& slot,
                                    const DirectMapHandles& map, RunTasks& run_tasks) {
  // Awaited before the two events go out, so whoever reacts to them finds the refresh already
  // tried.
  co_await refresh_mapper_after_loco_change(event, h);
  if (auto layout = h.library->get_active_hardware_layout_id()) {
    (void)h.events.send(
        core::events::ControlResolutionChanged{*layout, std::nullopt, event.object_class});
  }
  core::events::LocoChanged changed;
  changed.object_class = event.object_class;
  changed.friendly_name = strip_locomotive_variant(event.object_class);
  changed.from_cache = event.from_cache;
  // The train may have been cleared during the awaits above, for instance by a lost connection;
  // then both lists stay empty and the event still goes out.
  if (auto current = h.discovery->snapshot()) {
    changed.resolved_controls = feature_endpoints(*current);
    changed.extras_available = feature_flags(*h.library, *current);
  }
  (void)h.events.send(std::move(changed));

  // The rebuild runs as a task of its own, so the next change of train need not wait for it; the
  // identity check is finished first because its answer is passed in.
  const bool unchanged = co_await check_accumulator_identity(event.object_class, slot, h.client);
  run_tasks.spawn(*h.runtime, rebuild_direct_input_map_after_loco_change(
                                  map, catalog_input_identifiers(), unchanged));
}

runtime::Task<void> rediscovery_loop(
    runtime::broadcast::Receiver<tsw_client::watchdog::WatchdogStatus> statuses,
    runtime::broadcast::Receiver<tsw_discovery::DiscoveryEvent> discovery_events,
    runtime::broadcast::Receiver<tsw_subs::SubscriptionEvent> notifications, TswSessionHandles h) {
  namespace wd = tsw_client::watchdog;
  auto ex = co_await boost::asio::this_coro::executor;
  auto poll = runtime::Interval::create(ex, kPollPeriod, runtime::MissedTickBehavior::Skip).value();
  SurfaceWatch watch;
  watch.discovery = h.discovery;
  watch.clock = clock_of(h);
  watch.map = map_handles_of(h);
  watch.reset_empty_map_rebuilds();
  auto sleeper = sleeper_of(h);
  // Locals are destroyed in reverse order, so the discovery event bridge declared below is aborted
  // first and the rebuilds after it. Swapped, the bridge could still add a rebuild after the
  // others were aborted.
  const AbortRunTasksOnExit run_tasks{watch.run_tasks};
  AbortOnExit bridge{h.runtime->spawn(discovery_event_bridge(
      std::move(discovery_events), h, watch.identity_slot, watch.map, watch.run_tasks))};
  const std::function<runtime::Task<std::optional<std::string>>()> discover = [&h] {
    return discover_once(*h.discovery);
  };

  for (;;) {
    // One source is handled to its end before the next is read, so a status that arrives during
    // the retries waits in its channel. The argument order fixes the index tested below.
    auto ready =
        co_await runtime::select(runtime::SelectOrder::Random, statuses, poll, notifications);
    if (ready.index() == 0) {
      auto& next = std::get<0>(ready);
      if (!next) {
        if (!goes_on_after(next.error(), "discovery connection bridge lagged")) co_return;
        continue;
      }
      if (std::holds_alternative<wd::Connected>(*next)) {
        watch.connected = true;
        watch.reset_empty_map_rebuilds();
        LOG_INFO("tsw_discovery", "connection established - starting rediscovery");
        co_await rediscovery_sequence(discover, *sleeper);
      } else {
        // Every status other than Connected forgets the known input surface, but only Lost clears
        // the cached train.
        watch.connected = false;
        watch.surface.reset();
        watch.reset_empty_map_rebuilds();
        if (std::holds_alternative<wd::Lost>(*next)) h.discovery->clear_current();
      }
    } else if (ready.index() == 1) {
      // The poll discovers whether or not the connection is up; only the check of the input
      // surface needs it.
      auto failed = co_await discover();
      if (!failed) {
        if (watch.connected) co_await check_driver_input_surface(watch);
      } else if (h.discovery->snapshot()) {
        LOG_INFO("tsw_discovery", "no active drivable actor - clearing cached discovery");
        h.discovery->clear_current();
      }
    } else {
      auto& next = std::get<2>(ready);
      if (!next) {
        if (!goes_on_after(next.error(), "direct input surface subscription bridge lagged"))
          co_return;
        continue;
      }
      if (!watch.connected) continue;
      if (const auto* change = std::get_if<tsw_subs::ValueChanged>(&*next)) {
        co_await on_surface_notification(watch, change->endpoint);
      }
    }
  }
}

}  // namespace

runtime::Task<void> rediscovery_sequence(
    const std::function<runtime::Task<std::optional<std::string>>()>& discover,
    tsw_client::Sleeper& sleeper) {
  for (std::uint32_t attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) {
      // Attempt 1 reads entry 0 (1000 ms) and attempt 4 entry 3 (8000 ms), so a full series waits
      // 15 seconds. The loop bound must stay at most one above the number of delays.
      const std::uint64_t delay = kRediscoveryDelaysMs[attempt - 1];
      LOG_INFO("tsw_discovery", "retrying rediscovery",
               {{"attempt", attempt}, {"delay_ms", delay}});
      co_await sleeper.sleep_for(std::chrono::milliseconds(delay));
    }
    auto failed = co_await discover();
    if (!failed) co_return;
    LOG_WARN("tsw_discovery", "rediscovery attempt failed",
             {{"attempt", attempt}, {"error", *failed}});
  }
  LOG_WARN("tsw_discovery", "all rediscovery attempts failed - will retry on the periodic poll");
}

runtime::Task<void> discovery_event_bridge(
    runtime::broadcast::Receiver<tsw_discovery::DiscoveryEvent> events, TswSessionHandles handles,
    IdentitySlot identity_slot, DirectMapHandles map, std::shared_ptr<RunTasks> run_tasks) {
  // Changes are handled one at a time and in order; the bridge ends when next_or_closed gives
  // nothing.
  while (auto event = co_await next_or_closed(events, "discovery event bridge lagged")) {
    co_await on_loco_changed(*event, handles, identity_slot, map, *run_tasks);
  }
}

runtime::JoinHandle<void> spawn_rediscovery(TswSessionHandles handles) {
  // Taken before the spawn: a train is announced only when it changes, so a first train found
  // before the task first runs (by the subscription bridge) would reach no one until it changed.
  auto statuses = handles.watchdog->subscribe();
  auto discovery_events = handles.discovery->subscribe();
  auto notifications = handles.subscriptions->subscribe_events();
  // Taken out before the handles are moved into the task's arguments.
  runtime::Runtime& rt = *handles.runtime;
  return rt.spawn(rediscovery_loop(std::move(statuses), std::move(discovery_events),
                                   std::move(notifications), std::move(handles)));
}

runtime::Task<TswSessionTasks> start_tsw_session_tasks(
    TswSessionHandles h, settings::SubscriptionRates rates,
    tsw_client::watchdog::AttemptHook on_reconnect_attempt) {
  runtime::Runtime& rt = *h.runtime;
  if (!h.map_generations) h.map_generations = std::make_shared<MapGenerations>();
  // Nothing of an earlier run is followed again: its groups, values, train and map go.
  h.subscriptions->clear_groups();
  h.discovery->clear_current();
  co_await clear_direct_input_map(h.direct_input_map, *h.map_generations);
  const auto& config = h.client->config();
  core::ConnectionInfo connecting{core::ConnectionStatus::Connecting, config.host, config.port,
                                  std::nullopt};
  {
    // Stored before the event is sent, and the lock is released by then, so a listener can read
    // the connection at once and finds the new value.
    auto guard = co_await h.connection->mutex.lock();
    h.connection->value = connecting;
  }
  (void)h.events.send(core::events::Connection{std::move(connecting)});

  auto connection_bridge = spawn_connection_bridge(
      rt, *h.watchdog,
      {h.events, h.connection, config.host, config.port, config.api_key_file, h.dispatcher,
       h.direct_input_map, h.direct_input});
  // Before the subscription bridge, whose discoveries can announce the first train.
  auto rediscovery = spawn_rediscovery(h);
  auto subscriptions = spawn_dashboard_subscriptions(
      rt, *h.watchdog, {h.subscriptions, h.discovery, h.events, sleeper_of(h), &rt}, rates);
  // Started last: the rediscovery and subscription tasks already hold their status receivers, so
  // the first status finds them listening.
  auto watchdog =
      tsw_client::watchdog::Watchdog::spawn(rt, h.watchdog, std::move(on_reconnect_attempt));
  co_return TswSessionTasks{std::move(connection_bridge), std::move(rediscovery),
                            std::move(subscriptions), std::move(watchdog)};
}

}  // namespace engine::bridge_tasks
