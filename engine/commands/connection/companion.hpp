// The companion display commands of the desktop: start, stop and read the server, disconnect a
// client, decide about pairing requests, and hand the companion clients the desktop's UI state.
// Each answers the server's status as compact JSON, or the operation's error text.
#pragma once

#include <string>

#include "codec/codec.hpp"
#include "engine/commands/answer.hpp"
#include "engine/engine.hpp"
#include "engine/events.hpp"
#include "runtime/runtime.hpp"

namespace engine {
const codec::Record<CompanionAppMessage>& codec_describe(const CompanionAppMessage*);
const codec::Record<CompanionUiStatePayload>& codec_describe(const CompanionUiStatePayload*);
}  // namespace engine

namespace engine::commands::connection {

runtime::Task<Answer> start_companion_display_session(const Engine& engine);
runtime::Task<Answer> stop_companion_display_session(const Engine& engine);
runtime::Task<Answer> get_companion_display_status(const Engine& engine);
runtime::Task<Answer> kick_companion_display_client(const Engine& engine, std::string client_id);
runtime::Task<Answer> approve_companion_display_pairing(const Engine& engine, std::string code);
runtime::Task<Answer> reject_companion_display_pairing(const Engine& engine, std::string code);
// Stores the payload and publishes companion_ui_state_changed; answers null.
runtime::Task<Answer> publish_companion_ui_state(const Engine& engine,
                                                 CompanionUiStatePayload payload);

}  // namespace engine::commands::connection
