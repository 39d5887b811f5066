// The game session commands: listing, reading, creating, updating, resetting and deleting
// stored sessions; starting and stopping one; what the window tracker sees and what the
// running session's input rules do.
#pragma once

#include <optional>
#include <string>

#include "engine/commands/answer.hpp"
#include "engine/commands/game/parts.hpp"
#include "engine/session_runtime/sequences.hpp"
#include "game_sessions/records.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::game {

runtime::Task<Answer> list_game_sessions(GameCommandParts engine);
// The entry, or null.
runtime::Task<Answer> get_game_session(GameCommandParts engine, std::string id);
// `kind` is a slug ("simrail", "tsc", "run-8", ...).
runtime::Task<Answer> create_game_session(GameCommandParts engine, std::string display_name,
                                          std::string kind,
                                          std::optional<game_sessions::WindowMatchRule> rule);
// A running session takes the calibrations and rules that the patch changed at once.
runtime::Task<Answer> update_game_session(GameCommandParts engine, std::string id,
                                          game_sessions::GameSessionPatch patch);
// A running session takes its restored calibrations and rules at once.
runtime::Task<Answer> reset_game_session(GameCommandParts engine, std::string id);
runtime::Task<Answer> delete_game_session(GameCommandParts engine, std::string id);

// The session manager's status.
runtime::Task<Answer> get_active_game_session(GameCommandParts engine);
runtime::Task<Answer> start_game_session(GameCommandParts engine, std::string session_id,
                                         std::optional<std::string> profile_id);
runtime::Task<Answer> stop_game_session(GameCommandParts engine);
// A start refused because its game's link would not open, as the page says it in its own words:
// the refusal's code ("game_not_answering", "game_answered_error" with the game's status,
// "game_link_unavailable"), the session and the link's address beside the engine's text.
Answer link_refused_answer(const game_sessions::GameSession& session,
                           const session_runtime::LinkRefusal& link, const std::string& text);

// The tracker's game and, for every stored session, whether its game runs.
runtime::Task<Answer> detect_game_windows(GameCommandParts engine);
// Every visible titled top-level window with its process.
runtime::Task<Answer> list_active_game_processes(GameCommandParts engine);
// The state of every input rule the running (or last) session installed.
runtime::Task<Answer> get_input_rule_monitor_state(GameCommandParts engine);

}  // namespace engine::commands::game
