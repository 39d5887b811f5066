/*
 * Subscribes to the telemetry that the dashboard follows and passes changed values on to the event
 * bus. Fixed endpoints come from a catalogue and are registered in groups 10, 20 and 30 before the
 * pollers start. The bridge task then waits on discovery events, value changes, connection
 * statuses, a 60 second refresh and a speed timer. Discovery, a new connection and the refresh
 * lead to a sync, which works out the endpoints wanted for the current formation, compares them
 * with the list applied last and adds or removes the difference. The speed timer asks for a
 * rebuild of the subscriptions while no speed value has arrived.
 */
#include "engine/bridge_tasks/subscriptions.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <utility>

#include "engine/bridge_tasks/event_bridges.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace engine::bridge_tasks {
namespace {

constexpr TelemetryEndpointSpec kCatalog[] = {
#include "engine/bridge_tasks/telemetry_endpoints.inc"
};

constexpr std::string_view kFormationPrefix = "CurrentFormation/";
constexpr std::string_view kFormationLength = "CurrentFormation.FormationLength";
// Each vehicle brings 18 paths of its own (2 names, 6 functions, 10 doors) besides those its
// listing adds, so 20 vehicles already mean 360. The cap bounds this and the two listings per
// vehicle.
constexpr std::size_t kVehicleCap = 20;
constexpr auto kRefreshPeriod = std::chrono::seconds(60);
// Each delay counts from the check before, so the checks come 20, 80 and 200 seconds after a
// restart. SpeedWatch indexes this with its attempt count.
constexpr std::chrono::milliseconds kSpeedCheckDelays[] = {
    std::chrono::seconds(20), std::chrono::seconds(60), std::chrono::seconds(120)};
constexpr std::string_view kVehicleFunctions[] = {
    "Function.HUD_GetTractiveEffort", "Function.IS_GetTractiveEffortN",
    "Function.IS_GetBrakingEffortN",  "Function.HUD_GetAmmeter",
    "Function.HUD_GetIsSlipping",     "Function.HUD_GetIsTractionLocked"};
constexpr std::string_view kVehicleDoors[] = {
    "PassengerDoorL",     "PassengerDoorR",    "PassengerDoor_FL",   "PassengerDoor_FR",
    "PassengerDoor_BL",   "PassengerDoor_BR",  "RailVehicleDoor_FL", "RailVehicleDoor_FR",
    "RailVehicleDoor_BL", "RailVehicleDoor_BR"};

// A vehicle count: a JSON integer written without sign, point or exponent, below 256.
std::optional<std::uint32_t> vehicle_count(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto n = value.get<std::uint64_t>();
  if (n >= 256) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// A child name such as "2", "+1" or "007" (at most 255).
std::optional<std::uint8_t> vehicle_index(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (ec != std::errc() || end != name.data() + name.size() || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::uint32_t formation_group(std::string_view path) {
  // For example CurrentFormation/3.ObjectClass goes to group 30 and
  // CurrentFormation/3/PassengerDoorL.Function.GetCurrentOutputValue to group 20. Group 10 is
  // never chosen.
  const bool identity = path.find(".ObjectClass") != std::string_view::npos ||
                        path.find(".ObjectName") != std::string_view::npos;
  return identity ? 30 : 20;
}

// Tries three sources in turn: a fresh read of the length, the value last cached, then the names
// of the formation's children. A length of 3 gives 0, 1, 2 without a listing; a length of 0 counts
// as no answer. The result is ascending and free of duplicates, and empty when every source fails.
runtime::Task<std::vector<std::uint32_t>> vehicle_indices(
    const tsw_subs::SubscriptionManager& subscriptions,
    const tsw_discovery::DiscoveryService& discovery) {
  std::vector<std::uint32_t> indices;
  auto client = discovery.current_client();
  auto read = co_await client->get(tsw_client::EndpointPath(kFormationLength));
  std::uint32_t n = 0;
  if (read) n = vehicle_count(*read).value_or(0);
  if (n == 0) {
    if (auto cached = subscriptions.cached_value(std::string(kFormationLength)))
      n = vehicle_count(*cached).value_or(0);
  }
  if (n > 0) {
    for (std::uint32_t i = 0; i < n; ++i) indices.push_back(i);
    co_return indices;
  }
  auto listing = co_await discovery.list_node("CurrentFormation");
  if (!listing) co_return indices;
  for (const auto& child : listing->children)
    if (auto i = vehicle_index(child.name)) indices.push_back(*i);
  // The children may come in another order, and "2" and "+2" both give 2; unique only drops
  // neighbours, so the sort comes first.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  co_return indices;
}

std::string index_list(const std::vector<std::uint32_t>& indices) {
  std::string text = "[";
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(indices[i]);
  }
  return text + "]";
}

// Aborts the speed check still waiting when the bridge goes.
struct SpeedTimer {
  std::optional<runtime::JoinHandle<void>> task;
  std::uint64_t generation = 0;
  ~SpeedTimer() {
    if (task) task->abort();
  }
  // Abort cannot take back a generation already waiting in the channel. Raising the counter makes
  // the bridge ignore it, because it compares the number received with the current one.
  void cancel() {
    if (task) task->abort();
    task.reset();
    ++generation;
  }
};

// The catalogue's own members of groups 10, 20 and 30: they are polled at their group's rate
// whatever the formation holds, so a formation run neither adds nor removes them.
const std::unordered_set<std::string_view>& fixed_group_endpoints() {
  static const std::unordered_set<std::string_view> fixed = [] {
    std::unordered_set<std::string_view> out;
    for (const auto& row : kCatalog) {
      if (effective_group(row) && !row.path.starts_with(kFormationPrefix)) out.insert(row.path);
    }
    return out;
  }();
  return fixed;
}

}  // namespace

std::chrono::milliseconds SpeedWatch::restart() {
  attempts_ = 0;
  return kSpeedCheckDelays[0];
}

// Gives up as soon as speed is cached, the connection is down or there are no groups; with no next
// delay the series stops until restart. Otherwise each call asks for a rebuild: the first sets the
// next check 60 seconds on, the second 120, the third sets none.
SpeedWatch::Step SpeedWatch::check(bool speed_cached, bool connected, bool has_groups) {
  if (speed_cached || !connected || !has_groups) return {};
  if (attempts_ < std::numeric_limits<std::uint32_t>::max()) ++attempts_;
  Step step{true, std::nullopt};
  if (attempts_ == 1 || attempts_ == 2) step.next = kSpeedCheckDelays[attempts_];
  return step;
}

std::span<const TelemetryEndpointSpec> telemetry_endpoint_catalog() { return kCatalog; }

// The catalogue's group is kept unless it is 10, whose rows are split: signal 35 goes to 30, a row
// with a rank other than 0 or with signal 20 goes to 20, and the rest stay. The tests run in this
// order, so signal 35 with a rank still goes to 30. Subscription 0 means no group.
std::optional<std::uint32_t> effective_group(const TelemetryEndpointSpec& row) {
  if (row.subscription == 0) return std::nullopt;
  if (row.subscription != 10) return row.subscription;
  if (row.signal >= 33 && row.signal <= 42) return 30;
  if (row.rank != 0) return 20;
  if ((row.signal >= 16 && row.signal <= 24) || row.signal == 28 || row.signal == 29) return 20;
  return 10;
}

std::uint32_t effective_rate_hz(std::uint32_t configured_hz, std::uint32_t intended_hz) {
  // With an intended rate of 5, a setting of 0 gives 5, 2 gives 2 and 20 gives 5. An intended rate
  // of 0 counts as 1, so the result is at least 1.
  const std::uint32_t cap = intended_hz == 0 ? 1 : intended_hz;
  return configured_hz == 0 ? cap : std::min(configured_hz, cap);
}

std::uint32_t poll_interval_ms(std::uint32_t rate_hz) {
  // Whole milliseconds, rounded down: 3 Hz gives 333. The inner bound avoids a division by zero,
  // the outer keeps rates above 1000 Hz from giving 0.
  return std::max<std::uint32_t>(1, 1000 / std::max<std::uint32_t>(1, rate_hz));
}

std::vector<std::string> group_endpoints(std::uint32_t group_id) {
  std::vector<std::string> out;
  for (const auto& row : kCatalog) {
    // Rows below CurrentFormation/ are left out because the sync adds such paths itself, for the
    // vehicles present. A row without a group matches no id.
    if (effective_group(row) == group_id && !row.path.starts_with(kFormationPrefix))
      out.emplace_back(row.path);
  }
  return out;
}

std::vector<tsw_subs::SubscriptionGroup> dashboard_groups(
    const settings::SubscriptionRates& rates) {
  std::vector<tsw_subs::SubscriptionGroup> groups;
  for (const auto& group : kSubscriptionGroups) {
    const std::uint32_t configured = group.group_id == 10   ? rates.core_telemetry_hz
                                     : group.group_id == 20 ? rates.mapping_feedback_hz
                                                            : rates.diagnostics_hz;
    const std::uint32_t effective = effective_rate_hz(configured, group.intended_hz);
    if (configured > group.intended_hz) {
      LOG_WARN(kTarget, "dashboard subscription rate is above the Corvane intended rate; clamping",
               {{"group_id", group.group_id},
                {"configured_hz", configured},
                {"intended_hz", group.intended_hz},
                {"effective_hz", effective}});
    }
    groups.push_back(
        {group_endpoints(group.group_id), group.group_id, poll_interval_ms(effective)});
  }
  return groups;
}

// One cached value among these is enough for the speed check to count speed as arriving. The array
// length must match the list: a shorter list would leave empty paths at the end.
const std::array<std::string_view, 17> kSpeedEndpoints = {
    "CurrentDrivableActor.Function.HUD_GetSpeed",
    "CurrentDrivableActor.Function.GetCurrentSpeed",
    "CurrentDrivableActor.Function.GetForwardSpeed",
    "CurrentDrivableActor.Function.IS_GetCurrentSpeedMS",
    "CurrentDrivableActor/Simulation.ForwardSpeed",
    "CurrentDrivableActor/Simulation.Speed",
    "CurrentDrivableActor/Simulation.VehicleSpeed",
    "CurrentDrivableActor/Simulation.SpeedKPH",
    "CurrentDrivableActor/Simulation.VelocityKPH",
    "CurrentDrivableActor/Simulation.Velocity",
    "CurrentDrivableActor/Simulation.CurrentSpeed",
    "CurrentDrivableActor/Simulation.CurrentSpeedKPH",
    "CurrentDrivableActor/Simulation.AbsoluteSpeed",
    "CurrentDrivableActor/Simulation.AbsoluteSpeedKPH",
    "CurrentDrivableActor/RailVehiclePhysicsComponent0.ForwardSpeed",
    "CurrentDrivableActor/RailVehiclePhysicsComponent0.Speed",
    "CurrentDrivableActor/RailVehiclePhysicsComponent0.Velocity"};

runtime::Task<bool> collect_dashboard_endpoints(const tsw_discovery::DiscoveryService& discovery,
                                                std::string path, EndpointList& list) {
  auto listing = co_await discovery.list_node(std::move(path));
  // False only when the listing fails; a node with nothing to follow still gives true, which the
  // sync relies on for vehicles.
  if (!listing) co_return false;
  classify_dashboard_endpoints(*listing, list);
  co_return true;
}

runtime::Task<void> sync_formation_subscriptions(
    std::shared_ptr<tsw_subs::SubscriptionManager> subscriptions,
    std::shared_ptr<tsw_discovery::DiscoveryService> discovery, FormationState state) {
  std::vector<std::uint32_t> indices = co_await vehicle_indices(*subscriptions, *discovery);
  if (indices.size() > kVehicleCap) {
    indices.resize(kVehicleCap);
    LOG_DEBUG("dashboard",
              "formation is longer than cap; telemetry subscribed for leading vehicles only",
              {{"subscribed", kVehicleCap}});
  }

  EndpointList wanted;
  (void)co_await collect_dashboard_endpoints(*discovery, "CurrentDrivableActor", wanted);
  (void)co_await collect_dashboard_endpoints(*discovery, "CurrentDrivableActor/Simulation", wanted);
  for (std::uint32_t index : indices) {
    const std::string vehicle = std::string(kFormationPrefix) + std::to_string(index);
    push_unique_endpoint(wanted, vehicle + ".ObjectClass");
    push_unique_endpoint(wanted, vehicle + ".ObjectName");
    for (auto f : kVehicleFunctions) push_unique_endpoint(wanted, vehicle + "." + std::string(f));
    for (auto d : kVehicleDoors)
      push_unique_endpoint(wanted,
                           vehicle + "/" + std::string(d) + ".Function.GetCurrentOutputValue");
    const bool listed = co_await collect_dashboard_endpoints(*discovery, vehicle, wanted);
    // A vehicle that cannot be listed leaves everything as it was until the next run.
    if (!listed) co_return;
    (void)co_await collect_dashboard_endpoints(*discovery, vehicle + "/Simulation", wanted);
  }
  std::vector<std::string> paths = std::move(wanted.paths);
  // The stored list is sorted too, because it is filled in this order, so a plain comparison tells
  // whether anything changed.
  std::sort(paths.begin(), paths.end());

  // Locked only after the network reads; from here to the end nothing is awaited, so the
  // comparison, the changes and the new list belong together.
  auto guard = co_await state->mutex.lock();
  std::vector<std::string>& stored = state->value;
  if (paths == stored) co_return;
  LOG_INFO("dashboard", "syncing dynamic formation telemetry subscriptions",
           {{"indices", index_list(indices)}, {"endpoint_count", paths.size()}});
  const std::unordered_set<std::string> wanted_set(paths.begin(), paths.end());
  const std::unordered_set<std::string> stored_set(stored.begin(), stored.end());
  const auto& fixed = fixed_group_endpoints();
  for (const auto& path : stored) {
    // Fixed endpoints may appear in the lists too, but their group polls them anyway; removing one
    // here would take it out of that group.
    if (wanted_set.contains(path) || fixed.contains(path)) continue;
    // The list does not record a group, so removal is tried in all three and the results are
    // dropped.
    for (std::uint32_t group : {10u, 20u, 30u}) (void)subscriptions->remove_endpoint(group, path);
  }
  std::vector<std::string> applied;
  applied.reserve(paths.size());
  for (auto& path : paths) {
    if (!stored_set.contains(path) && !fixed.contains(path)) {
      const std::uint32_t group = formation_group(path);
      if (auto added = subscriptions->add_endpoint(group, path); !added) {
        LOG_WARN("dashboard", "failed to add formation subscription",
                 {{"group_id", group}, {"endpoint", path}, {"error", added.error().message()}});
        // Left out of the applied list, the path makes the next comparison differ, so the next
        // sync tries it again.
        continue;
      }
    }
    applied.push_back(std::move(path));
  }
  stored = std::move(applied);
}

runtime::Task<void> subscription_bridge(
    runtime::broadcast::Receiver<tsw_subs::SubscriptionEvent> notifications,
    runtime::broadcast::Receiver<tsw_discovery::DiscoveryEvent> discovery_events,
    runtime::broadcast::Receiver<tsw_client::watchdog::WatchdogStatus> statuses,
    SubscriptionBridgeHandles h) {
  auto formation = core::make_async_mutex<std::vector<std::string>>();
  auto formation_if_discovered = [&]() -> runtime::Task<void> {
    if (!h.discovery->snapshot()) co_return;
    co_await sync_formation_subscriptions(h.subscriptions, h.discovery, formation);
  };
  co_await formation_if_discovered();

  auto ex = co_await boost::asio::this_coro::executor;
  auto refresh =
      runtime::Interval::create(ex, kRefreshPeriod, runtime::MissedTickBehavior::Skip).value();
  bool connected = false;
  SpeedWatch speed;
  auto fired = runtime::mpsc::channel<std::uint64_t>(4);
  auto& fired_tx = fired.first;
  auto& fired_rx = fired.second;
  SpeedTimer speed_timer;
  auto arm = [&](std::chrono::milliseconds delay) {
    speed_timer.cancel();
    // The closure captures nothing and takes all it needs as parameters: it is destroyed at the
    // end of this statement, while the parameters live on in the coroutine.
    speed_timer.task =
        h.runtime->spawn([](std::shared_ptr<tsw_client::Sleeper> sleeper,
                            std::chrono::milliseconds d, runtime::mpsc::Sender<std::uint64_t> tx,
                            std::uint64_t generation) -> runtime::Task<void> {
          co_await sleeper->sleep_for(d);
          (void)tx.try_send(generation);
        }(h.sleeper, delay, fired_tx, speed_timer.generation));
  };
  auto speed_check = [&]() {
    const bool cached = std::any_of(kSpeedEndpoints.begin(), kSpeedEndpoints.end(), [&](auto e) {
      return h.subscriptions->cached_value(std::string(e)).has_value();
    });
    const SpeedWatch::Step step = speed.check(cached, connected, h.subscriptions->has_groups());
    if (step.rebuild) h.subscriptions->request_rebuild();
    if (step.next) arm(*step.next);
  };

  for (;;) {
    // The position of each source here is its case number below. A case is awaited to its end
    // before the next select, so this bridge never runs two syncs at once.
    auto ready = co_await runtime::select(runtime::SelectOrder::Random, discovery_events,
                                          notifications, statuses, refresh, fired_rx);
    switch (ready.index()) {
      case 0: {
        auto& next = std::get<0>(ready);
        if (!next) {
          if (!goes_on_after(next.error(), "subs discovery bridge lagged")) co_return;
          break;
        }
        co_await formation_if_discovered();
        // A discovery event starts the series afresh, 20 seconds from now, and drops a check still
        // pending from before.
        arm(speed.restart());
        break;
      }
      case 1: {
        auto& next = std::get<1>(ready);
        if (!next) {
          if (!goes_on_after(next.error(), "subs event bridge lagged")) co_return;
          break;
        }
        auto* change = std::get_if<tsw_subs::ValueChanged>(&*next);
        if (!change) break;
        (void)h.events.send(
            core::events::TelemetryChanged{change->group_id, change->endpoint, change->value});
        if (change->endpoint == kFormationLength) {
          // The length can change while the train stays the same, so the identity is read and the
          // tree walked again before the sync. If either fails, the subscriptions stay as they are
          // until a later event or refresh.
          auto identity = co_await h.discovery->read_identity();
          if (!identity) break;
          auto walked = co_await h.discovery->walk_and_cache(
              identity->object_class, identity->previous_object_class, identity->client, true);
          if (!walked) break;
          co_await sync_formation_subscriptions(h.subscriptions, h.discovery, formation);
        } else if (change->endpoint == "CurrentDrivableActor.ObjectName" ||
                   change->endpoint == "CurrentDrivableActor.ObjectClass") {
          (void)co_await h.discovery->discover();
        }
        break;
      }
      case 2: {
        auto& next = std::get<2>(ready);
        if (!next) {
          if (!goes_on_after(next.error(), "subs connection bridge lagged")) co_return;
          break;
        }
        namespace wd = tsw_client::watchdog;
        if (std::holds_alternative<wd::Connected>(*next)) {
          connected = true;
          co_await formation_if_discovered();
        } else if (std::holds_alternative<wd::Lost>(*next)) {
          connected = false;
          h.subscriptions->request_rebuild();
        } else {
          connected = false;
        }
        break;
      }
      case 3:
        if (connected) co_await formation_if_discovered();
        break;
      default:
        // A number from a cancelled timer differs from the current one and is ignored. The bridge
        // holds a sender itself, so this channel stays open.
        if (std::get<4>(ready) == speed_timer.generation) {
          speed_timer.task.reset();
          speed_check();
        }
        break;
    }
  }
}

runtime::JoinHandle<void> spawn_dashboard_subscriptions(runtime::Runtime& rt,
                                                        tsw_client::watchdog::Watchdog& watchdog,
                                                        SubscriptionBridgeHandles handles,
                                                        const settings::SubscriptionRates& rates) {
  for (auto& group : dashboard_groups(rates))
    handles.subscriptions->register_group(std::move(group));
  // Taken before the first poll: a poller publishes a value only when it changes, so a first
  // value the bridge missed (a lever at rest) would reach no one until it moved.
  auto notifications = handles.subscriptions->subscribe_events();
  handles.subscriptions->start_pollers();
  auto discovery_events = handles.discovery->subscribe();
  auto statuses = watchdog.subscribe();
  // The bridge spawns its speed timer through this pointer, so it is set before the handles are
  // moved.
  handles.runtime = &rt;
  return rt.spawn(subscription_bridge(std::move(notifications), std::move(discovery_events),
                                      std::move(statuses), std::move(handles)));
}

}  // namespace engine::bridge_tasks
