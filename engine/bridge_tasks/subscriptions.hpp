// The dashboard subscription groups 10, 20 and 30 built from the telemetry endpoint
// catalogue, the subscription bridge that republishes value changes and keeps the per-vehicle
// formation subscriptions and the speed watch going, and the formation runs themselves.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bridge_tasks/names.hpp"
#include "engine/core/event_bus.hpp"
#include "engine/core/shared.hpp"
#include "engine/settings/sections.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/sleeper.hpp"
#include "tsw_client/watchdog.hpp"
#include "tsw_discovery/service.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::bridge_tasks {

// One row of the built-in telemetry endpoint catalogue, which the dashboard feed and the
// endpoint investigation read too.
struct TelemetryEndpointSpec {
  std::string_view path;
  std::array<std::string_view, 3> alternatives;  // other forms of the same path; empty ones unused
  std::uint32_t subscription = 0;                // declared group; 0 for none
  std::uint8_t signal = 0;                       // the dashboard value the row feeds
  std::uint8_t rank = 0;                         // 0 preferred, 1 alternative, 3 per-car rows
};

// The 272 rows, in catalogue order.
std::span<const TelemetryEndpointSpec> telemetry_endpoint_catalog();

// The group a row is polled in; none for a row that declares none.
std::optional<std::uint32_t> effective_group(const TelemetryEndpointSpec& row);

struct SubscriptionGroupSpec {
  std::uint32_t group_id = 0;
  std::uint32_t intended_hz = 0;
};
inline constexpr SubscriptionGroupSpec kSubscriptionGroups[] = {{10, 20}, {20, 10}, {30, 1}};

// The configured rate clamped to the intended one; 0 means the intended rate.
std::uint32_t effective_rate_hz(std::uint32_t configured_hz, std::uint32_t intended_hz);
// Whole milliseconds between polls, at least 1.
std::uint32_t poll_interval_ms(std::uint32_t rate_hz);
// The catalogue's endpoints of a group, per-car formation rows left out.
std::vector<std::string> group_endpoints(std::uint32_t group_id);

// The three groups as registered, warning about configured rates above the intended ones.
std::vector<tsw_subs::SubscriptionGroup> dashboard_groups(const settings::SubscriptionRates& rates);

// The speed endpoints the speed watch looks for, in the order of the check.
extern const std::array<std::string_view, 17> kSpeedEndpoints;

// The rules of the subscription bridge's speed watch: a check 20 s after each change of train,
// and after each check that finds no speed value while connected with groups registered, a
// nudge of the subscriptions and, twice, another check 60 s and then 120 s later.
class SpeedWatch {
 public:
  struct Step {
    bool rebuild = false;                           // raise the subscriptions' rebuild generation
    std::optional<std::chrono::milliseconds> next;  // the delay of the next check, if any
  };
  // A change of train: the count starts again; gives the delay of the first check.
  std::chrono::milliseconds restart();
  Step check(bool speed_cached, bool connected, bool has_groups);

 private:
  std::uint32_t attempts_ = 0;
};

// What the formation runs of one subscription bridge share: the list they applied last.
using FormationState = core::AsyncMutex<std::vector<std::string>>;

// Lists `path` and appends the endpoints the dashboard follows; false when the listing failed.
runtime::Task<bool> collect_dashboard_endpoints(const tsw_discovery::DiscoveryService& discovery,
                                                std::string path, EndpointList& list);

// One formation run: works out the per-vehicle endpoints and converges groups 20 and 30 to
// them. A path whose subscription failed stays out of the state, so the next run tries again.
runtime::Task<void> sync_formation_subscriptions(
    std::shared_ptr<tsw_subs::SubscriptionManager> subscriptions,
    std::shared_ptr<tsw_discovery::DiscoveryService> discovery, FormationState state);

struct SubscriptionBridgeHandles {
  std::shared_ptr<tsw_subs::SubscriptionManager> subscriptions;
  std::shared_ptr<tsw_discovery::DiscoveryService> discovery;
  core::EventBus events;
  // Times the speed checks, which run as small tasks on `runtime`.
  std::shared_ptr<tsw_client::Sleeper> sleeper;
  runtime::Runtime* runtime = nullptr;
};

// Every receiver is taken by the caller before the spawn, so that nothing published between
// the spawn and the task's first step is missed.
runtime::Task<void> subscription_bridge(
    runtime::broadcast::Receiver<tsw_subs::SubscriptionEvent> notifications,
    runtime::broadcast::Receiver<tsw_discovery::DiscoveryEvent> discovery_events,
    runtime::broadcast::Receiver<tsw_client::watchdog::WatchdogStatus> statuses,
    SubscriptionBridgeHandles handles);

// Registers the three groups, starts their polling and spawns the subscription bridge on `rt`.
runtime::JoinHandle<void> spawn_dashboard_subscriptions(runtime::Runtime& rt,
                                                        tsw_client::watchdog::Watchdog& watchdog,
                                                        SubscriptionBridgeHandles handles,
                                                        const settings::SubscriptionRates& rates);

}  // namespace engine::bridge_tasks
