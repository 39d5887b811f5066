#include "engine/commands/connection/connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "tsw_client/client.hpp"

namespace engine::commands::connection {

runtime::Task<Answer> get_engine_status(const Engine& e) {
  std::string connection;
  {
    auto guard = co_await e.connection->mutex.lock();
    connection = engine::connection_info_json(e.connection->value);
  }
  std::shared_ptr<tsw_client::TswClient> client;
  {
    auto guard = co_await e.tsw_client->lock.read();
    client = e.tsw_client->value;
  }
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
                          common::SystemClock::instance().now_mono() - e.started_at)
                          .count();
  nlohmann::ordered_json gates{{"explicit_sessions", e.explicit_sessions},
                               {"slim_dashboard_snapshots", e.slim_dashboard_snapshots},
                               {"controller_designer_rules", e.controller_designer_rules}};
  co_return fmt::format(R"({{"connection":{},"rtt_ms":{},"uptime_secs":{},"capability_gates":{}}})",
                        connection, client ? client->average_rtt_ms() : 0u,
                        std::max<std::int64_t>(uptime, 0), gates.dump());
}

}  // namespace engine::commands::connection
