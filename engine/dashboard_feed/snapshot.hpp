// The dashboard snapshot: the one record of each read of the simulator, with the connection,
// the overall freshness and its reasons, the train, the health figures, the live weather
// status, the feed diagnostics and the typed dashboard, and its two JSON forms, both written
// from the description.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/write.hpp"
#include "engine/core/events.hpp"
#include "engine/core/live_weather_status.hpp"
#include "engine/dashboard_feed/freshness.hpp"
#include "engine/dashboard_feed/typed.hpp"
#include "tsw_subs/records.hpp"

namespace engine::dashboard_feed {

struct LocoInfo {
  std::string object_class;
  std::string friendly_name;
  bool from_cache = false;
  std::optional<std::uint64_t> current_drivable_actor_child_count;
  std::vector<std::string> resolved_controls;
  std::vector<std::string> extras_available;
  bool operator==(const LocoInfo&) const = default;
};
// Every member is written, an absent count as null.
const codec::Record<LocoInfo>& codec_describe(const LocoInfo*);

using HealthInfo = engine::core::HealthSnapshot;
using SubscriptionStatus = tsw_subs::SubscriptionStatus;

// The diagnostics of one read and the typed dashboard.
struct DashboardFeedState {
  std::vector<FeedValue> speed_candidates;
  std::vector<SubscriptionStatus> subscription_statuses;
  std::optional<FeedValue> driver_aid;
  std::optional<FeedValue> player_driver_aid;
  std::optional<FeedValue> track_data;
  std::optional<FeedValue> player_track_data;
  std::optional<FeedValue> wheel_slip;
  std::optional<FeedValue> sifa_warning;
  std::optional<FeedValue> sifa_penalty;
  std::optional<FeedValue> sifa_state;
  std::optional<FeedValue> sifa_enabled;
  std::optional<FeedValue> sifa_cut_in;
  std::optional<FeedValue> notch;
  std::optional<FeedValue> sim_time;
  std::optional<FeedValue> player_info;
  std::optional<FeedValue> brake_gauge;
  std::optional<FeedValue> ammeter;
  std::optional<FeedValue> pzb_program_mode;
  std::optional<FeedValue> pzb_enabled;
  std::optional<FeedValue> pzb_active;
  std::optional<FeedValue> pzb_influence;
  std::optional<FeedValue> pzb_overspeed;
  std::optional<FeedValue> lzb_enabled;
  std::optional<FeedValue> lzb_isolated;
  TypedDashboardSnapshot typed;
  bool operator==(const DashboardFeedState&) const = default;
};

using FeedGroupMember = std::optional<FeedValue> DashboardFeedState::*;
// The 22 per-group values with their member names, in JSON order.
extern const std::array<std::pair<std::string_view, FeedGroupMember>, 22> kFeedGroups;
// Empty lists and groups without a value are left out.
const codec::Record<DashboardFeedState>& codec_describe(const DashboardFeedState*);

struct DashboardSnapshot {
  std::uint64_t sequence = 0;
  std::uint64_t generated_at_ms = 0;  // wall clock
  core::ConnectionInfo connection;
  FreshnessState freshness = FreshnessState::Unavailable;
  std::vector<std::string> freshness_reasons;
  std::vector<std::string> unresolved_endpoints;
  // The need id of each of unresolved_endpoints, in the same order: the page names a need in
  // its own language by the id, and the label stays for readers that know no id.
  std::vector<std::string> unresolved_needs;
  std::optional<LocoInfo> loco;
  std::optional<HealthInfo> health;
  core::LiveWeatherStatus weather;
  DashboardFeedState feed;
};
// Empty unresolved endpoints and needs are left out; an absent loco or health is null.
const codec::Record<DashboardSnapshot>& codec_describe(const DashboardSnapshot*);

// The members, in order, into the object the caller has open (the engine event writes its
// "type" member first).
void serialize_dashboard_snapshot(codec::Sink& out, const DashboardSnapshot& snapshot);
// The snapshot as one compact JSON object (the command's answer) and as a value tree with sorted
// keys (the companion's form).
std::string dashboard_snapshot_json(const DashboardSnapshot& snapshot);
nlohmann::json dashboard_snapshot_to_value(const DashboardSnapshot& snapshot);

}  // namespace engine::dashboard_feed
