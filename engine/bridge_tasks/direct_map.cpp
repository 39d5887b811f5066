/*
 * Keeps the direct input map in step with the controls the game currently offers. A rebuild takes
 * a ticket, releases held controls, builds a new map, adjusts the power display subscriptions and
 * installs the result unless a later rebuild got there first. Virtual accumulators survive a
 * rebuild only if the route and locomotive identity matches the one stored by the previous check.
 * Rebuilds are set off by a notification on a state endpoint, by a changed or stale DriverInput
 * listing, or by an empty map, which is retried with growing counts and a chosen delay.
 */
#include "engine/bridge_tasks/direct_map.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/unicode.hpp"
#include "input_keyboard/control_catalog.hpp"
#include "logging/logging.hpp"

namespace engine::bridge_tasks {
namespace {

// The slash is part of the prefix, so cutting it from "DriverInput/Throttle" leaves "Throttle",
// the form in which listing names are compared.
constexpr std::string_view kDriverInputPrefix = "DriverInput/";

std::string trimmed(std::string_view text) { return std::string(common::trim_white_space(text)); }

logging::Debug debug_of(const std::optional<std::string>& v) {
  return logging::Debug{v ? "Some(\"" + *v + "\")" : "None"};
}

// Turns a failed read into nullopt and drops the error, so callers treat an unreadable endpoint
// like a missing value.
runtime::Task<std::optional<nlohmann::json>> read_endpoint_value(ClientHandle client,
                                                                 std::string_view path) {
  auto value = co_await client->get(tsw_client::EndpointPath(path));
  if (!value) co_return std::nullopt;
  co_return std::move(*value);
}

runtime::Task<void> clear_accumulators(const VirtualAccumulatorLock& accumulators) {
  auto guard = co_await accumulators->mutex.lock();
  accumulators->value.entries.clear();
}

// The five steps in either order; the ticket is taken when the rebuild starts.
runtime::Task<void> rebuild(DirectMapHandles h, std::unordered_set<std::string> identifiers,
                            bool keep_accumulators, bool release_first) {
  // Taken before the first wait, so tickets follow the order in which rebuilds start and not the
  // order in which they finish.
  const std::uint64_t ticket = begin_rebuild(*h.generations);
  if (release_first) {
    co_await h.writer->release_all_interacting();
    if (!keep_accumulators) co_await clear_accumulators(h.accumulators);
  }
  dispatcher::DirectInputMap map =
      co_await dispatcher::build_direct_input_map(*h.runtime, h.client, std::move(identifiers));
  // Must run before the install below, which moves the map away.
  co_await sync_power_display_subscriptions(*h.subscriptions, h.power_display, map);
  // In this order the held controls and accumulators stay untouched while the new map is being
  // built, and are dealt with just before it goes in.
  if (!release_first) {
    co_await h.writer->release_all_interacting();
    if (!keep_accumulators) co_await clear_accumulators(h.accumulators);
  }
  (void)co_await install_direct_input_map(h.map, *h.generations, ticket, std::move(map));
}

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

runtime::Task<bool> map_is_empty(const DirectInputMapLock& map) {
  auto guard = co_await map->lock.read();
  co_return map->value.empty();
}

}  // namespace

// fetch_add returns the value before the addition, so a counter at 4 hands out ticket 5. Being
// atomic, it gives two rebuilds that start together different tickets.
std::uint64_t begin_rebuild(MapGenerations& generations) {
  return generations.started.fetch_add(1) + 1;
}

// Returns false and drops the built map if a later ticket is already installed. With tickets 4 and
// 5 in progress and 5 finishing first, installed becomes 5 and ticket 4 is then refused.
runtime::Task<bool> install_direct_input_map(const DirectInputMapLock& map,
                                             MapGenerations& generations, std::uint64_t ticket,
                                             dispatcher::DirectInputMap built) {
  // The map's write lock also covers the installed ticket, so comparing it, updating it and
  // replacing the map happen as one step.
  auto guard = co_await map->lock.write();
  // A rebuild that started later has installed its map already: this one is older.
  if (ticket < generations.installed) co_return false;
  generations.installed = ticket;
  map->value = std::move(built);
  co_return true;
}

// Clearing takes a ticket of its own. A rebuild that was already running then holds a lower one
// and cannot bring its map back after the clear, while a rebuild started later still can.
runtime::Task<void> clear_direct_input_map(const DirectInputMapLock& map,
                                           MapGenerations& generations) {
  (void)co_await install_direct_input_map(map, generations, begin_rebuild(generations),
                                          dispatcher::DirectInputMap{});
}

void RunTasks::spawn(runtime::Runtime& rt, runtime::Task<void> task) {
  std::lock_guard lock(mutex_);
  std::erase_if(tasks_, [](const auto& t) { return t.is_finished(); });
  auto handle = rt.spawn(std::move(task));
  // Checked under the same mutex that abort_all holds, so a task spawned after closing is aborted
  // too. It is still stored, which lets all_finished wait for its end.
  if (closed_) handle.abort();
  tasks_.push_back(std::move(handle));
}

// The handles stay in the list after the abort, so all_finished can report when the tasks have
// really ended. It is true for an empty list.
void RunTasks::abort_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& t : tasks_) t.abort();
}

