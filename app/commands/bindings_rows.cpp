#include "app/commands/row.hpp"
#include "engine/commands/bindings/active_profile.hpp"

namespace app::commands {

namespace bindings = engine::commands::bindings;

namespace {
constexpr Row kRows[] = {
    {"get_active_profile_id", kBindings, &run<&bindings::get_active_profile_id>},
    {"get_active_hardware_layout_id", kBindings, &run<&bindings::get_active_hardware_layout_id>},
};
}  // namespace

std::span<const Row> bindings_rows() { return kRows; }

}  // namespace app::commands
