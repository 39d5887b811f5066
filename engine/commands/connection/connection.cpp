/*
 * Answers two queries with JSON text: the engine's status and the control list of Train Simulator
 * Classic. The status combines the shared connection info and client, taken under separate locks,
 * with the start time and the gate flags. The control list comes from the dispatcher, whose error
 * is turned into a failure.
 */
#include "engine/commands/connection/connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "codec/write.hpp"
#include "dispatcher/dispatcher.hpp"
#include "tsw_client/client.hpp"

namespace engine::commands::connection {

runtime::Task<Answer> get_engine_status(ConnectionCommandParts e) {
  std::string connection;
  {
    // Released before the client's lock is awaited, so the two are not held together.
    auto guard = co_await e.connection->mutex.lock();
    connection = engine::core::connection_info_json(e.connection->value);
  }
  std::shared_ptr<tsw_client::TswClient> client;
  {
    auto guard = co_await e.tsw_client->lock.read();
    // The copied pointer keeps the client alive after the lock is released, even if the slot is
    // replaced.
    client = e.tsw_client->value;
  }
  // The cast drops the fraction: 59.9 s gives 59.
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
                          common::SystemClock::instance().now_mono() - e.started_at)
                          .count();
  nlohmann::ordered_json gates{{"explicit_sessions", e.explicit_sessions},
                               {"slim_dashboard_snapshots", e.slim_dashboard_snapshots},
                               {"controller_designer_rules", e.controller_designer_rules}};
  // The connection and gates are already JSON, so they go in unquoted; doubled braces are fmt's
  // escape for literal ones. No client gives an rtt_ms of 0, and a negative uptime is raised to 0.
  co_return fmt::format(R"({{"connection":{},"rtt_ms":{},"uptime_secs":{},"capability_gates":{}}})",
                        connection, client ? client->average_rtt_ms() : 0u,
                        std::max<std::int64_t>(uptime, 0), gates.dump());
}

std::string tsc_controls_json(const std::vector<tsc_client::TscController>& controls) {
  codec::JsonTextWriter w;
  w.begin_list();
  for (const auto& c : controls) {
    w.begin_map();
    w.key("index");
    w.uinteger(static_cast<std::uint32_t>(c.index));
    w.key("name");
    w.text(c.name);
    w.key("min");
    w.f32(c.min);
    w.key("max");
    w.f32(c.max);
    w.key("current");
    // The key is written either way, so the objects keep the same five keys.
    if (c.current) {
      w.f32(*c.current);
    } else {
      w.null();
    }
    w.end_map();
  }
  w.end_list();
  return w.take();
}

runtime::Task<Answer> get_tsc_controls(ConnectionCommandParts e) {
  auto listed = e.dispatcher->tsc_controls();
  if (!listed) co_return failure(core::Error::runtime_session(listed.error().message()).text());
  co_return tsc_controls_json(*listed);
}

}  // namespace engine::commands::connection
