#include "app/commands/row.hpp"
#include "engine/commands/game/arguments.hpp"
#include "engine/commands/game/blueprints.hpp"
#include "engine/commands/game/exchange.hpp"
#include "engine/commands/game/profiles.hpp"
#include "engine/commands/game/session_profiles.hpp"
#include "engine/commands/game/sessions.hpp"

namespace app::commands {

namespace game = engine::commands::game;
using common::Uuid;
using std::string;

namespace {

using SessionId = Arg<string, "sessionId">;
using ProfileId = Arg<string, "profileId">;
using FilePath = Arg<string, "filePath">;
using ExportOptions = Opt<game::GameProfileExportOptions, "options">;
using ImportOptions = Opt<profiles::game::GameProfileImportOptions, "options">;
using Bytes = Arg<std::vector<std::uint8_t>, "data">;

constexpr Row kRows[] = {
    {"list_profiles", kGame, &run<&game::list_profiles>},
    {"get_profile", kGame, &run<&game::get_profile, Arg<Uuid, "id">>},
    {"create_profile", kGame, &run<&game::create_profile, Arg<string, "name">, Opt<Uuid, "base">>},
    {"duplicate_profile", kGame,
     &run<&game::duplicate_profile, Arg<Uuid, "source">, Arg<string, "name">>},
    {"rename_profile", kGame, &run<&game::rename_profile, Arg<Uuid, "id">, Arg<string, "name">>},
    {"update_profile", kGame,
     &run<&game::update_profile, Arg<Uuid, "id">,
          ArgWith<profiles::Profile, "profile", &profiles::profile_from_json>>},
    {"delete_profile", kGame, &run<&game::delete_profile, Arg<Uuid, "id">>},
    {"import_profile", kGame, &run<&game::import_profile, FilePath>},
    {"export_profile", kGame, &run<&game::export_profile, Arg<Uuid, "id">, FilePath>},
    {"list_game_sessions", kGame, &run<&game::list_game_sessions>},
    {"get_game_session", kGame, &run<&game::get_game_session, Arg<string, "id">>},
    {"create_game_session", kGame,
     &run<&game::create_game_session, Arg<string, "displayName">, Arg<string, "kind">,
          Opt<game_sessions::WindowMatchRule, "windowMatch">>},
    {"update_game_session", kGame,
     &run<&game::update_game_session, Arg<string, "id">,
          Arg<game_sessions::GameSessionPatch, "patch">>},
    {"reset_game_session", kGame, &run<&game::reset_game_session, Arg<string, "id">>},
    {"delete_game_session", kGame, &run<&game::delete_game_session, Arg<string, "id">>},
    {"list_game_profiles", kGame, &run<&game::list_game_profiles, SessionId>},
    {"get_game_profile", kGame, &run<&game::get_game_profile, SessionId, ProfileId>},
    {"create_game_profile", kGame,
     &run<&game::create_game_profile, SessionId, Arg<string, "name">>},
    {"clone_game_profile", kGame,
     &run<&game::clone_game_profile, SessionId, Arg<string, "sourceId">, Arg<string, "newName">>},
    {"update_game_profile", kGame,
     &run<&game::update_game_profile, SessionId, ProfileId,
          Arg<game_sessions::GameProfile, "profile">>},
    {"add_blueprint_section", kGame,
     &run<&game::add_blueprint_section, SessionId, ProfileId,
          Arg<game_sessions::BlueprintSectionDraft, "draft">>},
    {"remove_blueprint_section", kGame,
     &run<&game::remove_blueprint_section, SessionId, ProfileId, Arg<string, "sectionId">>},
    {"reorder_blueprint_sections", kGame,
     &run<&game::reorder_blueprint_sections, SessionId, ProfileId,
          Arg<std::vector<string>, "orderedSectionIds">>},
    {"add_blueprint_control", kGame,
     &run<&game::add_blueprint_control, SessionId, ProfileId, Arg<string, "sectionId">,
          Opt<string, "groupId">, Arg<game_sessions::BlueprintControlDraft, "draft">>},
    {"remove_blueprint_control", kGame,
     &run<&game::remove_blueprint_control, SessionId, ProfileId, Arg<string, "controlId">>},
    {"reorder_blueprint_controls", kGame,
     &run<&game::reorder_blueprint_controls, SessionId, ProfileId, Arg<string, "sectionId">,
          Opt<string, "groupId">, Arg<std::vector<string>, "orderedControlIds">>},
    {"set_blueprint_control_endpoint", kGame,
     &run<&game::set_blueprint_control_endpoint, SessionId, ProfileId, Arg<string, "controlId">,
          Opt<string, "endpoint">>},
    {"set_blueprint_control_key_assignment", kGame,
     &run<&game::set_blueprint_control_key_assignment, SessionId, ProfileId,
          Arg<string, "controlId">, Opt<game_sessions::KeyChord, "key">,
          Opt<game_sessions::KeyboardButtonBehavior, "behavior">,
          Opt<game_sessions::AxisKeys, "keys">>},
    {"list_game_profile_bindings", kGame,
     &run<&game::list_game_profile_bindings, SessionId, ProfileId>},
    {"update_game_profile_bindings", kGame,
     &run<&game::update_game_profile_bindings, SessionId, ProfileId,
          Arg<nlohmann::json, "bindings">>},
    {"reset_game_profile", kGame, &run<&game::reset_game_profile, SessionId, ProfileId>},
    {"delete_game_profile", kGame, &run<&game::delete_game_profile, SessionId, ProfileId>},
    {"export_game_profile", kGame,
     &run<&game::export_game_profile, SessionId, ProfileId, ExportOptions>},
    {"save_game_profile_export", kGame,
     &run<&game::save_game_profile_export, SessionId, ProfileId, FilePath, ExportOptions>},
    {"import_game_profile", kGame,
     &run<&game::import_game_profile, SessionId, Bytes, ImportOptions>},
    {"import_game_profile_clear_endpoints", kGame,
     &run<&game::import_game_profile_clear_endpoints, SessionId, Bytes, ImportOptions>},
    {"start_game_session", kGame,
     &run<&game::start_game_session, SessionId, Opt<string, "profileId">>},
    {"stop_game_session", kGame, &run<&game::stop_game_session>},
    {"get_active_game_session", kGame, &run<&game::get_active_game_session>},
    {"get_input_rule_monitor_state", kGame, &run<&game::get_input_rule_monitor_state>},
    {"detect_game_windows", kGame, &run<&game::detect_game_windows>},
    {"list_active_game_processes", kGame, &run<&game::list_active_game_processes>},
    {"list_game_definitions", kGame, &run<&game::list_game_definitions>},
    {"get_game_definition", kGame, &run<&game::get_game_definition, Arg<string, "id">>},
    {"list_mapping_profiles", kGame, &run<&game::list_mapping_profiles>},
    {"get_mapping_profile", kGame, &run<&game::get_mapping_profile, Arg<Uuid, "id">>},
    {"export_game_blueprint", kGame,
     &run<&game::export_game_blueprint, Arg<string, "gameDefinitionId">, FilePath>},
    {"import_game_blueprint", kGame, &run<&game::import_game_blueprint, FilePath>},
    {"export_ready_game_profile", kGame,
     &run<&game::export_ready_game_profile, Arg<Uuid, "id">, FilePath,
          Arg<bool, "includeControllerProfile">>},
    {"import_ready_game_profile", kGame,
     &run<&game::import_ready_game_profile, FilePath,
          Arg<profiles::game::ReadyGameProfileImportOptions, "options">>},
    {"export_mapping_profile", kGame,
     &run<&game::export_mapping_profile, Arg<Uuid, "id">, FilePath>},
    {"import_mapping_profile", kGame, &run<&game::import_mapping_profile, FilePath>},
};

}  // namespace

std::span<const Row> game_rows() { return kRows; }

}  // namespace app::commands
