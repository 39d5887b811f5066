/*
 * Registers the commands for controller profiles, game sessions, game profiles with their
 * blueprints, and the import and export of each. Two addressing styles run side by side:
 * controller and mapping profiles use one Uuid, while a game profile is found by a session id and
 * a profile id, both held as strings. The session_id and profile_id helpers give those strings the
 * same keys, aliases and UUID mark across the records. Each record's command_args feeds its rows
 * in one constant table, which game_rows exposes.
 */
#include "app/commands/common_args.hpp"
#include "app/commands/row.hpp"
#include "engine/commands/game/arguments.hpp"
#include "engine/commands/game/blueprints.hpp"
#include "engine/commands/game/exchange.hpp"
#include "engine/commands/game/profiles.hpp"
#include "engine/commands/game/session_profiles.hpp"
#include "engine/commands/game/sessions.hpp"
#include "engine/session_status/status.hpp"
#include "profiles/profile.hpp"

namespace app::commands {

namespace game = engine::commands::game;
namespace gs = game_sessions;
using common::Uuid;
using std::optional;
using std::string;

namespace {

// The records the answers are written from.
using Session = gs::GameSessionSummary;
using Listing = gs::GameProfileSummary;
using Edited = gs::GameProfile;
using Status = engine::session_status::GameSessionStatus;

// The session and profile ids of a session's game profile: UUIDs, under either key on a phone.
template <class A>
constexpr auto session_id(string A::*member) {
  // The record type A is deduced from the member pointer, so one helper serves each record with a
  // string session id. Changing the key, alias or UUID mark here changes all those commands
  // together.
  return arg("sessionId", member).alias("session_id").uuid();
}
// Accepts only pointers to plain string members. An optional<string> member does not match string
// A::*, which is why StartArgs writes its descriptor out by hand.
template <class A>
constexpr auto profile_id(string A::*member) {
  return arg("profileId", member).alias("profile_id").uuid();
}

// Used by get_profile, delete_profile and get_mapping_profile, so an extra key added for one of
// them would appear in the other two.
struct IdArgs {
  Uuid id;
};
constexpr auto command_args(const IdArgs*) { return std::tuple{arg("id", &IdArgs::id)}; }

// Without a base the optional stays empty, so create_profile can tell a missing base from a given
// one.
struct NameArgs {
  string name;
  optional<Uuid> base;
};
constexpr auto command_args(const NameArgs*) {
  return std::tuple{arg("name", &NameArgs::name), arg("base", &NameArgs::base)};
}

// The source is the profile to copy and the name belongs to the copy; no id for the copy can be
// passed in.
struct DuplicateArgs {
  Uuid source;
  string name;
};
constexpr auto command_args(const DuplicateArgs*) {
  return std::tuple{arg("source", &DuplicateArgs::source), arg("name", &DuplicateArgs::name)};
}

struct RenameArgs {
  Uuid id;
  string name;
};
constexpr auto command_args(const RenameArgs*) {
  return std::tuple{arg("id", &RenameArgs::id), arg("name", &RenameArgs::name)};
}

struct ProfileEditArgs {
  Uuid id;
  profiles::Profile profile;
};
constexpr auto command_args(const ProfileEditArgs*) {
  // The profile is read by profile_from_json instead of the default conversion, so the JSON rules
  // for a profile live in the profiles code. The separate id names the profile to update.
  return std::tuple{
      arg("id", &ProfileEditArgs::id),
      arg("profile", &ProfileEditArgs::profile).read_by(&profiles::profile_from_json)};
}

// Serves export_profile and export_mapping_profile, which both take an id and a target path.
struct IdFileArgs {
  Uuid id;
  string file_path;
};
constexpr auto command_args(const IdFileArgs*) {
  return std::tuple{arg("id", &IdFileArgs::id), arg("filePath", &IdFileArgs::file_path)};
}

// A game session's id: a UUID on a phone.
struct SessionArgs {
  string id;
};
// Here the session is called id, while SessionIdArgs calls it sessionId. A get_game_session call
// sends {"id": "..."} but a list_game_profiles call sends {"sessionId": "..."}, so the two records
// are not interchangeable even though each holds one string.
constexpr auto command_args(const SessionArgs*) {
  return std::tuple{arg("id", &SessionArgs::id).uuid()};
}

// No session id is among the arguments, so a caller cannot choose one. The window rule may be left
// out, and the optional then stays empty.
struct NewSessionArgs {
  string display_name;
  string kind;
  optional<gs::WindowMatchRule> window_match;
};
constexpr auto command_args(const NewSessionArgs*) {
  using A = NewSessionArgs;
  return std::tuple{arg("displayName", &A::display_name), arg("kind", &A::kind),
                    arg("windowMatch", &A::window_match)};
}

// The id stays outside the patch, so the target session is named separately from the changes to
// it.
struct SessionPatchArgs {
  string id;
  gs::GameSessionPatch patch;
};
constexpr auto command_args(const SessionPatchArgs*) {
  return std::tuple{arg("id", &SessionPatchArgs::id).uuid(),
                    arg("patch", &SessionPatchArgs::patch)};
}

struct SessionIdArgs {
  string session_id;
};
constexpr auto command_args(const SessionIdArgs*) {
  return std::tuple{session_id(&SessionIdArgs::session_id)};
}

// Shared by reading, resetting and deleting a game profile and by listing its bindings. Since two
// of these are destructive, loosening a check here affects more than lookups.
struct SessionProfileArgs {
  string session_id;
  string profile_id;
};
constexpr auto command_args(const SessionProfileArgs*) {
  using A = SessionProfileArgs;
  return std::tuple{session_id(&A::session_id), profile_id(&A::profile_id)};
}

// Only the session and a name are taken; the record has no place for a profile id chosen by the
// caller.
struct NewGameProfileArgs {
  string session_id;
  string name;
};
constexpr auto command_args(const NewGameProfileArgs*) {
  using A = NewGameProfileArgs;
  return std::tuple{session_id(&A::session_id), arg("name", &A::name)};
}

struct CloneArgs {
  string session_id;
  string source_id;
  string new_name;
};
constexpr auto command_args(const CloneArgs*) {
  using A = CloneArgs;
  // sourceId is written out with neither the snake_case alias nor the UUID mark that session_id
  // adds, so the two ids in this call follow different rules.
  return std::tuple{session_id(&A::session_id), arg("sourceId", &A::source_id),
                    arg("newName", &A::new_name)};
}

// Carries a full game profile rather than a patch. Unlike ProfileEditArgs it names no reader, so
// the default conversion for GameProfile applies.
struct GameProfileEditArgs {
  string session_id;
  string profile_id;
  gs::GameProfile profile;
};
constexpr auto command_args(const GameProfileEditArgs*) {
  using A = GameProfileEditArgs;
  return std::tuple{session_id(&A::session_id), profile_id(&A::profile_id),
                    arg("profile", &A::profile)};
}

// The new section arrives as a draft type of its own, and the record has no separate section id.
// SectionArgs, used for removal, has to name one.
struct NewSectionArgs {
  string session_id;
  string profile_id;
  gs::BlueprintSectionDraft draft;
};
constexpr auto command_args(const NewSectionArgs*) {
  using A = NewSectionArgs;
  return std::tuple{session_id(&A::session_id), profile_id(&A::profile_id),
                    arg("draft", &A::draft)};
}

struct SectionArgs {
  string session_id;
  string profile_id;
  string section_id;
};
constexpr auto command_args(const SectionArgs*) {
  using A = SectionArgs;
  return std::tuple{session_id(&A::session_id), profile_id(&A::profile_id),
                    arg("sectionId", &A::section_id)};
}

// The vector keeps the ids in the order sent: ["b", "a"] arrives with b first. Repeated or missing
// ids are kept as they come, since the record compares them with nothing.
struct SectionOrderArgs {
  string session_id;
  string profile_id;
  std::vector<string> ordered_section_ids;
};
constexpr auto command_args(const SectionOrderArgs*) {
  using A = SectionOrderArgs;
  return std::tuple{session_id(&A::session_id), profile_id(&A::profile_id),
                    arg("orderedSectionIds", &A::ordered_section_ids).alias("ordered_section_ids")};
}

// A control is placed by section and, optionally, by group. The empty optional is the way to send
// no group, which is different from sending an empty group string.
struct NewControlArgs {
  string session_id;
  string profile_id;
  string section_id;
  optional<string> group_id;
  gs::BlueprintControlDraft draft;
};
constexpr auto command_args(const NewControlArgs*) {
  using A = NewControlArgs;
  return std::tuple{session_id(&A::session_id), profile_id(&A::profile_id),
                    arg("sectionId", &A::section_id), arg("groupId", &A::group_id),
                    arg("draft", &A::draft)};
}

struct ControlArgs {
  string session_id;
  string profile_id;
  string control_id;
};
constexpr auto command_args(const ControlArgs*) {
  using A = ControlArgs;
  // control_id is declared as an alias here, but the endpoint and key assignment records below
  // list only controlId.
  return std::tuple{session_id(&A::session_id), profile_id(&A::profile_id),
                    arg("controlId", &A::control_id).alias("control_id")};
}

// Section and optional group mark out which controls the ordered list is about. All three have
// snake_case aliases, unlike the same section and group keys in NewControlArgs.
struct ControlOrderArgs {
  string session_id;
  string profile_id;
  string section_id;
  optional<string> group_id;
  std::vector<string> ordered_control_ids;
};
constexpr auto command_args(const ControlOrderArgs*) {
  using A = ControlOrderArgs;
  return std::tuple{session_id(&A::session_id), profile_id(&A::profile_id),
                    arg("sectionId", &A::section_id).alias("section_id"),
                    arg("groupId", &A::group_id).alias("group_id"),
                    arg("orderedControlIds", &A::ordered_control_ids).alias("ordered_control_ids")};
}

// An empty optional lets a call carry no endpoint at all, so a missing value need not be encoded
// as a special string.
struct ControlEndpointArgs {
  string session_id;
  string profile_id;
  string control_id;
  optional<string> endpoint;
};
constexpr auto command_args(const ControlEndpointArgs*) {
  using A = ControlEndpointArgs;
  return std::tuple{session_id(&A::session_id), profile_id(&A::profile_id),
                    arg("controlId", &A::control_id), arg("endpoint", &A::endpoint)};
}

// The record can hold a key chord, a button behavior and axis keys in any mix. Three independent
// optionals give eight combinations, from none to all three, and nothing in the record rules any
// of them out.
struct KeyAssignmentArgs {
  string session_id;
  string profile_id;
  string control_id;
  optional<gs::KeyChord> key;
  optional<gs::KeyboardButtonBehavior> behavior;
  optional<gs::AxisKeys> keys;
};
constexpr auto command_args(const KeyAssignmentArgs*) {
  using A = KeyAssignmentArgs;
  return std::tuple{session_id(&A::session_id),       profile_id(&A::profile_id),
                    arg("controlId", &A::control_id), arg("key", &A::key),
                    arg("behavior", &A::behavior),    arg("keys", &A::keys)};
}

// The bindings stay raw JSON, which can be an object, an array, null or any other JSON value. No
// shape is imposed here, so update_game_profile_bindings receives whatever was sent under the key.
struct BindingsEditArgs {
  string session_id;
  string profile_id;
  nlohmann::json bindings;
};
constexpr auto command_args(const BindingsEditArgs*) {
  using A = BindingsEditArgs;
  return std::tuple{session_id(&A::session_id), profile_id(&A::profile_id),
                    arg("bindings", &A::bindings)};
}

// Leaving out options yields an empty optional, not a default-built options value.
struct ExportArgs {
  string session_id;
  string profile_id;
  optional<game::GameProfileExportArgument> options;
};
constexpr auto command_args(const ExportArgs*) {
  using A = ExportArgs;
  return std::tuple{session_id(&A::session_id), profile_id(&A::profile_id),
                    arg("options", &A::options)};
}

// Matches ExportArgs plus a target path, and the options type is the same in both. A new export
// setting therefore belongs in GameProfileExportArgument, where both commands pick it up.
struct SaveExportArgs {
  string session_id;
  string profile_id;
  string file_path;
  optional<game::GameProfileExportArgument> options;
};
constexpr auto command_args(const SaveExportArgs*) {
  using A = SaveExportArgs;
  return std::tuple{session_id(&A::session_id), profile_id(&A::profile_id),
                    arg("filePath", &A::file_path), arg("options", &A::options)};
}

// Takes the file content as bytes, each 0 to 255, rather than a path. Both import_game_profile and
// import_game_profile_clear_endpoints use it, so the choice about endpoints is made by the command
// name and not by an argument.
struct ImportArgs {
  string session_id;
  std::vector<std::uint8_t> data;
  optional<profiles::game::GameProfileImportArgument> options;
};
constexpr auto command_args(const ImportArgs*) {
  using A = ImportArgs;
  return std::tuple{session_id(&A::session_id), arg("data", &A::data), arg("options", &A::options)};
}

// The profile to start with: none when absent, null or "", else a UUID on a phone.
struct StartArgs {
  string session_id;
  optional<string> profile_id;
};
constexpr auto command_args(const StartArgs*) {
  using A = StartArgs;
  // Keeps the key and alias of the profile_id helper but uses the profile check in place of the
  // UUID mark, because an empty string is a legal way to ask for no profile.
  return std::tuple{
      session_id(&A::session_id),
      arg("profileId", &A::profile_id).alias("profile_id").checked(ArgCheck::Profile)};
}

// Unlike SessionArgs, this id has no UUID mark, so a definition id is described as a plain string.
struct DefinitionArgs {
  string id;
};
constexpr auto command_args(const DefinitionArgs*) {
  return std::tuple{arg("id", &DefinitionArgs::id)};
}

// The definition is named by gameDefinitionId here but by id in DefinitionArgs, although both are
// plain strings.
struct BlueprintExportArgs {
  string game_definition_id;
  string file_path;
};
constexpr auto command_args(const BlueprintExportArgs*) {
  using A = BlueprintExportArgs;
  return std::tuple{arg("gameDefinitionId", &A::game_definition_id),
                    arg("filePath", &A::file_path)};
}

// The flag starts as false, so including the controller profile is something the caller has to ask
// for.
struct ReadyExportArgs {
  Uuid id;
  string file_path;
  bool include_controller_profile = false;
};
constexpr auto command_args(const ReadyExportArgs*) {
  using A = ReadyExportArgs;
  return std::tuple{arg("id", &A::id), arg("filePath", &A::file_path),
                    arg("includeControllerProfile", &A::include_controller_profile)};
}

// This import is driven by a path, whereas ImportArgs carries bytes. Its options member is not
// optional, so the function receives an options object in every call.
struct ReadyImportArgs {
  string file_path;
  profiles::game::ReadyGameProfileImportOptions options;
};
constexpr auto command_args(const ReadyImportArgs*) {
  return std::tuple{arg("filePath", &ReadyImportArgs::file_path),
                    arg("options", &ReadyImportArgs::options)};
}

// PhoneOf names the record type behind an answer, and the choice matters. The session and profile
// lookups use an optional type, so finding nothing is a distinct answer, and the game profile
// lookup uses the summary type of the list. Adding a section and the two reorder commands use the
// full GameProfile instead. update_game_session is the one row that gives Phone both a function
// and a widening type. A changed return type in the engine needs the type named here looked at
// too.
constexpr Row kGameRows[] = {
    row<&game::list_profiles, NoArgs, Phone<>>("list_profiles", kGame),
    row<&game::get_profile, IdArgs, PhoneOf<profiles::Profile>>("get_profile", kGame),
    row<&game::create_profile, NameArgs>("create_profile", kGame),
    row<&game::duplicate_profile, DuplicateArgs>("duplicate_profile", kGame),
    row<&game::rename_profile, RenameArgs>("rename_profile", kGame),
    row<&game::update_profile, ProfileEditArgs>("update_profile", kGame),
    row<&game::delete_profile, IdArgs>("delete_profile", kGame),
    row<&game::import_profile, FilePathArgs>("import_profile", kGame),
    row<&game::export_profile, IdFileArgs>("export_profile", kGame),
    row<&game::list_game_sessions, NoArgs, PhoneOf<std::vector<Session>>>("list_game_sessions",
                                                                          kGame),
    row<&game::get_game_session, SessionArgs, PhoneOf<optional<Session>>>("get_game_session",
                                                                          kGame),
    row<&game::create_game_session, NewSessionArgs>("create_game_session", kGame),
    row<&game::update_game_session, SessionPatchArgs,
        Phone<&companion::commands::session_update, cp::WidenAs<Session>>>("update_game_session",
                                                                           kGame),
    row<&game::reset_game_session, SessionArgs>("reset_game_session", kGame),
    row<&game::delete_game_session, SessionArgs>("delete_game_session", kGame),
    row<&game::list_game_profiles, SessionIdArgs, PhoneOf<std::vector<Listing>>>(
        "list_game_profiles", kGame),
    row<&game::get_game_profile, SessionProfileArgs, PhoneOf<optional<Listing>>>("get_game_profile",
                                                                                 kGame),
    row<&game::create_game_profile, NewGameProfileArgs>("create_game_profile", kGame),
    row<&game::clone_game_profile, CloneArgs>("clone_game_profile", kGame),
    row<&game::update_game_profile, GameProfileEditArgs>("update_game_profile", kGame),
    row<&game::add_blueprint_section, NewSectionArgs, PhoneOf<Edited>>("add_blueprint_section",
                                                                       kGame),
    row<&game::remove_blueprint_section, SectionArgs>("remove_blueprint_section", kGame),
    row<&game::reorder_blueprint_sections, SectionOrderArgs, PhoneOf<Edited>>(
        "reorder_blueprint_sections", kGame),
    row<&game::add_blueprint_control, NewControlArgs>("add_blueprint_control", kGame),
    row<&game::remove_blueprint_control, ControlArgs>("remove_blueprint_control", kGame),
    row<&game::reorder_blueprint_controls, ControlOrderArgs, PhoneOf<Edited>>(
        "reorder_blueprint_controls", kGame),
    row<&game::set_blueprint_control_endpoint, ControlEndpointArgs>(
        "set_blueprint_control_endpoint", kGame),
    row<&game::set_blueprint_control_key_assignment, KeyAssignmentArgs>(
        "set_blueprint_control_key_assignment", kGame),
    row<&game::list_game_profile_bindings, SessionProfileArgs, Phone<>>(
        "list_game_profile_bindings", kGame),
    row<&game::update_game_profile_bindings, BindingsEditArgs>("update_game_profile_bindings",
                                                               kGame),
    row<&game::reset_game_profile, SessionProfileArgs>("reset_game_profile", kGame),
    row<&game::delete_game_profile, SessionProfileArgs>("delete_game_profile", kGame),
    row<&game::export_game_profile, ExportArgs, Phone<>>("export_game_profile", kGame),
    row<&game::save_game_profile_export, SaveExportArgs>("save_game_profile_export", kGame),
    row<&game::import_game_profile, ImportArgs>("import_game_profile", kGame),
    row<&game::import_game_profile_clear_endpoints, ImportArgs>(
        "import_game_profile_clear_endpoints", kGame),
    row<&game::start_game_session, StartArgs, PhoneOf<Status>>("start_game_session", kGame),
    row<&game::stop_game_session, NoArgs, PhoneOf<Status>>("stop_game_session", kGame),
    row<&game::get_active_game_session, NoArgs, PhoneOf<Status>>("get_active_game_session", kGame),
    row<&game::get_input_rule_monitor_state, NoArgs, Phone<>>("get_input_rule_monitor_state",
                                                              kGame),
    row<&game::detect_game_windows, NoArgs, Phone<>>("detect_game_windows", kGame),
    row<&game::list_active_game_processes>("list_active_game_processes", kGame),
    row<&game::list_game_definitions, NoArgs, Phone<>>("list_game_definitions", kGame),
    row<&game::get_game_definition, DefinitionArgs, Phone<>>("get_game_definition", kGame),
    row<&game::list_mapping_profiles, NoArgs, Phone<>>("list_mapping_profiles", kGame),
    row<&game::get_mapping_profile, IdArgs, Phone<>>("get_mapping_profile", kGame),
    row<&game::export_game_blueprint, BlueprintExportArgs>("export_game_blueprint", kGame),
    row<&game::import_game_blueprint, FilePathArgs>("import_game_blueprint", kGame),
    row<&game::export_ready_game_profile, ReadyExportArgs>("export_ready_game_profile", kGame),
    row<&game::import_ready_game_profile, ReadyImportArgs>("import_ready_game_profile", kGame),
    row<&game::export_mapping_profile, IdFileArgs>("export_mapping_profile", kGame),
    row<&game::import_mapping_profile, FilePathArgs>("import_mapping_profile", kGame),
};

}  // namespace

// Returning a span avoids copying the table; the rows are const, so callers cannot alter them
// through it.
std::span<const Row> game_rows() { return kGameRows; }

}  // namespace app::commands
