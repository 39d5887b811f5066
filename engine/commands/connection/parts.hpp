// The view of the engine that the connection commands take.
#pragma once

#include "engine/engine.hpp"

namespace engine::commands::connection {

// The parts of the engine that the connection commands use.
using ConnectionCommandParts =
    PartsOf<EngineBasics, TswLink, Stores, InputRoad, Telemetry, Sessions>;

}  // namespace engine::commands::connection
