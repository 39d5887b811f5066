// The tasks of one run of the Train Sim World back end: the connection bridge, the rediscovery
// task with its discovery event bridge, the dashboard subscriptions with the subscription
// bridge, and the connection watchdog. One function starts them all; the caller keeps the
// handles and aborts them before the next run and when the session stops.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/bridge_tasks/direct_map.hpp"
#include "engine/bridge_tasks/event_bridges.hpp"
#include "engine/bridge_tasks/subscriptions.hpp"
#include "game_sessions/records.hpp"
#include "profiles/library.hpp"
#include "tsw_client/sleeper.hpp"

namespace engine::bridge_tasks {

// The game profile of the running Train Sim World session, from which a change of train
// rebuilds the mapper; none when the active hardware layout decides.
using SessionProfileSource =
    std::function<runtime::Task<std::optional<game_sessions::GameProfile>>()>;

// What the tasks of a run share; clones of the engine handle's members.
struct TswSessionHandles {
  runtime::Runtime* runtime = nullptr;
  std::shared_ptr<tsw_client::watchdog::Watchdog> watchdog;
  std::shared_ptr<tsw_discovery::DiscoveryService> discovery;
  std::shared_ptr<profiles::library::ProfileLibrary> library;
  core::AsyncMutex<mapper::Mapper> mapper;
  std::shared_ptr<dispatcher::Dispatcher> dispatcher;
  core::EventBus events;
  ClientHandle client;
  std::shared_ptr<tsw_subs::SubscriptionManager> subscriptions;
  DirectInputMapLock direct_input_map;
  std::shared_ptr<dispatcher::DirectInputWriter> direct_input;
  VirtualAccumulatorLock virtual_accumulators;
  core::AsyncMutex<core::ConnectionInfo> connection;
  // Time for the retry delays and checks; real time when null.
  std::shared_ptr<tsw_client::Sleeper> sleeper;
  std::shared_ptr<const common::Clock> clock;
  // Absent: the active hardware layout always decides.
  SessionProfileSource session_profile;
  // The direct input map's install tickets, the engine's own, counted across runs.
  std::shared_ptr<MapGenerations> map_generations = std::make_shared<MapGenerations>();
};

inline constexpr std::uint64_t kRediscoveryDelaysMs[] = {1000, 2000, 4000, 8000};

// Up to five discoveries, the first at once and the others after the delays; logs each
// failure. `discover` gives the error text of a failed run, nothing on success.
runtime::Task<void> rediscovery_sequence(
    const std::function<runtime::Task<std::optional<std::string>>()>& discover,
    tsw_client::Sleeper& sleeper);

// Acts on the changes of train of one run: refreshes the mapper (from the session's game
// profile when there is one, else from the active hardware layout), publishes
// control_resolution_changed and loco_changed, and rebuilds the direct input map.
// The rebuilds it starts are run tasks of the run.
runtime::Task<void> discovery_event_bridge(
    runtime::broadcast::Receiver<tsw_discovery::DiscoveryEvent> events, TswSessionHandles handles,
    IdentitySlot identity_slot, DirectMapHandles map, std::shared_ptr<RunTasks> run_tasks);

// The rediscovery task. Every status, change of train and notification sent after this returns
// reaches it. Its discovery event bridge and every rebuild of the direct input map that the run
// started end with it, so one run never leaves a task behind for the next.
runtime::JoinHandle<void> spawn_rediscovery(TswSessionHandles handles);

struct TswSessionTasks {
  runtime::JoinHandle<void> connection_bridge;
  runtime::JoinHandle<void> rediscovery;
  runtime::JoinHandle<void> dashboard_subscriptions;
  runtime::JoinHandle<void> watchdog;
  void abort() const {
    connection_bridge.abort();
    rediscovery.abort();
    dashboard_subscriptions.abort();
    watchdog.abort();
  }
};

// Starts a run: forgets the groups, values, current train and direct input map of the previous
// one, marks the connection connecting, then starts the tasks and the watchdog, whose reconnect
// attempts `on_reconnect_attempt` is told of.
runtime::Task<TswSessionTasks> start_tsw_session_tasks(
    TswSessionHandles handles, settings::SubscriptionRates rates,
    tsw_client::watchdog::AttemptHook on_reconnect_attempt = {});

}  // namespace engine::bridge_tasks
