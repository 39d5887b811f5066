// The end of a session's output to its game, the one way every road takes that ends it: a stop
// (from the desktop or a phone, and when the program quits), a start over a running session, and
// a change of the connection settings away from the game. The direct writer's output ends first:
// its writers drop the values they held, and the writes under way are waited for. Only then does
// the release of every control held go out (a write still on its way releases its control
// itself after the game's answer), so that a release is the last the game hears of each one.
// The releases and the removal of the session's subscription groups go out together and share
// the one bound.
#pragma once

#include <memory>

#include "common/clock.hpp"
#include "engine/parts.hpp"
#include "engine/session_runtime/task_slots.hpp"
#include "runtime/runtime.hpp"

namespace tsw_client {
class TswClient;
}

namespace engine::session_runtime {

// What of a Train Sim World run ends with the output: its tasks are stopped (and its
// subscription groups' poll tasks) once its writes have ended, and its dashboard groups are
// removed beside the releases, through the client they were subscribed with; none: they stay.
struct TswRunEnd {
  SessionTaskSlots tasks;
  std::shared_ptr<const tsw_client::TswClient> remove_groups_through;
};

// The parts the end of the output uses.
using GameOutputParts = PartsOf<EngineBasics, TswLink>;

// Ends the output and waits for the game until `deadline` at most: what is still under way then
// is aborted, and the releases and group removals among it are logged as given up by name.
// The arguments must outlive the call: g++ 12 mishandles class temporaries inside a co_await's
// operands, so callers build them apart.
runtime::Task<void> end_game_output(const GameOutputParts& parts, common::MonoInstant deadline);
// The same, with what of a Train Sim World run ends with it.
runtime::Task<void> end_game_output(const GameOutputParts& parts, common::MonoInstant deadline,
                                    const TswRunEnd& run);

}  // namespace engine::session_runtime
