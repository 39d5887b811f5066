// Keeping the stock profile files of a stock session in step with the built-in tables: a
// missing file is written, a valid user edit is kept, and a file that cannot serve as the
// stock profile is copied aside before the fresh stock profile replaces it.
#pragma once

#include <filesystem>
#include <memory>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/stock.hpp"
#include "game_sessions/store.hpp"

namespace game_sessions {

// Writes or refreshes every stock profile file of the row under root/folder/profiles, each
// carrying `session_id`. Files written before an error stay written. The records of the files
// left as they are go into `read`, when given.
common::Result<void, Error> seed_stock_profiles(const std::filesystem::path& root,
                                                const StockSessionRecord& record,
                                                const common::Uuid& session_id,
                                                detail::ReadFiles* read = nullptr);

// Copies the file to "<file>.bak", or the first free "<file>.bak.N", and returns that path; a
// backup that already holds the same bytes is returned instead of a new copy.
common::Result<std::filesystem::path, Error> keep_aside(const std::filesystem::path& file);

// Rewrites a stock session from its row (keeping created_at and preferred_profile_id), refreshes
// its stock profiles, then reloads. SessionNotFound, StockItemRequired, or InvalidData
// "unknown stock session '{}'".
common::Result<void, Error> reset_stock_session(GameSessionStore& store,
                                                const common::Uuid& session_id);

// Rewrites a stock profile as built from its row (keeping created_at), then reloads.
// ProfileNotFound, StockItemRequired, or InvalidData "unknown stock profile '{}'".
common::Result<void, Error> reset_stock_profile(GameSessionStore& store,
                                                const common::Uuid& session_id,
                                                const common::Uuid& profile_id);

// Creates the root, writes every missing stock session, seeds the stock profiles of each stock
// session it wrote or found with its row's stock id, and loads the library, reading each file
// once. A stock session file that does not read or validate is kept aside ("<file>.bak") and
// written anew; a stock session that cannot be written or seeded is logged and skipped; a
// listing that cannot be written is logged. Fails only when the root cannot be made or listed.
common::Result<std::shared_ptr<GameSessionStore>, Error> open_store(
    const std::filesystem::path& root);

}  // namespace game_sessions
