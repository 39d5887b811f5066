/*
 * Reads and edits the game profiles stored under a session. A command parses its id texts first,
 * so a malformed one fails before the store is asked, then calls the store and turns a store error
 * into failure text. Commands that changed the store pass their answer through
 * announce_stored_change; reads and refused changes do not. Only the bindings update goes on to
 * the running session, and it does so after the store has accepted the new bindings.
 */
#include "engine/commands/game/session_profiles.hpp"

#include "engine/commands/game/conventions.hpp"
#include "engine/commands/game/ids.hpp"
#include "engine/session_runtime/sequences.hpp"
#include "game_sessions/json_forms.hpp"
#include "game_sessions/seeding.hpp"
#include "game_sessions/store.hpp"

namespace engine::commands::game {

namespace {

Answer profile_store_failure(const game_sessions::Error& error) {
  return failure(game_profile_error_text(error));
}

}  // namespace

// A malformed id is a failure, while a well-formed one that no session has gives an empty list.
runtime::Task<Answer> list_game_profiles(GameCommandParts e, std::string session_text) {
  auto id = parse_uuid(session_text);
  if (!id) co_return failure(std::move(id.error()));
  co_return game_sessions::to_json_text(game_sessions::list_profiles(*e.game_session_library, *id));
}

runtime::Task<Answer> get_game_profile(GameCommandParts e, std::string session_text,
                                       std::string profile_text) {
  auto ids = parse_profile_ids(session_text, profile_text);
  if (!ids) co_return failure(std::move(ids.error()));
  auto found = game_sessions::get_profile(*e.game_session_library, ids->session, ids->profile);
  // Not an error: a well-formed pair that matches nothing answers null, and only a malformed id
  // fails.
  if (!found) co_return null_answer();
  co_return game_sessions::to_json_text(*found);
}

runtime::Task<Answer> create_game_profile(GameCommandParts e, std::string session_text,
                                          std::string name) {
  auto id = parse_uuid(session_text);
  if (!id) co_return failure(std::move(id.error()));
  auto created = game_sessions::create_profile(*e.game_session_library, *id, name);
  if (!created) co_return profile_store_failure(created.error());
  // Reached only after the store succeeded. The text is built from the store's record, so it
  // carries what the store filled in beyond the name.
  co_return announce_stored_change(e, game_sessions::to_json_text(*created));
}

// The source profile's id travels as the profile half of ProfileIds, so a malformed source gives
// the same failure as a malformed profile id elsewhere.
runtime::Task<Answer> clone_game_profile(GameCommandParts e, std::string session_text,
                                         std::string source_text, std::string new_name) {
  auto ids = parse_profile_ids(session_text, source_text);
  if (!ids) co_return failure(std::move(ids.error()));
  auto copy =
      game_sessions::clone_profile(*e.game_session_library, ids->session, ids->profile, new_name);
  if (!copy) co_return profile_store_failure(copy.error());
  co_return announce_stored_change(e, game_sessions::to_json_text(*copy));
}

runtime::Task<Answer> reset_game_profile(GameCommandParts e, std::string session_text,
                                         std::string profile_text) {
  auto ids = parse_profile_ids(session_text, profile_text);
  if (!ids) co_return failure(std::move(ids.error()));
  auto reset =
      game_sessions::reset_stock_profile(*e.game_session_library, ids->session, ids->profile);
  if (!reset) co_return profile_store_failure(reset.error());
  // The answer is null and carries no record, so a caller that shows the profile has to read it
  // again after a reset.
  co_return announce_stored_change(e, null_answer());
}

runtime::Task<Answer> delete_game_profile(GameCommandParts e, std::string session_text,
                                          std::string profile_text) {
  auto ids = parse_profile_ids(session_text, profile_text);
  if (!ids) co_return failure(std::move(ids.error()));
  auto deleted = game_sessions::delete_profile(*e.game_session_library, ids->session, ids->profile);
  if (!deleted) co_return profile_store_failure(deleted.error());
  co_return announce_stored_change(e, null_answer());
}

// The ids in the call choose the record to replace. The answer is built from what the store
// returns, not from the profile passed in, which has been moved away by then. Unlike the bindings
// update below, nothing here reaches a running session.
runtime::Task<Answer> update_game_profile(GameCommandParts e, std::string session_text,
                                          std::string profile_text,
                                          game_sessions::GameProfile profile) {
  auto ids = parse_profile_ids(session_text, profile_text);
  if (!ids) co_return failure(std::move(ids.error()));
  auto updated = game_sessions::update_profile(*e.game_session_library, ids->session, ids->profile,
                                               std::move(profile));
  if (!updated) co_return profile_store_failure(updated.error());
  co_return announce_stored_change(e, game_sessions::to_json_text(*updated));
}

runtime::Task<Answer> list_game_profile_bindings(GameCommandParts e, std::string session_text,
                                                 std::string profile_text) {
  auto ids = parse_profile_ids(session_text, profile_text);
  if (!ids) co_return failure(std::move(ids.error()));
  auto bindings =
      game_sessions::list_profile_bindings(*e.game_session_library, ids->session, ids->profile);
  if (!bindings) co_return profile_store_failure(bindings.error());
  // The arguments give one line without indentation and leave non-ASCII characters unescaped. With
  // the replace handler, a byte sequence that is not valid UTF-8 becomes the replacement
  // character; the default handler would throw out of the command instead.
  co_return bindings->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Works in two stages, store then running session, and the second can fail after the first has
// succeeded. A failure answer therefore does not mean that the old bindings are still stored.
runtime::Task<Answer> update_game_profile_bindings(GameCommandParts e, std::string session_text,
                                                   std::string profile_text,
                                                   nlohmann::json bindings) {
  auto ids = parse_profile_ids(session_text, profile_text);
  if (!ids) co_return failure(std::move(ids.error()));
  auto updated = game_sessions::update_profile_bindings(*e.game_session_library, ids->session,
                                                        ids->profile, std::move(bindings));
  if (!updated) co_return profile_store_failure(updated.error());
  // Given the profile as the store returned it, so the mapper takes the bindings that were kept
  // and not the raw JSON of the call. It must follow the store call, as a refused update may not
  // change the running session.
  auto refreshed = co_await session_runtime::refresh_mapper_if_session_profile(e, updated->profile);
  // The failure is announced too: the bindings are stored by now, and returning it bare would
  // leave listeners with the old session list.
  if (!refreshed) co_return announce_stored_change(e, failure(refreshed.error().text()));
  co_return announce_stored_change(e, game_sessions::to_json_text(*updated));
}

}  // namespace engine::commands::game
