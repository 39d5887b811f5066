// The game file store: one JSON file per record below the profile library folder, no index and
// no cache. Every listing and lookup reads the folders and files anew; a file that cannot be
// read or parsed is logged with its path and reason and passed over, so one bad file never
// hides the others.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "profiles/game/game_files.hpp"
#include "profiles/profile_error.hpp"

namespace profiles::library {
class ProfileLibrary;
}

namespace profiles::game {

struct GameFolders {
  std::filesystem::path root;
  std::filesystem::path game_profiles;           // root/game_profiles
  std::filesystem::path mapping_profiles;        // root/mapping_profiles
  std::filesystem::path game_definitions_stock;  // root/game_definitions/stock
  std::filesystem::path game_definitions_user;   // root/game_definitions/user
  friend bool operator==(const GameFolders&, const GameFolders&) = default;
};

// The paths only; creates nothing.
GameFolders game_folders(const std::filesystem::path& root);

// The engine's handle on the store: the folders it was opened on.
class GameProfileStore {
 public:
  explicit GameProfileStore(GameFolders folders) : folders_(std::move(folders)) {}
  const GameFolders& folders() const { return folders_; }

 private:
  GameFolders folders_;
};

struct GameDefinitionSummary {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> stock_id;
  ProfileSource source = ProfileSource::User;
  std::filesystem::path file_path;  // relative to the store root when below it
  common::UtcTime modified_at{};
  friend bool operator==(const GameDefinitionSummary&, const GameDefinitionSummary&) = default;
};

struct MappingProfileSummary {
  common::Uuid id;
  std::string name;
  std::string game_definition_id;
  std::optional<std::string> stock_id;
  bool can_delete = true;
  ProfileSource source = ProfileSource::User;
  KeyboardPreset keyboard_preset = KeyboardPreset::Custom;
  std::filesystem::path file_path;
  common::UtcTime modified_at{};
  friend bool operator==(const MappingProfileSummary&, const MappingProfileSummary&) = default;
};

struct GameProfileSummary {
  common::Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::string game_definition_id;
  common::Uuid controller_profile_id;
  common::Uuid mapping_profile_id;
  std::optional<std::string> stock_id;
  bool is_stock = false;
  bool can_delete = true;
  ProfileSource source = ProfileSource::User;
  std::filesystem::path file_path;
  common::UtcTime modified_at{};
  friend bool operator==(const GameProfileSummary&, const GameProfileSummary&) = default;
};

// The folder's entries whose extension is "json" in any letter case, sorted by path. A folder
// that cannot be queried (missing) gives an empty list; one that cannot be read is Io.
common::Result<std::vector<std::filesystem::path>, ProfileError> list_json_files(
    const std::filesystem::path& folder);

// Writes the pretty text through a temporary sibling and a rename, creating the parent folder
// first; the old file stays whole when the write fails. Io names the folder or the file.
common::Result<void, ProfileError> write_game_definition_file(const std::filesystem::path& path,
                                                              const GameDefinition& record);
common::Result<void, ProfileError> write_game_profile_file(const std::filesystem::path& path,
                                                           const GameFileProfile& record);
common::Result<void, ProfileError> write_mapping_profile_file(const std::filesystem::path& path,
                                                              const MappingProfile& record);

// Lookups by id, first match in file order (stock definitions before user ones, so a stock
// definition shadows a user one of the same id). Ids compare exactly. Not validated. Fails only
// when a folder cannot be listed.
common::Result<std::optional<GameDefinition>, ProfileError> get_game_definition(
    const GameFolders& folders, std::string_view id);
common::Result<std::optional<MappingProfile>, ProfileError> get_mapping_profile(
    const GameFolders& folders, const common::Uuid& id);
common::Result<std::optional<GameFileProfile>, ProfileError> find_game_profile(
    const GameFolders& folders, const common::Uuid& id);
// The stock definition with this id, looked up in the stock folder alone.
common::Result<std::optional<GameDefinition>, ProfileError> get_stock_game_definition(
    const GameFolders& folders, std::string_view id);

// Summaries sorted by name (stable). A record that parses but fails its content check ends the
// listing with that error.
common::Result<std::vector<GameDefinitionSummary>, ProfileError> list_game_definitions(
    const GameFolders& folders);
common::Result<std::vector<MappingProfileSummary>, ProfileError> list_mapping_profiles(
    const GameFolders& folders);

// One file's summary; nothing (logged) when it cannot be read or parsed, the content check's
// error when it fails that.
common::Result<std::optional<GameProfileSummary>, ProfileError> load_game_profile_summary(
    const std::filesystem::path& root, const std::filesystem::path& file);
common::Result<std::optional<MappingProfileSummary>, ProfileError> load_mapping_profile_summary(
    const std::filesystem::path& root, const std::filesystem::path& file);

// The content check, then the game definition must be in the store.
common::Result<void, ProfileError> check_mapping_profile_references(const GameFolders& folders,
                                                                    const MappingProfile& profile);
// The content check, then the game definition, the controller profile (in the library) and
// the mapping profile must exist, and the mapping profile must be for the same definition.
common::Result<void, ProfileError> check_game_profile_references(
    const GameFolders& folders, const library::ProfileLibrary& library,
    const GameFileProfile& profile);

}  // namespace profiles::game
