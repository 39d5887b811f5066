#include "companion/commands/operations.hpp"

#include <nlohmann/json.hpp>

#include "engine/commands/connection/dashboard_action.hpp"
#include "engine/commands/connection/emergency_brake.hpp"
#include "engine/session_runtime/status.hpp"

namespace companion_invoke {

namespace cmd = engine::commands;

namespace {
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// {"applied", "dispatch"}: whether the dispatcher reached the simulator or its keys, and its
// road or why it dropped the action ("no_dispatcher" when the engine has none).
void lay_dispatch(nlohmann::json& out, const std::optional<dispatcher::DispatchRoute>& route) {
  out["applied"] = route && dispatcher::dispatch_applied(*route);
  out["dispatch"] = route ? std::string(dispatcher::dispatch_route_name(*route)) : "no_dispatcher";
}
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
  out["endpoint"] = outcome.endpoint ? nlohmann::json(*outcome.endpoint) : nlohmann::json();
  out["controls_written"] = outcome.controls_written;
  if (outcome.route == cmd::connection::BrakeRoute::Direct) {
    out["route"] = "direct";
    out["action"] = nullptr;
    out["applied"] = true;
    out["dispatch"] = nullptr;
  } else {
    out["route"] = "keyboard";
    out["action"] = outcome.action;
    lay_dispatch(out, outcome.dispatched);
  }
  co_return dump(out);
}

runtime::Task<cmd::Answer> dashboard_control_action(const engine::Engine& e, std::string action,
                                                    std::optional<double> value,
                                                    std::optional<std::string> control_id,
                                                    std::optional<std::uint32_t> hold_ms) {
  const auto dispatched = co_await cmd::connection::dispatch_dashboard_control_action(
      e, std::move(action), value, std::move(control_id), hold_ms);
  nlohmann::json out;
  lay_dispatch(out, dispatched);
  co_return dump(out);
}

}  // namespace companion_invoke
