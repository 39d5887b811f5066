/*
 * Runs each blueprint command through one helper, edit_blueprint, which reads the two ids, applies
 * an edit to the store, lets the session runtime follow up and answers with JSON. A command adds
 * only a lambda that calls its game_sessions function with the parsed ids and its own arguments.
 * Those arguments are taken by value and so live in the command's coroutine frame, while the
 * helper and the lambda merely refer to them. That is why a command must await the helper at once
 * and not store its task.
 */
#include "engine/commands/game/blueprints.hpp"

#include <functional>

#include "codec/codec.hpp"
#include "engine/commands/game/conventions.hpp"
#include "engine/commands/game/ids.hpp"
#include "engine/session_runtime/sequences.hpp"
#include "game_sessions/blueprint_operations.hpp"

namespace engine::commands::game {

namespace {

using Edit = std::function<game_sessions::ProfileEditResult(game_sessions::GameSessionStore&,
                                                            const ProfileIds&)>;

// Ids, the store's edit, then the running session and the announcement.
runtime::Task<Answer> edit_blueprint(GameCommandParts e, std::string_view session_text,
                                     std::string_view profile_text, const Edit& edit) {
  // Both ids are read before the store is touched, so a malformed one ends the command with
  // nothing changed. The views and the edit belong to the caller's frame, which stays alive while
  // it awaits this task.
  auto ids = parse_profile_ids(session_text, profile_text);
  if (!ids) co_return failure(std::move(ids.error()));
  // The edit is a plain call, so this coroutine does not suspend between reading the ids and
  // having the result of the edit.
  auto saved = edit(*e.game_session_library, *ids);
  if (!saved) co_return failure(game_profile_error_text(saved.error()));
  // Takes the profile as the store returned it, not the caller's draft. When this step succeeds,
  // its result is the answer.
  auto tail = co_await session_runtime::after_blueprint_change(e, saved->profile);
  // The edit is stored whatever the refresh did, so the list goes out in both cases.
  if (!tail) co_return announce_stored_change(e, failure(std::move(tail.error())));
  co_return codec::to_json_text(*tail);
}

}  // namespace

runtime::Task<Answer> add_blueprint_section(GameCommandParts e, std::string session_id,
                                            std::string profile_id,
                                            game_sessions::BlueprintSectionDraft draft) {
  // The lambda captures by reference, which holds because draft sits in this frame and the frame
  // waits for the helper. The std::function made from the lambda is a temporary that lives until
  // the co_await expression ends.
  co_return co_await edit_blueprint(e, session_id, profile_id, [&](auto& store, const auto& ids) {
    return game_sessions::add_blueprint_section(store, ids.session, ids.profile, draft);
  });
}

runtime::Task<Answer> remove_blueprint_section(GameCommandParts e, std::string session_id,
                                               std::string profile_id, std::string section_id) {
  // The section id is passed on as text; only the session and profile ids are parsed here.
  co_return co_await edit_blueprint(e, session_id, profile_id, [&](auto& store, const auto& ids) {
    return game_sessions::remove_blueprint_section(store, ids.session, ids.profile, section_id);
  });
}

runtime::Task<Answer> reorder_blueprint_sections(GameCommandParts e, std::string session_id,
                                                 std::string profile_id,
                                                 std::vector<std::string> ordered) {
  // The list goes on unchecked, so whether it names the right sections is for the store function
  // to decide.
  co_return co_await edit_blueprint(e, session_id, profile_id, [&](auto& store, const auto& ids) {
    return game_sessions::reorder_blueprint_sections(store, ids.session, ids.profile, ordered);
  });
}

runtime::Task<Answer> add_blueprint_control(GameCommandParts e, std::string session_id,
                                            std::string profile_id, std::string section_id,
                                            std::optional<std::string> group_id,
                                            game_sessions::BlueprintControlDraft draft) {
  // An absent group id is handed on as it is, and the default group is chosen further down.
  co_return co_await edit_blueprint(e, session_id, profile_id, [&](auto& store, const auto& ids) {
    return game_sessions::add_blueprint_control(store, ids.session, ids.profile, section_id,
                                                group_id, draft);
  });
}

runtime::Task<Answer> remove_blueprint_control(GameCommandParts e, std::string session_id,
                                               std::string profile_id, std::string control_id) {
  // The control is named by its id alone, without its section or group.
  co_return co_await edit_blueprint(e, session_id, profile_id, [&](auto& store, const auto& ids) {
    return game_sessions::remove_blueprint_control(store, ids.session, ids.profile, control_id);
  });
}

runtime::Task<Answer> reorder_blueprint_controls(GameCommandParts e, std::string session_id,
                                                 std::string profile_id, std::string section_id,
                                                 std::optional<std::string> group_id,
                                                 std::vector<std::string> ordered) {
  // Unlike a removal, an order has meaning only within one group, so the section and group go
  // along with the list.
  co_return co_await edit_blueprint(e, session_id, profile_id, [&](auto& store, const auto& ids) {
    return game_sessions::reorder_blueprint_controls(store, ids.session, ids.profile, section_id,
                                                     group_id, ordered);
  });
}

runtime::Task<Answer> set_blueprint_control_endpoint(GameCommandParts e, std::string session_id,
                                                     std::string profile_id, std::string control_id,
                                                     std::optional<std::string> endpoint) {
  co_return co_await edit_blueprint(e, session_id, profile_id, [&](auto& store, const auto& ids) {
    return game_sessions::set_blueprint_control_endpoint(store, ids.session, ids.profile,
                                                         control_id, endpoint);
  });
}

runtime::Task<Answer> set_blueprint_control_key_assignment(
    GameCommandParts e, std::string session_id, std::string profile_id, std::string control_id,
    std::optional<game_sessions::KeyChord> key,
    std::optional<game_sessions::KeyboardButtonBehavior> behavior,
    std::optional<game_sessions::AxisKeys> keys) {
  // All three parts travel in one edit and replace the whole assignment. A call with only key set
  // therefore stores that chord and clears behavior and keys, so a caller who wants to keep a part
  // must send it again.
  co_return co_await edit_blueprint(e, session_id, profile_id, [&](auto& store, const auto& ids) {
    return game_sessions::set_key_assignment(store, ids.session, ids.profile, control_id, key,
                                             behavior, keys);
  });
}

}  // namespace engine::commands::game
