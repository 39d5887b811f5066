// The built-in game files of Train Sim World 6 and Running Train: for each, a game definition,
// a mapping profile and a game profile, built from a fixed table and the embedded control
// catalog. A file already present is never rewritten, so the user's edits survive.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "profiles/game/store.hpp"
#include "profiles/profile_error.hpp"

namespace profiles::game {

// Creates the store's folders under `root` (the profile library folder) and writes each stock
// file that is missing. Stops at the first error; files written before it stay.
common::Result<GameFolders, ProfileError> install_stock_games(const std::filesystem::path& root);

// The same over a given control catalog.
common::Result<GameFolders, ProfileError> install_stock_games_from(
    const std::filesystem::path& root, const nlohmann::json& catalog);

}  // namespace profiles::game