bool RunTasks::all_finished() const {
  std::lock_guard lock(mutex_);
  return std::all_of(tasks_.begin(), tasks_.end(), [](const auto& t) { return t.is_finished(); });
}

// A route context is required on both sides, so two unknown routes do not match. Object names are
// compared as optionals, and two missing names do count as equal.
bool AccumulatorIdentity::same_as(const AccumulatorIdentity& other) const {
  return object_class == other.object_class && object_name == other.object_name && route_context &&
         other.route_context && *route_context == *other.route_context;
}

// The order of keys is the priority. Missing, non-string and blank members are passed over, so
// with keys a and b, {"a": " ", "b": " X "} gives "X".
std::optional<std::string> first_text_among_keys(const nlohmann::json& value,
                                                 std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (auto key : keys) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) continue;
    std::string text = trimmed(it->get_ref<const std::string&>());
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

// The labels keep a lone route and a lone service with the same text apart. Route A with service B
// gives "route=A|service=B"; losing the service later gives "route=A", which counts as a different
// context.
std::optional<std::string> route_context(const nlohmann::json& player_info) {
  auto route = first_text_among_keys(player_info, {"routeName", "currentRouteName",
                                                   "routeDisplayName", "currentRouteDisplayName"});
  auto service = first_text_among_keys(player_info, {"currentServiceName", "serviceName"});
  if (route && service) return "route=" + *route + "|service=" + *service;
  if (route) return "route=" + *route;
  if (service) return "service=" + *service;
  return std::nullopt;
}

std::optional<std::string> object_name_text(const nlohmann::json& value) {
  if (value.is_string()) {
    std::string text = trimmed(value.get_ref<const std::string&>());
    if (!text.empty()) return text;
    return std::nullopt;
  }
  if (value.is_object()) {
    // Members in key order; the first string decides.
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
      const auto& member = value.at(key);
      if (!member.is_string()) continue;
      std::string text = trimmed(member.get_ref<const std::string&>());
      // Unlike first_text_among_keys, a blank string ends the search here: {"a": 1, "b": " ", "c":
      // "X"} gives nullopt, not "X".
      if (text.empty()) return std::nullopt;
      return text;
    }
  }
  return std::nullopt;
}

// Returns true only if an earlier identity is stored and matches; the first call returns false.
// The new identity replaces the old one either way. If one PlayerInfo read fails between good
// ones, that check and the next both return false, because the stored identity then lacks a route
// context.
runtime::Task<bool> check_accumulator_identity(std::string object_class, IdentitySlot slot,
                                               ClientHandle client) {
  auto name_read = read_endpoint_value(client, "CurrentDrivableActor.ObjectName");
  auto info_read = read_endpoint_value(client, "DriverAid.PlayerInfo");
  std::optional<nlohmann::json> name = co_await std::move(name_read);
  std::optional<nlohmann::json> info = co_await std::move(info_read);
  AccumulatorIdentity identity{std::move(object_class),
                               name ? object_name_text(*name) : std::nullopt,
                               info ? route_context(*info) : std::nullopt};
  // Locked only after both reads are done, so a slow server does not keep the slot blocked.
  auto guard = co_await slot->mutex.lock();
  bool preserved = false;
  if (slot->value) {
    const AccumulatorIdentity& previous = *slot->value;
    preserved = previous.same_as(identity);
    if (preserved) {
      LOG_DEBUG("direct_input",
                "preserving virtual accumulators for unchanged route and locomotive",
                {{"object_class", identity.object_class},
                 {"object_name", debug_of(identity.object_name)},
                 {"route_context", debug_of(identity.route_context)}});
    } else {
      LOG_INFO("direct_input",
               "route or locomotive identity changed; clearing virtual accumulators",
               {{"previous_object_class", previous.object_class},
                {"object_class", identity.object_class},
                {"previous_object_name", debug_of(previous.object_name)},
                {"object_name", debug_of(identity.object_name)},
                {"previous_route_context", debug_of(previous.route_context)},
                {"route_context", debug_of(identity.route_context)}});
    }
  }
  // Comes last because previous refers into the slot and is still needed for the comparison and
  // the log.
  slot->value = std::move(identity);
  co_return preserved;
}

