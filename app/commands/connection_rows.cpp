#include "app/commands/row.hpp"
#include "engine/commands/connection/connection.hpp"

namespace app::commands {

namespace connection = engine::commands::connection;

namespace {
constexpr Row kRows[] = {
    {"get_engine_status", kConnection, &run<&connection::get_engine_status>},
};
}  // namespace

std::span<const Row> connection_rows() { return kRows; }

}  // namespace app::commands
