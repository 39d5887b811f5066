// The companion display server over a started engine: its state with the trusted devices read,
// the command table's routes for paired devices, the engine's port-change hook, and the
// auto-start when the settings ask for it.
#pragma once

#include <memory>

#include "companion/state.hpp"
#include "companion/ui_tree.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"

namespace app {

struct CompanionStart {
  // The built interface that the server serves; none serves its fallback page.
  std::shared_ptr<const companion::EmbeddedUiTree> ui;
  // Listens on 127.0.0.1 at a port of the system's choice instead of every address at its set
  // port: for driving the real program from tests on this machine.
  bool loopback = false;
  // The build carries no release key, so the program never checks for updates.
  bool updates_off = false;
};

// The start at launch: one attempt; a failure is logged as a warning with target
// companion_display, and the status keeps its reason as after any failed start.
runtime::Task<void> companion_autostart_task(companion::CompanionServerContext server);

// Builds the server's state, not listening unless the settings ask for an auto-start, which
// runs as its own task (companion_autostart_task).
runtime::Task<companion::CompanionServerContext> start_companion(
    runtime::Runtime& rt, std::shared_ptr<engine::Engine> engine, CompanionStart options);

}  // namespace app
