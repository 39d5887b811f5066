#include "app/commands/row.hpp"

namespace app::commands {

std::span<const Row> output_rows() { return {}; }

}  // namespace app::commands
