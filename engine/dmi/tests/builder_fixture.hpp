// Small dashboard snapshots for the builder's tests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/dashboard_feed/snapshot.hpp"

namespace engine::dmi::testing {

inline constexpr std::uint64_t kNow = 1'700'000'000'000;

inline dashboard_feed::FeedValue feed_value(
    std::string endpoint, nlohmann::json value,
    dashboard_feed::FreshnessState state = dashboard_feed::FreshnessState::Fresh) {
  dashboard_feed::FeedValue v;
  v.endpoint = std::move(endpoint);
  v.value = std::move(value);
  v.freshness.state = state;
  v.freshness.observed_at_ms = kNow - 100;
  v.freshness.age_ms = 100;
  return v;
}

// A fresh, connected snapshot without values.
inline dashboard_feed::DashboardSnapshot fresh_snapshot(std::uint64_t at = kNow) {
  dashboard_feed::DashboardSnapshot s;
  s.sequence = 7;
  s.generated_at_ms = at;
  s.connection.status = core::ConnectionStatus::Connected;
  s.freshness = dashboard_feed::FreshnessState::Fresh;
  return s;
}

// Speed in km/h on the HUD function (object answer, read as km/h).
inline void set_speed(
    dashboard_feed::DashboardSnapshot& s, double kph,
    dashboard_feed::FreshnessState state = dashboard_feed::FreshnessState::Fresh) {
  s.feed.speed_candidates = {
      feed_value("CurrentDrivableActor.Function.HUD_GetSpeed", {{"HUD_GetSpeed", kph}}, state)};
}

// The driver-aid object: a current limit in km/h, limits ahead as (km/h, m), signals as
// (aspect, m).
inline nlohmann::json driver_aid(std::optional<double> current_kph,
                                 std::vector<std::pair<double, double>> limits = {},
                                 std::vector<std::pair<std::string, double>> signals = {}) {
  nlohmann::json o = nlohmann::json::object();
  if (current_kph) o["CurrentSpeedLimit"] = *current_kph / 3.6;
  nlohmann::json l = nlohmann::json::array();
  for (auto [kph, m] : limits)
    l.push_back({{"value", kph / 3.6}, {"distanceToNextSpeedLimit", m * 100}});
  if (!l.empty()) o["nextSpeedLimits"] = l;
  nlohmann::json g = nlohmann::json::array();
  for (auto& [aspect, m] : signals)
    g.push_back({{"value", aspect}, {"distanceToNextSignal", m * 100}});
  if (!g.empty()) o["nextSignals"] = g;
  return o;
}

inline void set_driver_aid(dashboard_feed::DashboardSnapshot& s, nlohmann::json value) {
  s.feed.driver_aid = feed_value("DriverAid.Data", std::move(value));
}

}  // namespace engine::dmi::testing
