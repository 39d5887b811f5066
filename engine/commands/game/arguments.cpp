/*
 * Ties the keys of the command arguments to struct members and turns optional arguments into the
 * options that the session export and import take. Each record is a function-local static, built
 * on the first call and returned by reference afterwards. The order of the field calls is part of
 * the format, because an argument may also come as a plain list.
 */
#include "engine/commands/game/arguments.hpp"

namespace game_sessions {

const codec::Record<BlueprintSectionDraft>& codec_describe(const BlueprintSectionDraft*) {
  static const auto r = codec::Record<BlueprintSectionDraft>("BlueprintSectionDraft")
                            .field("id", &BlueprintSectionDraft::id, codec::optional)
                            .field("name", &BlueprintSectionDraft::name);
  return r;
}

const codec::Record<BlueprintControlDraft>& codec_describe(const BlueprintControlDraft*) {
  // Only name and control_type must be present, as the other fields are marked optional.
  static const auto r = codec::Record<BlueprintControlDraft>("BlueprintControlDraft")
                            .field("id", &BlueprintControlDraft::id, codec::optional)
                            .field("name", &BlueprintControlDraft::name)
                            .field("control_type", &BlueprintControlDraft::control_type)
                            .field("endpoint", &BlueprintControlDraft::endpoint, codec::optional)
                            .field("key", &BlueprintControlDraft::key, codec::optional)
                            .field("behavior", &BlueprintControlDraft::behavior, codec::optional)
                            .field("keys", &BlueprintControlDraft::keys, codec::optional);
  return r;
}

}  // namespace game_sessions

namespace engine::commands::game {

game_sessions::GameProfileExportOptions GameProfileExportArgument::from_command_arg(
    const std::optional<GameProfileExportArgument>& arg) {
  // An absent argument becomes a default-built one, so both flags are true.
  const GameProfileExportArgument given = arg.value_or(GameProfileExportArgument{});
  // Filled by position: swapping the two bools would still compile and export the wrong part.
  return {given.include_control_profile, given.include_mapping_profile};
}

const codec::Record<GameProfileExportArgument>& codec_describe(const GameProfileExportArgument*) {
  static const auto r =
      codec::Record<GameProfileExportArgument>("GameProfileExportOptions")
          .field("include_control_profile", &GameProfileExportArgument::include_control_profile,
                 codec::defaulted)
          .field("include_mapping_profile", &GameProfileExportArgument::include_mapping_profile,
                 codec::defaulted);
  return r;
}

game_sessions::GameProfileImportOptions import_options_of(
    const std::optional<profiles::game::GameProfileImportArgument>& arg) {
  const auto given = arg.value_or(profiles::game::GameProfileImportArgument{});
  // Also filled by position, so the order must follow the members of GameProfileImportOptions.
  return {given.import_control_profile, given.import_mapping_profile, given.target_profile_id,
          given.clear_unsupported_endpoints};
}

}  // namespace engine::commands::game
