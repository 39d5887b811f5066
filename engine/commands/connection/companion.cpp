/*
 * Forwards the companion display commands to the server the engine holds, and describes two UI
 * state records for the codec. The server commands first test e.companion and answer one fixed
 * failure text when it is empty; otherwise the server's result becomes the Answer. Publishing the
 * UI state takes another path: it stores the payload under a write lock, then sends an event, and
 * needs no server.
 */
#include "engine/commands/connection/companion.hpp"

#include "companion/server.hpp"
#include "engine/companion_ui_state.hpp"

namespace engine {

// The argument is unnamed and unread; its type alone selects the overload.
const codec::Record<CompanionAppMessage>& codec_describe(const CompanionAppMessage*) {
  using T = CompanionAppMessage;
  // Built once, on the first call. C++ makes this initialisation thread-safe, and the returned
  // reference stays valid for later callers.
  static const auto r = codec::Record<T>("CompanionAppMessagePayload")
                            .field("id", &T::id, codec::required)
                            .field("text", &T::text, codec::required)
                            .field("type", &T::type, codec::required)
                            .field("timestamp_ms", &T::timestamp_ms, codec::optional);
  return r;
}

const codec::Record<CompanionUiStatePayload>& codec_describe(const CompanionUiStatePayload*) {
  using T = CompanionUiStatePayload;
  // The list of app messages is the one field marked required; the selections, language and origin
  // may be absent.
  static const auto r =
      codec::Record<T>("CompanionUiStatePayload")
          .field("selected_planning_target_id", &T::selected_planning_target_id, codec::optional)
          .field("selected_planning_distance_scale_m", &T::selected_planning_distance_scale_m,
                 codec::optional)
          .field("selected_speed_dial_range_kph", &T::selected_speed_dial_range_kph,
                 codec::optional)
          .field("language", &T::language, codec::optional)
          .field("origin", &T::origin, codec::optional)
          .field("app_messages", &T::app_messages, codec::required);
  return r;
}

}  // namespace engine

namespace engine::commands::connection {

namespace cd = ::companion_display;

namespace {

Answer unavailable() { return failure("companion display server unavailable"); }

// Folds a fallible server call into an Answer: the error text becomes a failure, a status becomes
// JSON.
Answer status_answer(const cd::StatusResult& status) {
  if (!status) return failure(status.error());
  return cd::status_json(*status);
}

}  // namespace

runtime::Task<Answer> start_companion_display_session(const Engine& e) {
  if (!e.companion) co_return unavailable();
  auto started = co_await cd::start_server(e.companion);
  co_return status_answer(started);
}

runtime::Task<Answer> stop_companion_display_session(const Engine& e) {
  if (!e.companion) co_return unavailable();
  // Stopping yields a plain status with no error case, so it bypasses status_answer, unlike
  // starting.
  auto stopped = co_await cd::stop_server(e.companion);
  co_return cd::status_json(stopped);
}

runtime::Task<Answer> get_companion_display_status(const Engine& e) {
  if (!e.companion) co_return unavailable();
  co_return cd::status_json(cd::status(e.companion));
}

runtime::Task<Answer> kick_companion_display_client(const Engine& e, std::string client_id) {
  if (!e.companion) co_return unavailable();
  co_return status_answer(cd::kick_client(e.companion, client_id));
}

runtime::Task<Answer> approve_companion_display_pairing(const Engine& e, std::string code) {
  if (!e.companion) co_return unavailable();
  co_return status_answer(cd::approve_pairing(e.companion, code));
}

runtime::Task<Answer> reject_companion_display_pairing(const Engine& e, std::string code) {
  if (!e.companion) co_return unavailable();
  co_return status_answer(cd::reject_pairing(e.companion, code));
}

runtime::Task<Answer> publish_companion_ui_state(const Engine& e, CompanionUiStatePayload payload) {
  // Without a store the payload is not kept, but the event below is still sent.
  if (e.companion_ui_state) {
    // The guard ends with this block, so the write lock is released before the event goes out and
    // a receiver that reads the store does not wait on it.
    auto guard = co_await e.companion_ui_state->lock.write();
    // Copied, because the event takes the payload itself by move.
    e.companion_ui_state->value.payload = payload;
  }
  (void)e.event_tx.send(events::CompanionUiStateChanged{std::move(payload)});
  co_return null_answer();
}

}  // namespace engine::commands::connection
