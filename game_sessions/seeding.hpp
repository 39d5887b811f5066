// Keeping the stock profile files of a stock session in step with the built-in tables: a
// missing file is written, a valid user edit is kept, and a file that cannot serve as the
// stock profile is copied aside before the fresh stock profile replaces it.
#pragma once

#include <filesystem>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/stock.hpp"

namespace game_sessions {

// Writes or refreshes every stock profile file of the row under root/folder/profiles, each
// carrying `session_id`. Files written before an error stay written.
common::Result<void, Error> seed_stock_profiles(const std::filesystem::path& root,
                                                const StockSessionRecord& record,
                                                const common::Uuid& session_id);

// Copies the file to "<file>.bak", or the first free "<file>.bak.N", and returns that path.
common::Result<std::filesystem::path, Error> keep_aside(const std::filesystem::path& file);

}  // namespace game_sessions
