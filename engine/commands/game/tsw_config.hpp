// A new Train Sim World connection from changed connection settings.
#pragma once

#include "common/result.hpp"
#include "engine/commands/game/parts.hpp"
#include "engine/core/error.hpp"
#include "engine/settings/sections.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::game {

// Builds a client and a watchdog for `tsw6` and puts them in place of the current ones. A
// running Train Sim World session has its tasks stopped, its groups removed from the game
// through the old client and its tasks started again on the new one; without one the
// connection is marked disconnected. A session of another game keeps its tasks. A start, an
// activation or a stop of a session that runs is waited for, and the next one waits for this.
// Fails only when the client cannot be built (Tsw6), and then changes nothing.
runtime::Task<common::Result<void, core::Error>> apply_tsw6_config(
    GameCommandParts engine, ::engine::settings::Tsw6Config tsw6);

}  // namespace engine::commands::game
