// The connection commands: the engine's status and the Train Simulator Classic control list.
#pragma once

#include <string>
#include <vector>

#include "engine/commands/answer.hpp"
#include "engine/commands/connection/parts.hpp"
#include "runtime/runtime.hpp"
#include "tsc_client/lib.hpp"

namespace engine::commands::connection {

// {"connection", "rtt_ms", "uptime_secs", "capability_gates"}
runtime::Task<Answer> get_engine_status(ConnectionCommandParts engine);

// [{"index", "name", "min", "max", "current"}], a number that is not finite as null.
std::string tsc_controls_json(const std::vector<tsc_client::TscController>& controls);
// The controls read afresh from the plug-in library of the running Train Simulator Classic
// session; "Runtime session error: " and the dispatcher's text without one.
runtime::Task<Answer> get_tsc_controls(ConnectionCommandParts engine);

}  // namespace engine::commands::connection
