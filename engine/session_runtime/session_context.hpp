// The game session sequences' view of the engine handle.
#pragma once

#include "engine/engine.hpp"
#include "engine/session_runtime/backends.hpp"
#include "engine/session_runtime/sequences.hpp"

namespace engine::session_runtime {

// The engine's stores and slots, the game session store for the lookups, and the link
// preparation, activation and back-end stop of the session's simulator, sharing their locks with
// the handle. The links reach the games at their own addresses, or at `links`.
SessionContext session_context(const EngineCommandContext& engine);
SessionContext session_context(const EngineCommandContext& engine, const LinkAddresses& links);

}  // namespace engine::session_runtime
