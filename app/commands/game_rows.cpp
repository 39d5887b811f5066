#include "app/commands/row.hpp"

namespace app::commands {

std::span<const Row> game_rows() { return {}; }

}  // namespace app::commands
