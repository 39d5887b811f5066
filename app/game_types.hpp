// The page's list of games, made from the table of games (written at build time into the
// interface's sources by kestrelink_record_types, beside the records).
#pragma once

#include <string>

namespace app::game_types {

// The TypeScript module: the row type and `GAME_ROWS`, one row per game in table order.
std::string typescript();

}  // namespace app::game_types
