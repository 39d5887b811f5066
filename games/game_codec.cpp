#include "games/game_codec.hpp"

#include <utility>

namespace games {

namespace {

template <std::size_t... I>
codec::Enum<Game> stored_names(std::index_sequence<I...>) {
  // Records name the type of a session's game "GameSessionKind".
  return codec::Enum<Game>("GameSessionKind", {{kGames[I].stored_name, kGames[I].game}...});
}

}  // namespace

const codec::Enum<Game>& codec_describe(const Game*) {
  static const codec::Enum<Game> e = stored_names(std::make_index_sequence<kGameCount>());
  return e;
}

}  // namespace games
