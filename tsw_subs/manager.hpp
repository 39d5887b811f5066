// The subscription manager: the groups of endpoints kept subscribed in Train Sim World, the
// caches of their latest values, observation times and statuses, the subscription events,
// and one group task per group. One manager serves the whole engine; every member is safe for
// concurrent use from any worker thread.
//
//   tsw_subs::SubscriptionManager subs(runtime, client);
//   subs.register_group({{"CurrentDrivableActor.Function.HUD_GetSpeed"}, 10, 50});
//   subs.start_pollers();
//   auto speed = subs.cached_value("CurrentDrivableActor.Function.HUD_GetSpeed");
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/runtime.hpp"
#include "tsw_subs/group_task.hpp"
#include "tsw_subs/records.hpp"
#include "tsw_subs/values.hpp"

namespace tsw_subs {

class SubscriptionManager {
 public:
  // Group tasks are spawned on `rt`, which must outlive the manager. The clock gives the
  // observation times and paces back-off (the system clock when null).
  SubscriptionManager(runtime::Runtime& rt, ClientHandle client,
                      std::shared_ptr<const common::Clock> clock = nullptr);
  // Aborts the group tasks.
  ~SubscriptionManager();
  SubscriptionManager(const SubscriptionManager&) = delete;
  SubscriptionManager& operator=(const SubscriptionManager&) = delete;

  // Group tasks use the new client from their next request on.
  void set_client(ClientHandle client);
  ClientHandle client() const;

  // Adds the group, or merges its endpoints and interval into the registered one. Starts no
  // task: a running task keeps the list and interval it started with.
  void register_group(SubscriptionGroup group);
  common::Result<void, SubscriptionError> add_endpoint(std::uint32_t group_id,
                                                       const std::string& endpoint);
  common::Result<void, SubscriptionError> remove_endpoint(std::uint32_t group_id,
                                                          const std::string& endpoint);

  // Exact key, no normalisation.
  std::optional<nlohmann::json> cached_value(const std::string& key) const;
  std::unordered_map<std::string, nlohmann::json> values_snapshot() const;
  std::unordered_map<std::string, std::uint64_t> observed_at_snapshot() const;
  // The caches themselves, for a reader that follows their changes (JournaledMap::follow).
  const ValueCache& value_cache() const { return *shared_.values; }
  const ObservedCache& observed_cache() const { return *shared_.observed_at; }
  std::vector<SubscriptionStatus> statuses() const;
  bool has_invalid_endpoint() const;
  // Empties the value, observation and status caches; groups and tasks stay.
  void clear();

  // Starts a task for every group that has none.
  void start_pollers();
  // Stops every task, empties the caches and raises the rebuild generation.
  void stop_all();
  // stop_all, then waits until every stopped task has ended, so none sends a request afterwards.
  runtime::Task<void> stop_all_and_wait();
  // The same, waiting until `deadline` at most. A task that is still registering an endpoint
  // then ends once that registration has, and leaves the caches and statuses alone.
  runtime::Task<void> stop_all_and_wait_until(common::MonoInstant deadline);
  void request_rebuild();
  // Stops every task and forgets every group and cached value; raises the rebuild generation.
  void clear_groups();
  // Whether any group is registered.
  bool has_groups() const;
  runtime::broadcast::Receiver<SubscriptionEvent> subscribe_events() const;

  // A copy of a registered group, as start_pollers would hand it to a task.
  std::optional<SubscriptionGroup> group(std::uint32_t group_id) const;
  bool has_task(std::uint32_t group_id) const;
  CleanupStatus cleanup_status() const { return shared_.cleanup->status(); }
  const std::shared_ptr<CleanupState>& cleanup() const { return shared_.cleanup; }
  std::uint64_t rebuild_generation() const { return shared_.cleanup->rebuild_generation.load(); }

 private:
  runtime::Runtime& rt_;
  GroupShared shared_;
  ConcurrentMap<std::uint32_t, SubscriptionGroup> groups_;
  ConcurrentMap<std::uint32_t, CommandSender> group_senders_;
  ConcurrentMap<std::uint32_t, std::shared_ptr<runtime::JoinHandle<void>>> group_tasks_;
};

}  // namespace tsw_subs
