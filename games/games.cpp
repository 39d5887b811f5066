#include "games/games.hpp"

#include <iterator>

namespace games {

static_assert(std::size(kGames) == kGameCount);

// The table is indexed by its games.
static_assert([] {
  for (std::size_t i = 0; i < kGameCount; ++i) {
    if (static_cast<std::size_t>(kGames[i].game) != i) return false;
  }
  return true;
}());

const GameRow* game_of_detection_code(std::uint8_t code) {
  for (const GameRow& r : kGames) {
    if (r.detection_code == code) return &r;
  }
  return nullptr;
}

}  // namespace games
