/*
 * Forwards the desktop's display commands to the companion server and turns what comes back into
 * an Answer. The server commands first check the context and answer a fixed error when it is
 * empty, then hand the call on and write the resulting status as JSON. Publishing the UI state
 * does not go through the server: the payload is trimmed first, then stored under the write lock
 * of the shared state, and then sent as an event.
 */
#include "companion/commands/display.hpp"

#include <utility>

#include "common/unicode.hpp"
#include "companion/server.hpp"
#include "engine/commands/connection/snapshots.hpp"
#include "engine/core/companion_ui_state.hpp"

namespace companion::commands {

using engine::commands::failure;
using engine::commands::null_answer;

namespace {

Answer unavailable() { return failure("companion display server unavailable"); }

// For the operations that can fail. Stopping and reading yield a plain status, so those two call
// status_json directly.
Answer status_answer(const StatusResult& status) {
  if (!status) return failure(status.error());
  return status_json(*status);
}

}  // namespace

runtime::Task<Answer> start_companion_display_session(const CompanionServerContext& server) {
  if (!server) co_return unavailable();
  auto started = co_await start_server(server);
  co_return status_answer(started);
}

runtime::Task<Answer> stop_companion_display_session(const CompanionServerContext& server) {
  if (!server) co_return unavailable();
  auto stopped = co_await stop_server(server);
  co_return status_json(stopped);
}

runtime::Task<Answer> get_companion_display_status(const CompanionServerContext& server) {
  if (!server) co_return unavailable();
  co_return status_json(status(server));
}

runtime::Task<Answer> kick_companion_display_client(const CompanionServerContext& server,
                                                    std::string client_id) {
  if (!server) co_return unavailable();
  co_return status_answer(kick_client(server, client_id));
}

runtime::Task<Answer> approve_companion_display_pairing(const CompanionServerContext& server,
                                                        std::string code) {
  if (!server) co_return unavailable();
  co_return status_answer(approve_pairing(server, code));
}

runtime::Task<Answer> reject_companion_display_pairing(const CompanionServerContext& server,
                                                       std::string code) {
  if (!server) co_return unavailable();
  co_return status_answer(reject_pairing(server, code));
}

CompanionUiStatePayload bounded_ui_state(CompanionUiStatePayload payload) {
  using engine::commands::connection::kMaxAppMessageIdBytes;
  using engine::commands::connection::kMaxAppMessageTextBytes;
  auto& messages = payload.app_messages;
  if (messages.size() > kMaxUiStateAppMessages) {
    // The oldest messages sit at the front and are dropped: of 40 messages the first 8 go and 32
    // stay. The size check above keeps the subtraction from reaching before begin().
    messages.erase(messages.begin(), messages.end() - kMaxUiStateAppMessages);
  }
  for (auto& m : messages) {
    m.id = common::shorten_utf8(m.id, kMaxAppMessageIdBytes);
    m.text = common::shorten_utf8(m.text, kMaxAppMessageTextBytes);
    m.type = common::shorten_utf8(m.type, kMaxAppMessageIdBytes);
  }
  for (auto* name : {&payload.selected_planning_target_id, &payload.language, &payload.origin}) {
    // An unset optional stays unset, so absent is not turned into an empty text.
    if (*name) *name = common::shorten_utf8(**name, kMaxAppMessageIdBytes);
  }
  return payload;
}

runtime::Task<Answer> publish_companion_ui_state(CompanionUiParts e,
                                                 CompanionUiStatePayload payload) {
  CompanionUiStatePayload bounded = bounded_ui_state(std::move(payload));
  // Copied out now, because the next line moves the whole payload into the event.
  std::optional<std::string> language = bounded.language;
  auto event = ui_state_changed(std::move(bounded));
  {
    // The block ends the write lock before the event goes out, so a receiver that reads the state
    // at once does not wait on this call. The result of the send is ignored: the state is stored
    // either way.
    auto guard = co_await e.companion_ui_state->lock.write();
    e.companion_ui_state->value.payload = event.payload;
    e.companion_ui_state->value.language = std::move(language);
  }
  (void)e.event_tx.send(std::move(event));
  co_return null_answer();
}

}  // namespace companion::commands