runtime::Task<bool> accumulators_preserved(IdentitySlot slot, ClientHandle client,
                                           const tsw_discovery::DiscoveryService& discovery) {
  auto snapshot = discovery.snapshot();
  // Without a discovery snapshot the slot is left alone, so the next check still compares with the
  // last known identity.
  if (!snapshot) co_return false;
  const bool preserved = co_await check_accumulator_identity(snapshot->object_class,
                                                             std::move(slot), std::move(client));
  co_return preserved;
}

// Applies only the difference. With A and B stored and B and C wanted, A is removed, C is added
// and B is not touched. The mutex is held throughout, so two syncs cannot work from the same
// stored list.
runtime::Task<void> sync_power_display_subscriptions(tsw_subs::SubscriptionManager& subscriptions,
                                                     PowerDisplayEndpoints endpoints,
                                                     const dispatcher::DirectInputMap& map) {
  const std::vector<std::string> wanted = dispatcher::power_display_endpoints(map);
  auto guard = co_await endpoints->mutex.lock();
  std::vector<std::string>& stored = endpoints->value;
  const std::unordered_set<std::string> wanted_set(wanted.begin(), wanted.end());
  const std::unordered_set<std::string> stored_set(stored.begin(), stored.end());
  for (const auto& path : stored)
    if (!wanted_set.contains(path)) (void)subscriptions.remove_endpoint(10, path);
  std::vector<std::string> applied;
  for (const auto& path : wanted) {
    if (!stored_set.contains(path)) {
      if (auto added = subscriptions.add_endpoint(10, path); !added) {
        LOG_WARN("dashboard", "failed to add power display subscription",
                 {{"endpoint", path}, {"error", added.error().message()}});
        // A path that failed to subscribe is left out of the stored list, so the next sync that
        // wants it tries again.
        continue;
      }
    }
    applied.push_back(path);
  }
  stored = std::move(applied);
}

std::unordered_set<std::string> catalog_input_identifiers() {
  return dispatcher::known_input_identifiers(input_keyboard::action_map::control_catalog());
}

runtime::Task<void> rebuild_direct_input_map_after_loco_change(
    DirectMapHandles handles, std::unordered_set<std::string> identifiers,
    bool identity_unchanged) {
  co_await rebuild(std::move(handles), std::move(identifiers), identity_unchanged, true);
}

runtime::Task<void> rebuild_empty_direct_input_map(DirectMapHandles handles,
                                                   std::unordered_set<std::string> identifiers,
                                                   bool identity_unchanged) {
  co_await rebuild(std::move(handles), std::move(identifiers), identity_unchanged, false);
}

// Needs both a known root and one of the suffixes: "DriverInput/Throttle.Property.bInputEnabled"
// matches, while "DriverInput/Throttle.InputValue" does not.
bool is_surface_state_endpoint(std::string_view path) {
  const bool root =
      path.starts_with(kDriverInputPrefix) || path.starts_with("CurrentDrivableActor/");
  if (!root) return false;
  for (std::string_view suffix :
       {".Property.bInputEnabled", ".Property.bControlIsLocked", ".Property.bIsSlaveLinked",
        ".Property.InteractionEnvironmentComponent"}) {
    if (ends_with(path, suffix)) return true;
  }
  return false;
}

