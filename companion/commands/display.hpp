// The companion display commands of the desktop: start, stop and read the server, disconnect a
// client, decide about pairing requests, and hand the companion clients the desktop's UI state.
// Each answers the server's status as compact JSON, or the operation's error text.
#pragma once

#include <cstddef>
#include <string>

#include "companion/records.hpp"
#include "companion/state.hpp"
#include "engine/commands/answer.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"

namespace companion::commands {

using engine::commands::Answer;

// Each answers "companion display server unavailable" without a server.
runtime::Task<Answer> start_companion_display_session(const CompanionServerContext& server);
runtime::Task<Answer> stop_companion_display_session(const CompanionServerContext& server);
runtime::Task<Answer> get_companion_display_status(const CompanionServerContext& server);
runtime::Task<Answer> kick_companion_display_client(const CompanionServerContext& server,
                                                    std::string client_id);
runtime::Task<Answer> approve_companion_display_pairing(const CompanionServerContext& server,
                                                        std::string code);
runtime::Task<Answer> reject_companion_display_pairing(const CompanionServerContext& server,
                                                       std::string code);
// The parts of the engine that the interface state's publication uses.
using CompanionUiParts = engine::PartsOf<engine::EngineBasics, engine::ShellLinks>;

// The state is relayed to every reading phone, so it is kept to what the desktop sends (its
// latest eight messages): the newest messages up to the bound, each cut as a recorded app
// message is (its text, and its id and type as ids), and the planning target, language and
// origin cut as ids.
inline constexpr std::size_t kMaxUiStateAppMessages = 32;
CompanionUiStatePayload bounded_ui_state(CompanionUiStatePayload payload);

// Stores the bounded payload and publishes companion_ui_state_changed; answers null.
runtime::Task<Answer> publish_companion_ui_state(CompanionUiParts engine,
                                                 CompanionUiStatePayload payload);

}  // namespace companion::commands
