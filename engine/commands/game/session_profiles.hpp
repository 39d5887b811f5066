// The commands over the game profiles of one session: listing, reading, creating, copying,
// resetting, deleting and updating them, and their bindings. Ids are read with parse_uuid,
// `sessionId` first; every stored change publishes the session list.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/commands/answer.hpp"
#include "engine/commands/game/parts.hpp"
#include "game_sessions/records.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::game {

// An id that no session has gives [].
runtime::Task<Answer> list_game_profiles(GameCommandParts engine, std::string session_id);
// The listing, or null (also for a profile of another session).
runtime::Task<Answer> get_game_profile(GameCommandParts engine, std::string session_id,
                                       std::string profile_id);
runtime::Task<Answer> create_game_profile(GameCommandParts engine, std::string session_id,
                                          std::string name);
runtime::Task<Answer> clone_game_profile(GameCommandParts engine, std::string session_id,
                                         std::string source_id, std::string new_name);
runtime::Task<Answer> reset_game_profile(GameCommandParts engine, std::string session_id,
                                         std::string profile_id);
runtime::Task<Answer> delete_game_profile(GameCommandParts engine, std::string session_id,
                                          std::string profile_id);
// The whole record, stored under the call's ids; the running session is not refreshed.
runtime::Task<Answer> update_game_profile(GameCommandParts engine, std::string session_id,
                                          std::string profile_id,
                                          game_sessions::GameProfile profile);
// The bindings as the profile's file holds them.
runtime::Task<Answer> list_game_profile_bindings(GameCommandParts engine, std::string session_id,
                                                 std::string profile_id);
// A session running this very profile takes the new bindings before the answer.
runtime::Task<Answer> update_game_profile_bindings(GameCommandParts engine, std::string session_id,
                                                   std::string profile_id, nlohmann::json bindings);

}  // namespace engine::commands::game
