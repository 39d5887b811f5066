// The connection commands: the engine's status.
#pragma once

#include "engine/commands/answer.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::connection {

// {"connection", "rtt_ms", "uptime_secs", "capability_gates"}
runtime::Task<Answer> get_engine_status(const Engine& engine);

}  // namespace engine::commands::connection
