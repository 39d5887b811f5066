// The two per-user data folders named after the product, their sub-folders, and the key file
// that Train Sim World writes for its external-interface API. Nothing here keeps state: each
// call resolves the folders anew from the operating system's known folders.
//
// On Linux the roaming folder is the XDG config home, the local one the XDG data home, and
// Documents comes from user-dirs.dirs. Under Proton the key file lives in the game's prefix;
// `api_key_path_override` of the tsw6 settings names it there.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.hpp"
#include "engine/error.hpp"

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

// Creates the eight data folders in order, stopping at the first failure (DirUnavailable when
// a base folder cannot be resolved, Io when a folder cannot be created).
common::Result<void, Error> data_layout();

// The key file to use: the first of the three game folders' key files that exists, else the
// first candidate; no path when the user profile folder or Documents cannot be resolved.
std::optional<std::filesystem::path> tsw6_api_key_path();

// The folder for the program's files when the data folders cannot be resolved (no usable home
// folder): "Kestrelink-<uid>", private to this user, in XDG_RUNTIME_DIR or the temporary folder
// (platform::private_folder). Each folder passed over is logged. When none can be made,
// "/dev/null/Kestrelink": every read and write below it fails, so the stores stay empty.
std::filesystem::path fallback_dir();

}  // namespace engine::settings
