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

}  // namespace companion_invoke
