#include "engine/dashboard_feed/snapshot.hpp"

#include "engine/core/live_weather_json.hpp"

namespace engine::dashboard_feed {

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

namespace {

template <class T>
void write_field(codec::Sink& out, std::string_view name, const T& v) {
  out.key(name);
  codec::encode(out, v);
}

void text_list(codec::Sink& out, std::string_view name, const std::vector<std::string>& list) {
  out.key(name);
  out.begin_list();
  for (const auto& s : list) out.text(s);
  out.end_list();
}

}  // namespace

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
  static const auto r = [] {
    const auto empty = [](const auto& list) { return list.empty(); };
    auto record = codec::Record<T>("DashboardFeed");
    record.field("speed_candidates", &T::speed_candidates).omit_when(&T::speed_candidates, empty);
    record.field("subscription_statuses", &T::subscription_statuses)
        .omit_when(&T::subscription_statuses, empty);
    for (const auto& [name, member] : kFeedGroups)
      record.field(std::string(name), member, codec::optional);
    record.field("typed", &T::typed);
    return record;
  }();
  return r;
}

const codec::Record<DashboardSnapshot>& codec_describe(const DashboardSnapshot*) {
  using T = DashboardSnapshot;
  static const auto r =
      codec::Record<T>("DashboardSnapshot")
          .field("sequence", &T::sequence)
          .field("generated_at_ms", &T::generated_at_ms)
          .field("connection", &T::connection)
          .field("freshness", &T::freshness)
          .field("freshness_reasons", &T::freshness_reasons)
          .field("unresolved_endpoints", &T::unresolved_endpoints)
          .omit_when(&T::unresolved_endpoints, [](const auto& list) { return list.empty(); })
          .field("loco", &T::loco)
          .field("health", &T::health)
          .field("weather", &T::weather)
          .field("feed", &T::feed);
  return r;
}

// One form for the dashboard and the DMI snapshots, so both carry the same times and names.
void write_live_weather_status(codec::Sink& out, const core::LiveWeatherStatus& w) {
  codec::encode(out, w);
}

void serialize_connection_info(codec::Sink& out, const core::ConnectionInfo& c) {
  out.key("connection");
  codec::encode(out, c);
}

void serialize_loco_info(codec::Sink& out, const std::optional<LocoInfo>& loco) {
  out.key("loco");
  if (!loco) {
    out.null();
    return;
  }
  out.begin_map();
  write_field(out, "object_class", loco->object_class);
  write_field(out, "friendly_name", loco->friendly_name);
  write_field(out, "from_cache", loco->from_cache);
  write_field(out, "current_drivable_actor_child_count", loco->current_drivable_actor_child_count);
  text_list(out, "resolved_controls", loco->resolved_controls);
  text_list(out, "extras_available", loco->extras_available);
  out.end_map();
}

void serialize_health_info(codec::Sink& out, const std::optional<HealthInfo>& health) {
  out.key("health");
  if (!health) {
    out.null();
    return;
  }
  out.begin_map();
  write_field(out, "engine_rss_mb", health->engine_rss_mb);
  write_field(out, "rtt_ms", health->rtt_ms);
  write_field(out, "pending_writes", health->pending_writes);
  write_field(out, "input_queue_depth", health->input_queue_depth);
  out.end_map();
}

void serialize_subscription_status(codec::Sink& out, const SubscriptionStatus& s) {
  out.begin_map();
  write_field(out, "group_id", s.group_id);
  write_field(out, "endpoint", s.endpoint);
  write_field(out, "subscribed", s.subscribed);
  write_field(out, "node_valid", s.node_valid);
  write_field(out, "last_observed_at_ms", s.last_observed_at_ms);
  write_field(out, "last_error", s.last_error);
  write_field(out, "invalid_count", s.invalid_count);
  write_field(out, "last_group_rebuild_at_ms", s.last_group_rebuild_at_ms);
  write_field(out, "state", tsw_subs::state_text(s.state));
  out.end_map();
}

void serialize_typed_field(codec::Sink& out, const TypedDashboardSnapshot& typed) {
  out.key("typed");
  serialize_typed_dashboard_snapshot(out, typed);
}

void serialize_dashboard_feed(codec::Sink& out, const DashboardFeedState& feed) {
  out.key("feed");
  out.begin_map();
  if (!feed.speed_candidates.empty()) {
    out.key("speed_candidates");
    out.begin_list();
    for (const auto& c : feed.speed_candidates) serialize_feed_value(out, c);
    out.end_list();
  }
  if (!feed.subscription_statuses.empty()) {
    out.key("subscription_statuses");
    out.begin_list();
    for (const auto& s : feed.subscription_statuses) serialize_subscription_status(out, s);
    out.end_list();
  }
  for (const auto& [name, member] : kFeedGroups) {
    const auto& value = feed.*member;
    if (!value) continue;
    out.key(name);
    serialize_feed_value(out, *value);
  }
  serialize_typed_field(out, feed.typed);
  out.end_map();
}

void serialize_dashboard_snapshot(codec::Sink& out, const DashboardSnapshot& s) {
  write_field(out, "sequence", s.sequence);
  write_field(out, "generated_at_ms", s.generated_at_ms);
  serialize_connection_info(out, s.connection);
  serialize_freshness_state(out, "freshness", s.freshness);
  text_list(out, "freshness_reasons", s.freshness_reasons);
  if (!s.unresolved_endpoints.empty())
    text_list(out, "unresolved_endpoints", s.unresolved_endpoints);
  serialize_loco_info(out, s.loco);
  serialize_health_info(out, s.health);
  out.key("weather");
  write_live_weather_status(out, s.weather);
  serialize_dashboard_feed(out, s.feed);
}

std::string dashboard_snapshot_json(const DashboardSnapshot& snapshot) {
  codec::JsonTextWriter w;
  w.begin_map();
  serialize_dashboard_snapshot(w, snapshot);
  w.end_map();
  return w.take();
}

nlohmann::json dashboard_snapshot_to_value(const DashboardSnapshot& snapshot) {
  codec::JsonValueBuilder b;
  b.begin_map();
  serialize_dashboard_snapshot(b, snapshot);
  b.end_map();
  return b.take();
}

nlohmann::json dashboard_feed_to_value(const DashboardFeedState& feed) {
  codec::JsonValueBuilder b;
  b.begin_map();
  serialize_dashboard_feed(b, feed);
  b.end_map();
  return std::move(b.take()["feed"]);
}

}  // namespace engine::dashboard_feed
