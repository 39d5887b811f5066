/*
 * Describes the dashboard records to the codec and writes a snapshot through those descriptions,
 * as JSON text, as a value tree or into an object the caller has open. The snapshot's description
 * names the train and the feed as fields, and both have their own description here. The feed's
 * takes its group fields from one table of names and member pointers, which the slim copy's test
 * walks too. The descriptions are built on the first call, kept for the life of the program and
 * handed out by reference. The order of the field calls is the order of the members in the text.
 */
#include "engine/dashboard_feed/snapshot.hpp"

#include "engine/core/live_weather_json.hpp"

namespace engine::dashboard_feed {

namespace {
constexpr auto empty = [](const auto& list) { return list.empty(); };
}  // namespace

// The size is part of the type: an entry too many does not compile, and one too few leaves a last
// pair with a null member pointer. The slim copy has its own list of groups to clear, so a group
// added here stays in slim snapshots until it is named there too.
const std::array<std::pair<std::string_view, FeedGroupMember>, 22> kFeedGroups = {{
    {"driver_aid", &DashboardFeedState::driver_aid},
    {"player_driver_aid", &DashboardFeedState::player_driver_aid},
    {"track_data", &DashboardFeedState::track_data},
    {"player_track_data", &DashboardFeedState::player_track_data},
    {"wheel_slip", &DashboardFeedState::wheel_slip},
    {"sifa_warning", &DashboardFeedState::sifa_warning},
    {"sifa_penalty", &DashboardFeedState::sifa_penalty},
    {"sifa_state", &DashboardFeedState::sifa_state},
    {"sifa_enabled", &DashboardFeedState::sifa_enabled},
    {"sifa_cut_in", &DashboardFeedState::sifa_cut_in},
    {"notch", &DashboardFeedState::notch},
    {"sim_time", &DashboardFeedState::sim_time},
    {"player_info", &DashboardFeedState::player_info},
    {"brake_gauge", &DashboardFeedState::brake_gauge},
    {"ammeter", &DashboardFeedState::ammeter},
    {"pzb_program_mode", &DashboardFeedState::pzb_program_mode},
    {"pzb_enabled", &DashboardFeedState::pzb_enabled},
    {"pzb_active", &DashboardFeedState::pzb_active},
    {"pzb_influence", &DashboardFeedState::pzb_influence},
    {"pzb_overspeed", &DashboardFeedState::pzb_overspeed},
    {"lzb_enabled", &DashboardFeedState::lzb_enabled},
    {"lzb_isolated", &DashboardFeedState::lzb_isolated},
}};

// The pointer only selects the overload and is not read.
const codec::Record<LocoInfo>& codec_describe(const LocoInfo*) {
  using T = LocoInfo;
  static const auto r =
      codec::Record<T>("DashboardLoco")
          .field("object_class", &T::object_class)
          .field("friendly_name", &T::friendly_name)
          .field("from_cache", &T::from_cache)
          .field("current_drivable_actor_child_count", &T::current_drivable_actor_child_count)
          .field("resolved_controls", &T::resolved_controls)
          .field("extras_available", &T::extras_available);
  return r;
}

const codec::Record<DashboardFeedState>& codec_describe(const DashboardFeedState*) {
  using T = DashboardFeedState;
  // Built in a lambda because the group fields come from a loop, which a single chained expression
  // cannot hold. The static makes it run once.
  static const auto r = [] {
    auto record = codec::Record<T>("DashboardFeed");
    record.field("speed_candidates", &T::speed_candidates).omit_when(&T::speed_candidates, empty);
    record.field("subscription_statuses", &T::subscription_statuses)
        .omit_when(&T::subscription_statuses, empty);
    for (const auto& [name, member] : kFeedGroups)
      record.field(std::string(name), member, codec::optional);
    // Added after the loop, so the typed dashboard follows the groups, and without an omission
    // rule, so slim snapshots carry it as well.
    record.field("typed", &T::typed);
    return record;
  }();
  return r;
}

const codec::Record<DashboardSnapshot>& codec_describe(const DashboardSnapshot*) {
  using T = DashboardSnapshot;
  // Each omit_when names the member it applies to. The train and the health figures have none, so
  // their keys stay in the object even when there is no value.
  static const auto r = codec::Record<T>("DashboardSnapshot")
                            .field("sequence", &T::sequence)
                            .field("generated_at_ms", &T::generated_at_ms)
                            .field("connection", &T::connection)
                            .field("freshness", &T::freshness)
                            .field("freshness_reasons", &T::freshness_reasons)
                            .field("unresolved_endpoints", &T::unresolved_endpoints)
                            .omit_when(&T::unresolved_endpoints, empty)
                            .field("unresolved_needs", &T::unresolved_needs)
                            .omit_when(&T::unresolved_needs, empty)
                            .field("loco", &T::loco)
                            .field("health", &T::health)
                            .field("weather", &T::weather)
                            .field("feed", &T::feed);
  return r;
}

void serialize_dashboard_snapshot(codec::Sink& out, const DashboardSnapshot& snapshot) {
  // Writes the members without the surrounding braces, so the sink must already be inside an
  // object. The address serves only to pick the description.
  codec_describe(&snapshot).encode_fields(out, snapshot);
}

std::string dashboard_snapshot_json(const DashboardSnapshot& snapshot) {
  return codec::to_json_text(snapshot);
}

nlohmann::json dashboard_snapshot_to_value(const DashboardSnapshot& snapshot) {
  return codec::to_json_value(snapshot);
}

}  // namespace engine::dashboard_feed
