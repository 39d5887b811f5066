// The direct input map's upkeep during a Train Sim World session: rebuilds after a change of
// train, of the DriverInput surface or of a control's state, the identity of route and train
// that decides whether virtual accumulators survive a rebuild, and the power display
// subscriptions that follow the map.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/clock.hpp"
#include "dispatcher/direct_input.hpp"
#include "dispatcher/direct_writer.hpp"
#include "engine/bridge_tasks/map_generations.hpp"
#include "engine/bridge_tasks/tick_loop.hpp"
#include "engine/core/shared.hpp"
#include "runtime/runtime.hpp"
#include "tsw_discovery/service.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::bridge_tasks {

using ClientHandle = std::shared_ptr<const tsw_client::TswClient>;

struct AccumulatorIdentity {
  std::string object_class;
  std::optional<std::string> object_name;
  std::optional<std::string> route_context;
  // Equal class and name, and both route contexts present and equal.
  bool same_as(const AccumulatorIdentity& other) const;
};
using IdentitySlot = core::AsyncMutex<std::optional<AccumulatorIdentity>>;
using PowerDisplayEndpoints = core::AsyncMutex<std::vector<std::string>>;

// The trimmed text of the first member among `keys` that is a non-blank string.
std::optional<std::string> first_text_among_keys(const nlohmann::json& value,
                                                 std::initializer_list<std::string_view> keys);
// "route=...|service=...", "route=...", "service=..." from DriverAid.PlayerInfo.
std::optional<std::string> route_context(const nlohmann::json& player_info);
// The text of a CurrentDrivableActor.ObjectName value.
std::optional<std::string> object_name_text(const nlohmann::json& value);

// Reads name and route, compares with the identity of the last check and stores the new one;
// true when the accumulators may be kept.
runtime::Task<bool> check_accumulator_identity(std::string object_class, IdentitySlot slot,
                                               ClientHandle client);
// False at once without a current discovery.
runtime::Task<bool> accumulators_preserved(IdentitySlot slot, ClientHandle client,
                                           const tsw_discovery::DiscoveryService& discovery);

// Converges group 10 to the power display endpoints of the map. A path whose subscription
// failed is not kept, so the next run tries it again.
runtime::Task<void> sync_power_display_subscriptions(tsw_subs::SubscriptionManager& subscriptions,
                                                     PowerDisplayEndpoints endpoints,
                                                     const dispatcher::DirectInputMap& map);

// The ticket of a rebuild that starts now.
std::uint64_t begin_rebuild(MapGenerations& generations);
// Installs the map unless a rebuild with a later ticket installed one; true when installed.
runtime::Task<bool> install_direct_input_map(const DirectInputMapLock& map,
                                             MapGenerations& generations, std::uint64_t ticket,
                                             dispatcher::DirectInputMap built);
// Empties the map with a ticket of its own, so that no rebuild started before puts a map back.
runtime::Task<void> clear_direct_input_map(const DirectInputMapLock& map,
                                           MapGenerations& generations);

// The short-lived tasks of one Train Sim World run (the rebuilds its bridges start): each is
// aborted when the run ends, and one started after that is aborted at once.
class RunTasks {
 public:
  RunTasks() = default;
  RunTasks(const RunTasks&) = delete;
  RunTasks& operator=(const RunTasks&) = delete;
  ~RunTasks() { abort_all(); }

  void spawn(runtime::Runtime& rt, runtime::Task<void> task);
  void abort_all();
  // Every task spawned so far has ended.
  bool all_finished() const;

 private:
  mutable std::mutex mutex_;
  std::vector<runtime::JoinHandle<void>> tasks_;
  bool closed_ = false;
};

// What the rebuilds of one session share.
struct DirectMapHandles {
  runtime::Runtime* runtime = nullptr;
  ClientHandle client;
  std::shared_ptr<tsw_subs::SubscriptionManager> subscriptions;
  PowerDisplayEndpoints power_display = core::make_async_mutex<std::vector<std::string>>();
  std::shared_ptr<dispatcher::DirectInputWriter> writer;
  VirtualAccumulatorLock accumulators;
  DirectInputMapLock map;
  std::shared_ptr<MapGenerations> generations = std::make_shared<MapGenerations>();
};

// The DriverInput identifiers the control catalog names.
std::unordered_set<std::string> catalog_input_identifiers();

// After a change of train: release interactions, clear accumulators unless kept, build,
// update the power display, install.
runtime::Task<void> rebuild_direct_input_map_after_loco_change(
    DirectMapHandles handles, std::unordered_set<std::string> identifiers, bool identity_unchanged);
// While the map stays empty: build, update the power display, release, clear, install.
runtime::Task<void> rebuild_empty_direct_input_map(DirectMapHandles handles,
                                                   std::unordered_set<std::string> identifiers,
                                                   bool identity_unchanged);

// A path of a DriverInput state property whose change rebuilds the map.
bool is_surface_state_endpoint(std::string_view path);

inline constexpr std::uint64_t kEmptyMapRebuildDelaysMs[] = {5000, 15000, 60000};

// The surface watch of the rediscovery task.
struct SurfaceWatch {
  bool connected = false;
  std::optional<std::vector<dispatcher::DriverInputSurfaceEntry>> surface;
  std::uint64_t empty_map_rebuilds = 0;
  common::MonoInstant next_empty_map_rebuild{};
  IdentitySlot identity_slot = core::make_async_mutex<std::optional<AccumulatorIdentity>>();
  std::shared_ptr<tsw_discovery::DiscoveryService> discovery;
  std::shared_ptr<const common::Clock> clock;
  DirectMapHandles map;
  // Where the empty-map recovery starts its rebuilds.
  std::shared_ptr<RunTasks> run_tasks = std::make_shared<RunTasks>();

  void reset_empty_map_rebuilds() {
    empty_map_rebuilds = 0;
    next_empty_map_rebuild = clock->now_mono();
  }
};

// The rebuild the rediscovery task runs in place.
runtime::Task<void> rebuild_direct_input_map(SurfaceWatch& watch);
// After a successful periodic discovery while connected.
runtime::Task<void> check_driver_input_surface(SurfaceWatch& watch);
// For a value change while connected.
runtime::Task<void> on_surface_notification(SurfaceWatch& watch, const std::string& endpoint);

}  // namespace engine::bridge_tasks
