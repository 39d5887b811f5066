// The view of the engine that the telemetry commands take.
#pragma once

#include "engine/engine.hpp"

namespace engine::commands::telemetry {

// The parts of the engine that the telemetry commands use.
using TelemetryCommandParts = PartsOf<TswLink, Sessions, ShellLinks>;

}  // namespace engine::commands::telemetry
