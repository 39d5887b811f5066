#include "companion/commands/operations.hpp"

#include <nlohmann/json.hpp>

#include "engine/commands/connection/emergency_brake.hpp"
#include "engine/session_runtime/status.hpp"

namespace companion_invoke {

namespace cmd = engine::commands;

namespace {
cmd::Answer not_served() { return cmd::failure("command not available on companion"); }
}  // namespace

Outcome answer_to_value(cmd::Answer answer) {
  if (!answer) return common::unexpected(std::move(answer).error());
  auto value = nlohmann::json::parse(*answer, nullptr, false);
  if (value.is_discarded()) return common::unexpected(std::string("answer is not valid JSON"));
  return value;
}

runtime::Task<common::Result<void, std::string>> require_tsw_session(const engine::Engine& e) {
  if (!e.session_manager)
    co_return common::unexpected(std::string("No active TSW session"));
  co_return co_await cmd::game::require_active_tsw_session_message(*e.session_manager);
}

runtime::Task<cmd::Answer> emergency_brake(const engine::Engine& e) {
  const auto outcome = co_await cmd::connection::apply_emergency_brake(e);
  nlohmann::json out;
  out["route"] = outcome.route == cmd::connection::BrakeRoute::Direct ? "direct" : "keyboard";
  out["action"] = outcome.action.empty() ? nlohmann::json() : nlohmann::json(outcome.action);
  out["endpoint"] = outcome.endpoint ? nlohmann::json(*outcome.endpoint) : nlohmann::json();
  out["controls_written"] = outcome.controls_written;
  co_return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<cmd::Answer> tsc_controls(const engine::Engine&) { co_return not_served(); }

runtime::Task<cmd::Answer> endpoint_value(const engine::Engine&, std::string, std::optional<bool>,
                                          std::optional<bool>) {
  co_return not_served();
}

runtime::Task<cmd::Answer> add_telemetry_subscription(const engine::Engine&, std::string) {
  co_return not_served();
}

runtime::Task<cmd::Answer> remove_telemetry_subscription(const engine::Engine&, std::string) {
  co_return not_served();
}

runtime::Task<cmd::Answer> list_nodes(const engine::Engine&, std::string) { co_return not_served(); }

runtime::Task<cmd::Answer> set_live_weather_enabled(const engine::Engine&, bool) {
  co_return not_served();
}

}  // namespace companion_invoke
