#include "app/commands/row.hpp"
#include "engine/commands/game/profiles.hpp"
#include "engine/commands/game/sessions.hpp"

namespace app::commands {

namespace game = engine::commands::game;
using common::Uuid;
using std::string;

namespace {

using SessionId = Arg<string, "sessionId">;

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
    {"import_profile", kGame, &run<&game::import_profile, Arg<string, "filePath">>},
    {"export_profile", kGame,
     &run<&game::export_profile, Arg<Uuid, "id">, Arg<string, "filePath">>},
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
    {"start_game_session", kGame,
     &run<&game::start_game_session, SessionId, Opt<string, "profileId">>},
    {"stop_game_session", kGame, &run<&game::stop_game_session>},
    {"get_active_game_session", kGame, &run<&game::get_active_game_session>},
    {"get_input_rule_monitor_state", kGame, &run<&game::get_input_rule_monitor_state>},
    {"detect_game_windows", kGame, &run<&game::detect_game_windows>},
    {"list_active_game_processes", kGame, &run<&game::list_active_game_processes>},
};

}  // namespace

std::span<const Row> game_rows() { return kRows; }

}  // namespace app::commands
