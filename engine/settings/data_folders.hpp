// The two per-user data folders named after the product, their sub-folders, and the key file
// that Train Sim World writes for its external-interface API. Nothing here keeps state: each
// call resolves the folders anew from the operating system's known folders.
//
// On Linux the roaming folder is the XDG config home, the local one the XDG data home, and
// Documents comes from user-dirs.dirs; under Proton the game keeps its key file in its prefix in
// a Steam library folder, which tsw6_documents_folders finds too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "engine/core/error.hpp"
#include "tsw_client/error.hpp"

namespace engine::settings {

inline constexpr const char* kProductFolder = "Kestrelink";
inline constexpr const char* kApiKeyFileName = "CommAPIKey.txt";

// roaming base / Kestrelink / config. Never created here.
std::optional<std::filesystem::path> config_dir();
// local base / Kestrelink / crashes.
std::optional<std::filesystem::path> crashes_dir();
// local base / Kestrelink / cache.
std::optional<std::filesystem::path> cache_dir();
// local base / Kestrelink / sounds.
std::optional<std::filesystem::path> sounds_dir();

// Adds the user's folders to what a phone reads as marks (engine/core/phone_text.hpp): the home
// folder, the program's roaming and local folders (config and data), and from now on every
// folder a finder comes upon (platform/found_paths.hpp: the Documents folder, the Steam
// libraries, a Proton prefix that a link puts outside its library, the Classic plug-in); and the
// account's names, the login name and the home folder's last part. They stay marked for the
// process.
void mark_user_folders();

// Creates the eight data folders in order, stopping at the first failure (DirUnavailable when
// a base folder cannot be resolved, Io when a folder cannot be created).
common::Result<void, core::Error> data_layout();

// The Documents folders where the game may keep its key file, in order: the user's own (XDG),
// then the Documents folder of each Proton prefix in the Steam library folders
// (steamapps/compatdata/<app>/pfx/drive_c/users/steamuser/Documents). Only existing prefixes.
// A prefix's Documents folder that a link puts outside its library is a found path.
std::vector<std::filesystem::path> tsw6_documents_folders();

// The key file to use: the first of the three game folders' key files that exists, searched in
// each Documents folder in order, else the first candidate of the first folder; no path when
// the user profile folder or Documents cannot be resolved.
std::optional<std::filesystem::path> tsw6_api_key_path();

// The key of tsw6_api_key_path through the bounded key file reader, with that path;
// ApiKeyMissing when there is no such file.
tsw_client::KeyFileRead read_tsw6_api_key();

// The folder for the program's files when the data folders cannot be resolved (no usable home
// folder): "Kestrelink-<uid>", private to this user, in XDG_RUNTIME_DIR or the temporary folder
// (platform::private_folder). Each folder passed over is logged. When none can be made,
// "/dev/null/Kestrelink": every read and write below it fails, so the stores stay empty.
std::filesystem::path fallback_dir();

}  // namespace engine::settings
