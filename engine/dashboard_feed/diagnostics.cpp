/*
 * Explains a dashboard read: which telemetry categories fail to arrive, which key values are
 * stale, and what acceleration follows from two successive speeds. The category check tallies
 * subscription states and consults the value map only if some category looks failed. The speed
 * history lives in the previous snapshot that the caller passes in; no function here keeps state
 * between calls.
 */
#include "engine/dashboard_feed/diagnostics.hpp"

#include <array>
#include <cmath>

#include "engine/dashboard_feed/readers.hpp"
#include "engine/investigation/categories.hpp"

namespace engine::dashboard_feed {

namespace ei = investigation;

std::vector<ei::TelemetryCategory> unresolved_telemetry_categories(
    std::span<const SubscriptionStatus> statuses, const EndpointValueMap& map,
    std::uint64_t now_ms) {
  struct Tally {
    bool seen = false;
    std::uint64_t failed = 0;
    // One healthy endpoint clears its whole category, however many others failed.
    bool healthy = false;
  };
  std::array<Tally, ei::kTelemetryCategoryCount> tally{};
  using tsw_subs::SubscriptionState;
  for (const auto& s : statuses) {
    auto category = ei::classify_endpoint_category(s.endpoint);
    if (!category) continue;
    Tally& t = tally[static_cast<std::size_t>(*category)];
    t.seen = true;
    // Tested first, so an invalid node counts as failed even if it once delivered a value.
    if (s.state == SubscriptionState::NodeInvalid || s.node_valid == false) {
      ++t.failed;
    } else if (s.last_observed_at_ms) {
      t.healthy = true;
    } else if (s.state == SubscriptionState::NoValueObserved) {
      // A rebuilt group gets five seconds to deliver: after 3000 ms a subscribed endpoint still
      // counts as healthy, from 5000 ms on it has failed.
      if (s.last_group_rebuild_at_ms && age_of(*s.last_group_rebuild_at_ms, now_ms) > 4999) {
        ++t.failed;
      } else if (s.subscribed) {
        t.healthy = true;
      }
    } else if (s.subscribed && s.state != SubscriptionState::Error) {
      t.healthy = true;
    }
  }
  // A key of the values part shows its category delivers; only failed ones need the walk.
  bool any_failed = false;
  for (const auto& t : tally) any_failed = any_failed || (t.failed > 0 && !t.healthy);
  if (any_failed) {
    for (const auto& e : map.entries()) {
      if (auto category = ei::classify_endpoint_category(e.key, e.compact)) {
        tally[static_cast<std::size_t>(*category)].healthy = true;
      }
    }
  }
  std::vector<ei::TelemetryCategory> out;
  for (std::size_t i = 0; i < tally.size(); ++i) {
    if (tally[i].failed > 0 && !tally[i].healthy)
      out.push_back(static_cast<ei::TelemetryCategory>(i));
  }
  return out;
}

std::vector<std::string> freshness_reason_label(const TypedDashboardSnapshot& t, bool connected) {
  std::vector<std::string> out;
  // Without a connection no reasons are listed.
  if (!connected) return out;
  const auto push = [&](std::string_view label, const auto& v) {
    push_freshness_reason(out, label, v.freshness.state, v.source_endpoint, v.value.has_value());
  };
  push("speed", t.motion.speed_source);
  push("acceleration", t.motion.acceleration_mps2);
  push("route markers", t.route.route_markers);
  push("service name", t.identity.service_name);
  push("geolocation", t.identity.geolocation);
  return out;
}

void speed_history(TypedDashboardSnapshot& typed, std::span<const FeedValue> speed_candidates,
                   const DashboardSnapshot& previous) {
  auto now = candidate_speed_kph(speed_candidates);
  if (!now) return;
  auto before = candidate_speed_kph(previous.feed.speed_candidates);
  if (!before) return;
  const std::uint64_t dt = age_of(before->observed_at_ms, now->observed_at_ms);
  if (dt > 5000) return;
  auto& acceleration = typed.motion.acceleration_mps2;
  // Over so short a time a small step looks large: 0.1 km/h in 50 ms would be 0.56 m/s2. The
  // previous acceleration is carried over instead.
  if (dt < 100) {
    const auto& previous_acceleration = previous.feed.typed.motion.acceleration_mps2;
    if (previous_acceleration.value) acceleration = previous_acceleration;
    return;
  }
  // From 36 to 39.6 km/h in 2000 ms is 1 m/s in 2 s, so 0.5 m/s2.
  double a = ((now->kph - before->kph) / 3.6) / (static_cast<double>(dt) / 1000.0);
  if (std::fabs(a) < 0.01) a = 0.0;
  // Fades the result out near standstill: full weight from 1.5 km/h, half at 1.0, none at 0.5 or
  // below.
  const double weight = std::min(1.0, std::max(0.0, now->kph - 0.5));
  a *= weight;
  // An implausible result is dropped and the acceleration already in the snapshot stays.
  if (!std::isfinite(a) || std::fabs(a) > 8.0) return;
  acceleration.value = a;
  acceleration.source_endpoint = std::string(kSpeedHistorySource);
  acceleration.freshness = Freshness{FreshnessState::Fresh, now->observed_at_ms, now->age_ms};
  acceleration.confidence = Confidence::Probable;
  acceleration.provenance = Provenance::Calculated;
}

}  // namespace engine::dashboard_feed
