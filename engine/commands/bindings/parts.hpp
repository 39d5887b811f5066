// The view of the engine that the binding commands take.
#pragma once

#include "engine/engine.hpp"

namespace engine::commands::bindings {

// The parts of the engine that the binding commands use.
using BindingCommandParts =
    PartsOf<EngineBasics, TswLink, Stores, InputRoad, DeviceMonitor, Sessions>;

}  // namespace engine::commands::bindings
