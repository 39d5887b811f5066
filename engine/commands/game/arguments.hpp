// The record arguments of the game commands and their readers: the blueprint drafts and the
// options of the session game profile export and import. Each reads from an object by key
// (other keys ignored, a key twice refused) or from a list of its fields in order.
#pragma once

#include <optional>

#include "codec/codec.hpp"
#include "game_sessions/blueprint.hpp"
#include "game_sessions/exchange.hpp"
#include "profiles/game/result_forms.hpp"

namespace game_sessions {

// id (optional), name.
const codec::Record<BlueprintSectionDraft>& codec_describe(const BlueprintSectionDraft*);
// id (optional), name, control_type, endpoint, key, behavior, keys (each optional).
const codec::Record<BlueprintControlDraft>& codec_describe(const BlueprintControlDraft*);

}  // namespace game_sessions

namespace engine::commands::game {

// Both parts unless told otherwise.
struct GameProfileExportArgument {
  bool include_control_profile = true;
  bool include_mapping_profile = true;

  // The options of a command argument: absent or null gives the defaults.
  static game_sessions::GameProfileExportOptions from_command_arg(
      const std::optional<GameProfileExportArgument>& arg);
};
const codec::Record<GameProfileExportArgument>& codec_describe(const GameProfileExportArgument*);

// The options of the import command's argument: both parts into a new profile, endpoints
// checked, unless told otherwise.
game_sessions::GameProfileImportOptions import_options_of(
    const std::optional<profiles::game::GameProfileImportArgument>& arg);

}  // namespace engine::commands::game
