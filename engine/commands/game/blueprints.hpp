// The blueprint commands of a session game profile: sections, controls, and a control's
// endpoint and keys. Each loads the profile's file, edits it, saves it through the store, lets
// a session running this profile take it at once (after_blueprint_change) and answers the saved
// profile. The session list is published whenever the edit was stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/commands/answer.hpp"
#include "engine/commands/game/parts.hpp"
#include "game_sessions/blueprint.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::game {

runtime::Task<Answer> add_blueprint_section(GameCommandParts engine, std::string session_id,
                                            std::string profile_id,
                                            game_sessions::BlueprintSectionDraft draft);
runtime::Task<Answer> remove_blueprint_section(GameCommandParts engine, std::string session_id,
                                               std::string profile_id, std::string section_id);
runtime::Task<Answer> reorder_blueprint_sections(GameCommandParts engine, std::string session_id,
                                                 std::string profile_id,
                                                 std::vector<std::string> ordered_section_ids);
// No group id: the group "main".
runtime::Task<Answer> add_blueprint_control(GameCommandParts engine, std::string session_id,
                                            std::string profile_id, std::string section_id,
                                            std::optional<std::string> group_id,
                                            game_sessions::BlueprintControlDraft draft);
runtime::Task<Answer> remove_blueprint_control(GameCommandParts engine, std::string session_id,
                                               std::string profile_id, std::string control_id);
runtime::Task<Answer> reorder_blueprint_controls(GameCommandParts engine, std::string session_id,
                                                 std::string profile_id, std::string section_id,
                                                 std::optional<std::string> group_id,
                                                 std::vector<std::string> ordered_control_ids);
// No endpoint clears it; a given one must be offered by the session's endpoint catalog.
runtime::Task<Answer> set_blueprint_control_endpoint(GameCommandParts engine,
                                                     std::string session_id, std::string profile_id,
                                                     std::string control_id,
                                                     std::optional<std::string> endpoint);
// Each absent part clears its field.
runtime::Task<Answer> set_blueprint_control_key_assignment(
    GameCommandParts engine, std::string session_id, std::string profile_id, std::string control_id,
    std::optional<game_sessions::KeyChord> key,
    std::optional<game_sessions::KeyboardButtonBehavior> behavior,
    std::optional<game_sessions::AxisKeys> keys);

}  // namespace engine::commands::game
