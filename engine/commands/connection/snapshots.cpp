/*
 * Serves the dashboard and DMI snapshots as JSON and feeds messages into the DMI state. Both
 * readers prefer a snapshot the feed has stored; without one, the dashboard snapshot is read on
 * demand and the DMI snapshot is derived from a dashboard snapshot. Acknowledging and recording
 * messages change the shared DMI runtime under its mutex, and the derivation is given the same
 * runtime.
 */
#include "engine/commands/connection/snapshots.hpp"

#include <algorithm>

#include "common/clock.hpp"
#include "common/unicode.hpp"
#include "engine/core/live_weather_status.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/dmi/runtime_slot.hpp"
#include "logging/logging.hpp"

namespace engine::commands::connection {

namespace {

runtime::Task<std::shared_ptr<const dashboard_feed::DashboardSnapshot>> read_on_demand(
    ConnectionCommandParts e) {
  // Connection and weather are copied under separate locks, the first released before the second
  // is awaited, so neither is held while the snapshot is read.
  core::ConnectionInfo connection;
  {
    auto guard = co_await e.connection->mutex.lock();
    connection = e.connection->value;
  }
  core::LiveWeatherStatus weather;
  {
    auto guard = co_await e.live_weather->lock.read();
    weather = e.live_weather->value;
  }
  // Built apart: g++ 12 mishandles class temporaries inside a co_await's operands.
  const dashboard_feed::ReadingSources sources{e.discovery, e.subscriptions, e.direct_input_map};
  dashboard_feed::DashboardSnapshot read = co_await dashboard_feed::read_dashboard_snapshot_cached(
      std::move(weather), std::move(connection), *e.dashboard_feed, sources);
  // Shared and const, to match the type of a stored snapshot.
  co_return std::make_shared<const dashboard_feed::DashboardSnapshot>(std::move(read));
}

// The result is not null: it is either a stored pointer that tested true or one from make_shared.
// The caller below dereferences it on that ground.
runtime::Task<std::shared_ptr<const dashboard_feed::DashboardSnapshot>> dashboard_snapshot(
    ConnectionCommandParts e) {
  auto stored = co_await dashboard_feed::latest_dashboard_snapshot(*e.dashboard_feed);
  if (stored) co_return stored;
  co_return co_await read_on_demand(e);
}

// Matches exact lower-case words; an empty or unknown type counts as Info.
dmi::MessageSeverity severity_of(std::string_view type) {
  if (type == "warning" || type == "warn") return dmi::MessageSeverity::Warning;
  if (type == "error") return dmi::MessageSeverity::Error;
  return dmi::MessageSeverity::Info;
}

}  // namespace

runtime::Task<Answer> get_dashboard_snapshot(ConnectionCommandParts e) {
  const auto snapshot = co_await dashboard_snapshot(e);
  co_return dashboard_feed::dashboard_snapshot_json(*snapshot);
}

runtime::Task<Answer> get_dmi_snapshot(ConnectionCommandParts e) {
  auto stored = co_await dashboard_feed::latest_dmi_snapshot(*e.dashboard_feed);
  // A stored DMI snapshot ends the command before the dashboard snapshot or the DMI runtime is
  // touched.
  if (stored) co_return dmi::dmi_snapshot_json(*stored);
  // This may itself be a stored snapshot, so a missing DMI snapshot does not imply a fresh read.
  auto dashboard = co_await dashboard_snapshot(e);
  const auto derived =
      co_await dmi::derive_locked(e.dmi_runtime, e.dmi_metadata, std::move(dashboard));
  co_return dmi::dmi_snapshot_json(*derived);
}

runtime::Task<Answer> acknowledge_dmi_message(ConnectionCommandParts e, std::string id) {
  bool removed = false;
  {
    auto guard = co_await e.dmi_runtime->mutex.lock();
    removed = dmi::acknowledge_message(e.dmi_runtime->value, id);
  }
  // The bare words are valid JSON booleans and need no writer.
  co_return std::string(removed ? "true" : "false");
}

runtime::Task<Answer> record_app_message(ConnectionCommandParts e, std::string id, std::string text,
                                         std::string message_type, std::string source,
                                         std::optional<std::uint64_t> timestamp_ms) {
  // Shortening comes before both uses, so the DMI state and the log get the same bounded strings.
  // The id and the source share one limit.
  text = common::shorten_utf8(text, kMaxAppMessageTextBytes);
  id = common::shorten_utf8(id, kMaxAppMessageIdBytes);
  source = common::shorten_utf8(source, kMaxAppMessageIdBytes);
  const dmi::MessageSeverity severity = severity_of(message_type);
  const std::int64_t wall = common::SystemClock::instance().now_ms();
  // A given timestamp is taken as it is, 0 included. A negative clock reading is raised to 0
  // first, since the cast would turn -1 into 18446744073709551615.
  const std::uint64_t at =
      timestamp_ms ? *timestamp_ms : static_cast<std::uint64_t>(std::max<std::int64_t>(wall, 0));
  {
    // The scope ends before the logging, so a log call does not hold up others waiting for the
    // runtime.
    auto guard = co_await e.dmi_runtime->mutex.lock();
    dmi::push_app_message(e.dmi_runtime->value, id, severity, text, at, source);
  }
  // The derived severity picks the level, so "warn" and "warning" log alike and an unknown type
  // logs as info.
  switch (severity) {
    case dmi::MessageSeverity::Error:
      LOG_ERROR("app_message", text, {{"app_message_id", id}, {"app_message_source", source}});
      break;
    case dmi::MessageSeverity::Warning:
      LOG_WARN("app_message", text, {{"app_message_id", id}, {"app_message_source", source}});
      break;
    case dmi::MessageSeverity::Info:
      LOG_INFO("app_message", text, {{"app_message_id", id}, {"app_message_source", source}});
      break;
  }
  co_return null_answer();
}

}  // namespace engine::commands::connection
