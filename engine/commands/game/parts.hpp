// The views of the engine that the game commands take.
#pragma once

#include "engine/engine.hpp"

namespace engine::commands::game {

// The parts of the engine that the game session commands use: those the session sequences hold.
using GameCommandParts = EngineCommandContext;

// The parts of the engine that the controller profile commands use.
using ProfileCommandParts = PartsOf<TswLink, Stores, InputRoad, Sessions>;

}  // namespace engine::commands::game
