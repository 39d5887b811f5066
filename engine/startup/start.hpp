// Engine start-up. engine_start builds every store, service, thread and task of the engine in a
// fixed order, replaces a store that cannot be opened by an empty one, and returns the engine
// handle. It fails in one case only: when the simulator API client cannot be built.
#pragma once

#include <memory>

#include "common/result.hpp"
#include "engine/core/error.hpp"
#include "engine/core/event_bus.hpp"
#include "engine/core/log_store.hpp"
#include "engine/engine.hpp"
#include "engine/startup/environment.hpp"
#include "engine/startup/runtime_game_monitor.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "logging/logging.hpp"
#include "runtime/runtime.hpp"

namespace game_sessions {
class GameSessionStore;
}

namespace engine::startup {

// Brings the engine to life on the runtime `rt` (which runs its tasks) and returns its handle.
runtime::Task<common::Result<std::shared_ptr<Engine>, core::Error>> engine_start(
    runtime::Runtime& rt, std::shared_ptr<core::log_store::LogStore> log_store,
    std::shared_ptr<logging::FilterSlot> log_filter, EngineEnvironment environment);

// The level filter the process starts with: KESTRELINK_LOG when it is set and names a level,
// else `level` of the logging settings (settings.json is written with defaults when missing),
// else "info" when that names no level. Directives that do not parse are skipped and the
// others kept; each skip, and each value that names no level, is told to `note` (standard
// error without one).
logging::Filter startup_log_filter(const logging::Filter::Note& note);
logging::Filter startup_log_filter();

// The runtime game monitor's task: a cycle at the start and one after each notice of `changes`
// (the game window tracker's notices of a new detected game), publishing what changed.
runtime::Task<void> runtime_game_monitor(RuntimeGameMonitor monitor, core::EventBus bus,
                                         input_keyboard::sender::ListenerList& changes);

// Starts the runtime game monitor as a detached task on the process's game detection.
void spawn_runtime_game_monitor(runtime::Runtime& rt,
                                std::shared_ptr<game_sessions::GameSessionStore> library,
                                core::EventBus bus);

}  // namespace engine::startup
