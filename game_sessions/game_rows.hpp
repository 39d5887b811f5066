// The table of games as the session library reads it: each game session kind is the game at the
// same place in the table.
#pragma once

#include "game_sessions/records.hpp"
#include "games/games.hpp"

namespace game_sessions {

static_assert(static_cast<int>(GameSessionKind::Tsw6) == static_cast<int>(games::Game::Tsw6) &&
              static_cast<int>(GameSessionKind::RunningTrain) ==
                  static_cast<int>(games::Game::RunningTrain) &&
              static_cast<int>(GameSessionKind::SimRail) ==
                  static_cast<int>(games::Game::SimRail) &&
              static_cast<int>(GameSessionKind::DerailValley) ==
                  static_cast<int>(games::Game::DerailValley) &&
              static_cast<int>(GameSessionKind::TrainSimulatorClassic) ==
                  static_cast<int>(games::Game::TrainSimulatorClassic) &&
              static_cast<int>(GameSessionKind::Run8) == static_cast<int>(games::Game::Run8) &&
              static_cast<int>(GameSessionKind::OpenRails) ==
                  static_cast<int>(games::Game::OpenRails) &&
              static_cast<int>(GameSessionKind::Custom) == static_cast<int>(games::Game::Custom));

constexpr const games::GameRow& game_row(GameSessionKind kind) {
  return games::row(static_cast<games::Game>(kind));
}
constexpr GameSessionKind kind_of(games::Game game) { return static_cast<GameSessionKind>(game); }

}  // namespace game_sessions
