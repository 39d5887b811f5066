// The views of the engine that the settings commands take.
#pragma once

#include "engine/engine.hpp"

namespace engine::commands::settings {

// The parts of the engine that the settings commands use: an update reaches the window, the
// log filter, the dispatcher, the companion server and the Train Sim World link, whose new
// client restarts the tasks of a running session.
using SettingsCommandParts =
    PartsOf<EngineBasics, TswLink, Stores, InputRoad, Telemetry, Sessions, TaskSlots, ShellLinks>;

}  // namespace engine::commands::settings
