#include "engine/commands/game/arguments.hpp"

namespace game_sessions {

const codec::Record<BlueprintSectionDraft>& codec_describe(const BlueprintSectionDraft*) {
  static const auto r = codec::Record<BlueprintSectionDraft>("BlueprintSectionDraft")
                            .field("id", &BlueprintSectionDraft::id, codec::optional)
                            .field("name", &BlueprintSectionDraft::name);
  return r;
}

const codec::Record<BlueprintControlDraft>& codec_describe(const BlueprintControlDraft*) {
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

game_sessions::GameProfileExportOptions GameProfileExportOptions::from_command_arg(
    const std::optional<GameProfileExportOptions>& arg) {
  const GameProfileExportOptions given = arg.value_or(GameProfileExportOptions{});
  return {given.include_control_profile, given.include_mapping_profile};
}

const codec::Record<GameProfileExportOptions>& codec_describe(const GameProfileExportOptions*) {
  static const auto r =
      codec::Record<GameProfileExportOptions>("GameProfileExportOptions")
          .field("include_control_profile", &GameProfileExportOptions::include_control_profile,
                 codec::defaulted)
          .field("include_mapping_profile", &GameProfileExportOptions::include_mapping_profile,
                 codec::defaulted);
  return r;
}

game_sessions::GameProfileImportOptions GameProfileImportOptions::from_command_arg(
    const std::optional<profiles::game::GameProfileImportOptions>& arg) {
  const auto given = arg.value_or(profiles::game::GameProfileImportOptions{});
  return {given.import_control_profile, given.import_mapping_profile, given.target_profile_id,
          given.clear_unsupported_endpoints};
}

}  // namespace engine::commands::game
