// The companion rows' own steps around the desktop's operations: the session guard, the
// conversion of an answer into a value tree, and the operations whose answer differs here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "companion/commands/invoke.hpp"
#include "engine/commands/answer.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"

namespace companion_invoke {

// The desktop operation's JSON text as a value tree (objects in ascending byte order of their
// keys), or its error text unchanged.
Outcome answer_to_value(engine::commands::Answer answer);

// Succeeds only while a Train Sim World session is active: "No active TSW session".
runtime::Task<common::Result<void, std::string>> require_tsw_session(const engine::Engine& e);

// Applies the emergency brake and answers what it did: {"applied", "route" ("direct" or
// "keyboard"), "action", "endpoint", "controls_written", "dispatch"}.
runtime::Task<engine::commands::Answer> emergency_brake(const engine::Engine& e);
// Hands a dashboard control press to the dispatcher and answers {"applied", "dispatch"}.
runtime::Task<engine::commands::Answer> dashboard_control_action(
    const engine::Engine& e, std::string action, std::optional<double> value,
    std::optional<std::string> control_id, std::optional<std::uint32_t> hold_ms);

// Operations that the engine does not offer yet; each answers that the companion path cannot
// serve it.
runtime::Task<engine::commands::Answer> tsc_controls(const engine::Engine& e);
runtime::Task<engine::commands::Answer> endpoint_value(const engine::Engine& e,
                                                       std::string endpoint,
                                                       std::optional<bool> force_live,
                                                       std::optional<bool> cache_only);
runtime::Task<engine::commands::Answer> add_telemetry_subscription(const engine::Engine& e,
                                                                   std::string endpoint);
runtime::Task<engine::commands::Answer> remove_telemetry_subscription(const engine::Engine& e,
                                                                      std::string endpoint);
runtime::Task<engine::commands::Answer> list_nodes(const engine::Engine& e, std::string node_path);
runtime::Task<engine::commands::Answer> set_live_weather_enabled(const engine::Engine& e,
                                                                 bool enabled);

}  // namespace companion_invoke
