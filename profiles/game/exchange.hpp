// Export documents of the game files (a game blueprint, a mapping profile, a ready game
// profile), their export to a file the user chose, and their import into the store. An import
// that fails part-way takes back the files and library entries its earlier steps made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "codec/codec.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "profiles/game/game_files.hpp"
#include "profiles/game/store.hpp"
#include "profiles/profile.hpp"
#include "profiles/profile_error.hpp"

namespace profiles::library {
class ProfileLibrary;
}

namespace profiles::game {

// "GameBlueprint", "ReadyGameProfile", "MappingProfile".
std::string_view export_type_message_name(ExportType type);

struct GameBlueprintExport {
  std::uint32_t schema_version = kGameFileSchemaVersion;
  ExportType export_type = ExportType::GameBlueprint;
  common::UtcTime exported_at{};
  GameDefinition game_definition;
  std::optional<MappingProfile> mapping_profile;
};
const codec::Record<GameBlueprintExport>& codec_describe(const GameBlueprintExport*);

struct MappingProfileExport {
  std::uint32_t schema_version = kGameFileSchemaVersion;
  ExportType export_type = ExportType::MappingProfile;
  common::UtcTime exported_at{};
  MappingProfile mapping_profile;
};
const codec::Record<MappingProfileExport>& codec_describe(const MappingProfileExport*);

struct ReadyGameProfileExport {
  std::uint32_t schema_version = kGameFileSchemaVersion;
  ExportType export_type = ExportType::ReadyGameProfile;
  common::UtcTime exported_at{};
  GameFileProfile game_profile;
  MappingProfile mapping_profile;
  std::optional<Profile> controller_profile;
};
const codec::Record<ReadyGameProfileExport>& codec_describe(const ReadyGameProfileExport*);

// The first mapping profile of the definition (in listing order) goes along when it loads.
common::Result<void, ProfileError> export_game_blueprint(
    const GameFolders& folders, std::string_view game_definition_id,
    const std::filesystem::path& target,
    const common::Clock& clock = common::SystemClock::instance());
common::Result<void, ProfileError> export_mapping_profile(
    const GameFolders& folders, const common::Uuid& id, const std::filesystem::path& target,
    const common::Clock& clock = common::SystemClock::instance());
// The controller profile goes along only when asked for and when it loads.
common::Result<void, ProfileError> export_ready_game_profile(
    const GameFolders& folders, const common::Uuid& id, const library::ProfileLibrary& library,
    const std::filesystem::path& target, bool include_controller_profile,
    const common::Clock& clock = common::SystemClock::instance());

struct ReadyGameProfileImportOptions {
  std::optional<common::Uuid> controller_profile_id;
  bool use_embedded_controller_profile = false;
  friend bool operator==(const ReadyGameProfileImportOptions&,
                         const ReadyGameProfileImportOptions&) = default;
};
const codec::Record<ReadyGameProfileImportOptions>& codec_describe(
    const ReadyGameProfileImportOptions*);

struct BlueprintImportResult {
  std::string game_definition_id;
  std::optional<common::Uuid> mapping_profile_id;
  friend bool operator==(const BlueprintImportResult&, const BlueprintImportResult&) = default;
};
const codec::Record<BlueprintImportResult>& codec_describe(const BlueprintImportResult*);

// The definition goes to the user folder as "<slug of id>.json" (a user file of that name is
// replaced, and the replacement logged); an id that a stock definition already has is refused.
common::Result<BlueprintImportResult, ProfileError> import_game_blueprint(
    const GameFolders& folders, const std::filesystem::path& source);
common::Result<MappingProfileSummary, ProfileError> import_mapping_profile(
    const GameFolders& folders, const std::filesystem::path& source);
common::Result<GameProfileSummary, ProfileError> import_ready_game_profile(
    const GameFolders& folders, const std::filesystem::path& source,
    library::ProfileLibrary& library, const ReadyGameProfileImportOptions& options);

}  // namespace profiles::game