runtime::Task<void> rebuild_direct_input_map(SurfaceWatch& watch) {
  // The check overwrites the stored identity, so its answer must go to this rebuild. Asking again
  // after a locomotive change could return true and keep the old accumulators.
  const bool keep =
      co_await accumulators_preserved(watch.identity_slot, watch.map.client, *watch.discovery);
  co_await rebuild(watch.map, catalog_input_identifiers(), keep, true);
}

// Compares the current listing with the last one and with the installed map, then handles an empty
// map separately. A failed listing skips only the first part and leaves the remembered surface as
// it was.
runtime::Task<void> check_driver_input_surface(SurfaceWatch& watch) {
  auto listing = co_await dispatcher::list_driver_input_surface(watch.map.client);
  if (listing) {
    bool stale = false;
    {
      // This scope must close before the rebuild below, which needs the write lock on the same map
      // and would otherwise wait for this read lock for good.
      auto guard = co_await watch.map.map->lock.read();
      for (const auto& [key, targets] : watch.map.map->value) {
        for (const auto& target : targets) {
          if (!target.path.starts_with(kDriverInputPrefix)) continue;
          const std::string_view name =
              std::string_view(target.path).substr(kDriverInputPrefix.size());
          const bool present = std::any_of(listing->begin(), listing->end(),
                                           [&](const auto& n) { return n.name == name; });
          if (!present) stale = true;
        }
      }
    }
    // The first listing has nothing to be compared with and simply becomes the baseline, unless
    // the map already points at a node that is gone.
    if (!stale && (!watch.surface || *listing == *watch.surface)) {
      watch.surface = std::move(listing);
    } else {
      LOG_INFO("direct_input", "DriverInput surface changed - rebuilding direct input map",
               {{"previous_node_count", watch.surface ? watch.surface->size() : 0},
                {"node_count", listing->size()}});
      co_await rebuild_direct_input_map(watch);
      watch.reset_empty_map_rebuilds();
      watch.surface = std::move(listing);
    }
  }

  if (!watch.connected) co_return;
  const bool empty = co_await map_is_empty(watch.map.map);
  if (!empty || watch.clock->now_mono() < watch.next_empty_map_rebuild) co_return;
  LOG_INFO("direct_input", "direct_input_map empty after successful rediscovery — rebuilding",
           {{"retry_attempt", watch.empty_map_rebuilds + 1}});
  auto identifiers = catalog_input_identifiers();
  const bool keep =
      co_await accumulators_preserved(watch.identity_slot, watch.map.client, *watch.discovery);
  // Spawned, not awaited, so this check does not wait for the build. The task gets its own copy of
  // the handles and does not refer to watch.
  watch.run_tasks->spawn(*watch.map.runtime,
                         rebuild_empty_direct_input_map(watch.map, std::move(identifiers), keep));
  // Attempts 0, 1 and 2 use the first, second and third delay, and later ones stay on the third.
  const std::uint64_t delay =
      kEmptyMapRebuildDelaysMs[std::min<std::uint64_t>(watch.empty_map_rebuilds, 2)];
  // Stops at the maximum, since wrapping to 0 would bring back the first delay.
  if (watch.empty_map_rebuilds < std::numeric_limits<std::uint64_t>::max())
    ++watch.empty_map_rebuilds;
  // The delay runs from the spawn, not from the end of the build. If a slow build overlaps the
  // next one, the tickets decide which map stays.
  watch.next_empty_map_rebuild = watch.clock->now_mono() + std::chrono::milliseconds(delay);
}

runtime::Task<void> on_surface_notification(SurfaceWatch& watch, const std::string& endpoint) {
  if (!is_surface_state_endpoint(endpoint)) co_return;
  LOG_INFO("direct_input", "DriverInput surface state changed - rebuilding direct input map",
           {{"endpoint", endpoint}});
  co_await rebuild_direct_input_map(watch);
  watch.reset_empty_map_rebuilds();
  auto listing = co_await dispatcher::list_driver_input_surface(watch.map.client);
  // Stored after the rebuild so that the next periodic check does not take the same change for a
  // new one. If the listing failed, the surface becomes empty and the next successful listing
  // serves as the baseline.
  watch.surface = std::move(listing);
}

}  // namespace engine::bridge_tasks
