// What the game session commands share: reading an id argument, the text a failure of the game
// session store is answered with, and the announcement of every stored change.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/game/parts.hpp"
#include "game_sessions/error.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::game {

// Any standard text form of a UUID, either case; else the reader's message ("invalid length:
// expected length 32 for simple format, found 3").
common::Result<common::Uuid, std::string> parse_uuid(std::string_view text);

// The store error's display text; an import refusal as its compact JSON object, "kind" first
// ({"kind":"game_kind_mismatch","file_kind":"run8","session_kind":"tsw6"}).
std::string game_profile_error_text(const game_sessions::Error& error);

// The change is stored: the session list is published (publish_session_list), also when a
// later step failed, whose failure is then the answer.
Answer announce_stored_change(GameCommandParts engine, Answer answer);

}  // namespace engine::commands::game
