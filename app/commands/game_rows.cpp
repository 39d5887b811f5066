#include "app/commands/row.hpp"
#include "engine/commands/game/profiles.hpp"

namespace app::commands {

namespace game = engine::commands::game;
using common::Uuid;
using std::string;

namespace {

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
};

}  // namespace

std::span<const Row> game_rows() { return kRows; }

}  // namespace app::commands
