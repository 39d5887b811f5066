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

// Every supported game is found by a window title, takes catalog tabs, has a stock session with
// profiles that sort first, and keeps its own keys from Train Sim World only by a prefix of its
// own; each game's detection code is its own and inside the tracker's 16 bits of found games.
static_assert([] {
  for (const GameRow& r : supported_games()) {
    if (r.key.empty() || r.stored_name.empty() || r.name.empty() || r.window_title.empty() ||
        (r.catalog_tab.empty() && r.general_tabs.empty()) || r.stock_session.empty() ||
        r.ranked_stock_profiles.empty() || (r.kept_from_tsw && r.control_prefix.empty())) {
      return false;
    }
  }
  for (const GameRow& r : kGames) {
    if (r.detection_code >= 16) return false;
    for (const GameRow& other : kGames) {
      if (&other != &r && other.detection_code == r.detection_code) return false;
    }
  }
  return true;
}());

// A detection code is a game's or one of the codes of no game, never both.
static_assert([] {
  for (const GameRow& r : kGames) {
    const auto code = static_cast<Detected>(r.detection_code);
    if (code == Detected::Unknown || code == Detected::None || code == Detected::Multiple) {
      return false;
    }
  }
  return true;
}());

const GameRow* game_of_detection_code(std::uint8_t code) {
  for (const GameRow& r : kGames) {
    if (r.detection_code == code) return &r;
  }
  return nullptr;
}

Detected detected_of_code(std::uint8_t code) {
  switch (static_cast<Detected>(code)) {
    case Detected::None:
    case Detected::Multiple:
      return static_cast<Detected>(code);
    case Detected::Unknown:
      break;
  }
  return game_of_detection_code(code) ? static_cast<Detected>(code) : Detected::Unknown;
}

std::string_view detected_name(Detected d) {
  if (const GameRow* r = game_of(d)) return r->key;
  switch (d) {
    case Detected::None:
      return "none";
    case Detected::Multiple:
      return "multiple";
    case Detected::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace games
