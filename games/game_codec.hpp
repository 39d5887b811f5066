// The game as session files, game files, events and answers write it: its stored name.
#pragma once

#include "codec/record.hpp"
#include "games/games.hpp"

namespace games {

const codec::Enum<Game>& codec_describe(const Game*);

}  // namespace games
