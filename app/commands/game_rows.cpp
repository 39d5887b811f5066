#include "app/commands/row.hpp"
#include "engine/commands/game/arguments.hpp"
#include "engine/commands/game/blueprints.hpp"
#include "engine/commands/game/exchange.hpp"
#include "engine/commands/game/profiles.hpp"
#include "engine/commands/game/session_profiles.hpp"
#include "engine/commands/game/sessions.hpp"
#include "profiles/profile.hpp"

namespace app::commands {

namespace game = engine::commands::game;
using common::Uuid;
using std::string;

namespace {

using SessionId = Arg<string, "sessionId">;
using ProfileId = Arg<string, "profileId">;
using FilePath = Arg<string, "filePath">;
using ExportOptions = Opt<game::GameProfileExportArgument, "options">;
using ImportOptions = Opt<profiles::game::GameProfileImportArgument, "options">;
using Bytes = Arg<std::vector<std::uint8_t>, "data">;
// The records the answers are written from.
using Session = game_sessions::GameSessionSummary;
using Listing = game_sessions::GameProfileSummary;
using Edited = game_sessions::GameProfile;

constexpr Row kGameRows[] = {
    {"list_profiles", kGame, &run<&game::list_profiles>, companion(&cp::run<&game::list_profiles>)},
    {"get_profile", kGame, &run<&game::get_profile, Arg<Uuid, "id">>,
     companion(&cp::run_of<profiles::Profile, &game::get_profile, cp::Id<"id">>)},
    {"create_profile", kGame, &run<&game::create_profile, Arg<string, "name">, Opt<Uuid, "base">>,
     kDesktopOnly},
    {"duplicate_profile", kGame,
     &run<&game::duplicate_profile, Arg<Uuid, "source">, Arg<string, "name">>, kDesktopOnly},
    {"rename_profile", kGame, &run<&game::rename_profile, Arg<Uuid, "id">, Arg<string, "name">>,
     kDesktopOnly},
    {"update_profile", kGame,
     &run<&game::update_profile, Arg<Uuid, "id">,
          ArgWith<profiles::Profile, "profile", &profiles::profile_from_json>>,
     kDesktopOnly},
    {"delete_profile", kGame, &run<&game::delete_profile, Arg<Uuid, "id">>, kDesktopOnly},
    {"import_profile", kGame, &run<&game::import_profile, FilePath>, kDesktopOnly},
    {"export_profile", kGame, &run<&game::export_profile, Arg<Uuid, "id">, FilePath>, kDesktopOnly},
    {"list_game_sessions", kGame, &run<&game::list_game_sessions>,
     companion(&cp::run_of<std::vector<Session>, &game::list_game_sessions>)},
    {"get_game_session", kGame, &run<&game::get_game_session, Arg<string, "id">>,
     companion(&cp::run_of<std::optional<Session>, &game::get_game_session, cp::IdText<"id">>)},
    {"create_game_session", kGame,
     &run<&game::create_game_session, Arg<string, "displayName">, Arg<string, "kind">,
          Opt<game_sessions::WindowMatchRule, "windowMatch">>,
     kDesktopOnly},
    {"update_game_session", kGame,
     &run<&game::update_game_session, Arg<string, "id">,
          Arg<game_sessions::GameSessionPatch, "patch">>,
     companion(&cp::run_of<Session, &companion::commands::session_update, cp::IdText<"id">,
                           cp::Req<game_sessions::GameSessionPatch, "patch">>)},
    {"reset_game_session", kGame, &run<&game::reset_game_session, Arg<string, "id">>,
     companion(&cp::run<&game::reset_game_session, cp::IdText<"id">>)},
    {"delete_game_session", kGame, &run<&game::delete_game_session, Arg<string, "id">>,
     kDesktopOnly},
    {"list_game_profiles", kGame, &run<&game::list_game_profiles, SessionId>,
     companion(&cp::run_of<std::vector<Listing>, &game::list_game_profiles, cp::SessionId>)},
    {"get_game_profile", kGame, &run<&game::get_game_profile, SessionId, ProfileId>,
     companion(&cp::run_of<std::optional<Listing>, &game::get_game_profile, cp::SessionId,
                           cp::ProfileId>)},
    {"create_game_profile", kGame, &run<&game::create_game_profile, SessionId, Arg<string, "name">>,
     kDesktopOnly},
    {"clone_game_profile", kGame,
     &run<&game::clone_game_profile, SessionId, Arg<string, "sourceId">, Arg<string, "newName">>,
     kDesktopOnly},
    {"update_game_profile", kGame,
     &run<&game::update_game_profile, SessionId, ProfileId,
          Arg<game_sessions::GameProfile, "profile">>,
     kDesktopOnly},
    {"add_blueprint_section", kGame,
     &run<&game::add_blueprint_section, SessionId, ProfileId,
          Arg<game_sessions::BlueprintSectionDraft, "draft">>,
     companion(&cp::run_of<Edited, &game::add_blueprint_section, cp::SessionId, cp::ProfileId,
                           cp::Req<game_sessions::BlueprintSectionDraft, "draft">>)},
    {"remove_blueprint_section", kGame,
     &run<&game::remove_blueprint_section, SessionId, ProfileId, Arg<string, "sectionId">>,
     kDesktopOnly},
    {"reorder_blueprint_sections", kGame,
     &run<&game::reorder_blueprint_sections, SessionId, ProfileId,
          Arg<std::vector<string>, "orderedSectionIds">>,
     companion(
         &cp::run_of<Edited, &game::reorder_blueprint_sections, cp::SessionId, cp::ProfileId,
                     cp::Req<std::vector<string>, "ordered_section_ids", "orderedSectionIds">>)},
    {"add_blueprint_control", kGame,
     &run<&game::add_blueprint_control, SessionId, ProfileId, Arg<string, "sectionId">,
          Opt<string, "groupId">, Arg<game_sessions::BlueprintControlDraft, "draft">>,
     kDesktopOnly},
    {"remove_blueprint_control", kGame,
     &run<&game::remove_blueprint_control, SessionId, ProfileId, Arg<string, "controlId">>,
     companion(&cp::run_of<Edited, &game::remove_blueprint_control, cp::SessionId, cp::ProfileId,
                           cp::ControlId>)},
    {"reorder_blueprint_controls", kGame,
     &run<&game::reorder_blueprint_controls, SessionId, ProfileId, Arg<string, "sectionId">,
          Opt<string, "groupId">, Arg<std::vector<string>, "orderedControlIds">>,
     companion(
         &cp::run_of<Edited, &game::reorder_blueprint_controls, cp::SessionId, cp::ProfileId,
                     cp::SectionId, cp::GroupId,
                     cp::Req<std::vector<string>, "ordered_control_ids", "orderedControlIds">>)},
    {"set_blueprint_control_endpoint", kGame,
     &run<&game::set_blueprint_control_endpoint, SessionId, ProfileId, Arg<string, "controlId">,
          Opt<string, "endpoint">>,
     kDesktopOnly},
    {"set_blueprint_control_key_assignment", kGame,
     &run<&game::set_blueprint_control_key_assignment, SessionId, ProfileId,
          Arg<string, "controlId">, Opt<game_sessions::KeyChord, "key">,
          Opt<game_sessions::KeyboardButtonBehavior, "behavior">,
          Opt<game_sessions::AxisKeys, "keys">>,
     kDesktopOnly},
    {"list_game_profile_bindings", kGame,
     &run<&game::list_game_profile_bindings, SessionId, ProfileId>,
     companion(&cp::run<&game::list_game_profile_bindings, cp::SessionId, cp::ProfileId>)},
    {"update_game_profile_bindings", kGame,
     &run<&game::update_game_profile_bindings, SessionId, ProfileId,
          Arg<nlohmann::json, "bindings">>,
     kDesktopOnly},
    {"reset_game_profile", kGame, &run<&game::reset_game_profile, SessionId, ProfileId>,
     kDesktopOnly},
    {"delete_game_profile", kGame, &run<&game::delete_game_profile, SessionId, ProfileId>,
     kDesktopOnly},
    {"export_game_profile", kGame,
     &run<&game::export_game_profile, SessionId, ProfileId, ExportOptions>,
     companion(&cp::run<&game::export_game_profile, cp::SessionId, cp::ProfileId,
                        cp::Opt<game::GameProfileExportArgument, "options">>)},
    {"save_game_profile_export", kGame,
     &run<&game::save_game_profile_export, SessionId, ProfileId, FilePath, ExportOptions>,
     kDesktopOnly},
    {"import_game_profile", kGame,
     &run<&game::import_game_profile, SessionId, Bytes, ImportOptions>, kDesktopOnly},
    {"import_game_profile_clear_endpoints", kGame,
     &run<&game::import_game_profile_clear_endpoints, SessionId, Bytes, ImportOptions>,
     kDesktopOnly},
    {"start_game_session", kGame,
     &run<&game::start_game_session, SessionId, Opt<string, "profileId">>,
     companion(&cp::run<&game::start_game_session, cp::SessionId, cp::OptionalProfile>)},
    {"stop_game_session", kGame, &run<&game::stop_game_session>,
     companion(&cp::run<&game::stop_game_session>)},
    {"get_active_game_session", kGame, &run<&game::get_active_game_session>,
     companion(&cp::run<&game::get_active_game_session>)},
    {"get_input_rule_monitor_state", kGame, &run<&game::get_input_rule_monitor_state>,
     companion(&cp::run<&game::get_input_rule_monitor_state>)},
    {"detect_game_windows", kGame, &run<&game::detect_game_windows>,
     companion(&cp::run<&game::detect_game_windows>)},
    {"list_active_game_processes", kGame, &run<&game::list_active_game_processes>, kDesktopOnly},
    {"list_game_definitions", kGame, &run<&game::list_game_definitions>,
     companion(&cp::run<&game::list_game_definitions>)},
    {"get_game_definition", kGame, &run<&game::get_game_definition, Arg<string, "id">>,
     companion(&cp::run<&game::get_game_definition, cp::Req<string, "id">>)},
    {"list_mapping_profiles", kGame, &run<&game::list_mapping_profiles>,
     companion(&cp::run<&game::list_mapping_profiles>)},
    {"get_mapping_profile", kGame, &run<&game::get_mapping_profile, Arg<Uuid, "id">>,
     companion(&cp::run<&game::get_mapping_profile, cp::Id<"id">>)},
    {"export_game_blueprint", kGame,
     &run<&game::export_game_blueprint, Arg<string, "gameDefinitionId">, FilePath>, kDesktopOnly},
    {"import_game_blueprint", kGame, &run<&game::import_game_blueprint, FilePath>, kDesktopOnly},
    {"export_ready_game_profile", kGame,
     &run<&game::export_ready_game_profile, Arg<Uuid, "id">, FilePath,
          Arg<bool, "includeControllerProfile">>,
     kDesktopOnly},
    {"import_ready_game_profile", kGame,
     &run<&game::import_ready_game_profile, FilePath,
          Arg<profiles::game::ReadyGameProfileImportOptions, "options">>,
     kDesktopOnly},
    {"export_mapping_profile", kGame,
     &run<&game::export_mapping_profile, Arg<Uuid, "id">, FilePath>, kDesktopOnly},
    {"import_mapping_profile", kGame, &run<&game::import_mapping_profile, FilePath>, kDesktopOnly},
};

}  // namespace

std::span<const Row> game_rows() { return kGameRows; }

}  // namespace app::commands
