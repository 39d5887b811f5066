#include "app/commands/row.hpp"

namespace app::commands {

std::span<const Row> devices_rows() { return {}; }

}  // namespace app::commands
