/*
 * Gives the tree tools their client and their JSON text. A caller first awaits the session check,
 * which must succeed before the shared slot is read, and then works with its own shared pointer,
 * so replacing the slot's client does not destroy the one in use.
 */
#include "engine/commands/telemetry/tsw_tools.hpp"

#include "engine/core/error.hpp"
#include "engine/session_status/status.hpp"

namespace engine::commands::telemetry {

runtime::Task<common::Result<std::shared_ptr<const tsw_client::TswClient>, std::string>>
active_tsw_client(TelemetryCommandParts e) {
  auto active = co_await session_status::require_active_tsw_session_message(*e.session_manager);
  if (!active) co_return common::unexpected(std::move(active.error()));
  std::shared_ptr<const tsw_client::TswClient> client;
  {
    auto guard = co_await e.tsw_client->lock.read();
    client = e.tsw_client->value;
  }
  // The session check and the slot are read separately, so the slot can be empty even after the
  // check passed.
  if (!client) co_return common::unexpected(core::Error::no_active_tsw_session().text());
  co_return client;
}

std::string to_document_text(const nlohmann::json& document) {
  // With the library's default handler, `dump` would throw on invalid UTF-8.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_answer_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_answer_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace engine::commands::telemetry
