// The setup hook: runs once on the main thread when the window "main" shows the page's first
// frame. It starts the engine, applies the transparent background and the saved always-on-top
// choice, starts the event forwarder and registers the engine handle for the commands.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/commands.hpp"
#include "app/companion_start.hpp"
#include "app/shell/shell.hpp"
#include "common/clock.hpp"
#include "engine/core/log_store.hpp"
#include "engine/startup/start.hpp"
#include "logging/logging.hpp"

namespace app {

struct SetupValues {
  std::shared_ptr<engine::core::log_store::LogStore> log_store;
  std::shared_ptr<logging::FilterSlot> log_filter;
  CompanionStart companion;
};

// A failed engine start-up is a panic: "Engine bootstrap failed: " and the error. The
// companion display server is started on the engine before the engine is registered.
void setup(shell::Shell& shell, const std::shared_ptr<commands::Context>& context,
           SetupValues values, engine::startup::EngineEnvironment environment,
           const common::Clock& clock);

// The same without blocking the window: the engine starts on the runtime while the window goes
// on (serving the page's files); `finish` applies the rest on the main thread, after which the
// page's waiting calls go through.
void setup_in_background(shell::Shell& shell, const std::shared_ptr<commands::Context>& context,
                         SetupValues values, engine::startup::EngineEnvironment environment,
                         const common::Clock& clock, shell::SetupFinish finish);

// The engine start-up the setup waits for; engine::engine_start in the program.
using EngineStart = std::function<
    runtime::Task<common::Result<std::shared_ptr<engine::Engine>, engine::core::Error>>()>;
void setup(shell::Shell& shell, const std::shared_ptr<commands::Context>& context,
           const EngineStart& start, const common::Clock& clock);
void setup_in_background(shell::Shell& shell, const std::shared_ptr<commands::Context>& context,
                         const EngineStart& start, const common::Clock& clock,
                         shell::SetupFinish finish);

// When the application ends: stops the running game session and releases every output still
// held (keys down, direct-control interactions), so that nothing stays pressed in the game.
// Waits at most `limit` for the session's back end.
void release_on_exit(const commands::Context& context, std::chrono::milliseconds limit);

// When the page is loaded again (a reload, or the page's process started anew): what the old
// page held for its views goes with it, so the device monitor no longer streams for it.
void release_page_views(const commands::Context& context);

// Reads the always-on-top flag under the settings store's shared lock.
runtime::Task<bool> setup_block_on_closure(
    engine::core::AsyncLock<engine::settings::Settings> settings);

}  // namespace app
