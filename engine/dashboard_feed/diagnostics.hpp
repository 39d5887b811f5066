// What a read explains about itself: the telemetry categories the simulator fails to deliver,
// the key values that are stale, and the acceleration derived from the speed history.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/dashboard_feed/lookup.hpp"
#include "engine/dashboard_feed/snapshot.hpp"
#include "engine/investigation/categories.hpp"

namespace engine::dashboard_feed {

// Ascending by category number.
std::vector<investigation::TelemetryCategory> unresolved_telemetry_categories(
    std::span<const SubscriptionStatus> statuses, const EndpointValueMap& map,
    std::uint64_t now_ms);

std::vector<std::string> freshness_reason_label(const TypedDashboardSnapshot& typed,
                                                bool connected);

// May replace the acceleration of `typed` by one derived from the two snapshots' speeds.
void speed_history(TypedDashboardSnapshot& typed, std::span<const FeedValue> speed_candidates,
                   const DashboardSnapshot& previous);

// The text that a derived acceleration carries as its source.
inline constexpr std::string_view kSpeedHistorySource = "backend.speed_history";

}  // namespace engine::dashboard_feed
