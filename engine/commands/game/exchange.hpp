// Carrying a session game profile out of a session and into one as an export document, and
// the game storage's files (game definitions, mapping profiles, ready game profiles) in and out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/uuid.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/game/arguments.hpp"
#include "engine/commands/game/parts.hpp"
#include "profiles/game/exchange.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::game {

// The document's YAML bytes, as an array of numbers.
runtime::Task<Answer> export_game_profile(GameCommandParts engine, std::string session_id,
                                          std::string profile_id,
                                          std::optional<GameProfileExportArgument> options);
// The same document written to a file the user chose; a failed write answers the system's text.
runtime::Task<Answer> save_game_profile_export(GameCommandParts engine, std::string session_id,
                                               std::string profile_id, std::string file_path,
                                               std::optional<GameProfileExportArgument> options);
// The stored profile's listing; a refusal of the document is its issue as JSON.
runtime::Task<Answer> import_game_profile(
    GameCommandParts engine, std::string session_id, std::vector<std::uint8_t> data,
    std::optional<profiles::game::GameProfileImportArgument> options);
// The same, dropping the endpoints the session cannot serve.
runtime::Task<Answer> import_game_profile_clear_endpoints(
    GameCommandParts engine, std::string session_id, std::vector<std::uint8_t> data,
    std::optional<profiles::game::GameProfileImportArgument> options);

runtime::Task<Answer> export_ready_game_profile(GameCommandParts engine, common::Uuid id,
                                                std::string file_path,
                                                bool include_controller_profile);
runtime::Task<Answer> import_ready_game_profile(
    GameCommandParts engine, std::string file_path,
    profiles::game::ReadyGameProfileImportOptions options);

runtime::Task<Answer> list_game_definitions(GameCommandParts engine);
// The definition, or null.
runtime::Task<Answer> get_game_definition(GameCommandParts engine, std::string id);
runtime::Task<Answer> list_mapping_profiles(GameCommandParts engine);
// The mapping profile, or null.
runtime::Task<Answer> get_mapping_profile(GameCommandParts engine, common::Uuid id);
runtime::Task<Answer> export_game_blueprint(GameCommandParts engine, std::string game_definition_id,
                                            std::string file_path);
runtime::Task<Answer> import_game_blueprint(GameCommandParts engine, std::string file_path);
runtime::Task<Answer> export_mapping_profile(GameCommandParts engine, common::Uuid id,
                                             std::string file_path);
runtime::Task<Answer> import_mapping_profile(GameCommandParts engine, std::string file_path);

}  // namespace engine::commands::game
