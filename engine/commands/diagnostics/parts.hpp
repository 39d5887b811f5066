// The view of the engine that the diagnostics commands take.
#pragma once

#include "engine/engine.hpp"

namespace engine::commands::diagnostics {

// The parts of the engine that the diagnostics commands use.
using DiagnosticsCommandParts = PartsOf<EngineBasics, Stores, InputRoad>;

}  // namespace engine::commands::diagnostics
