#include "app/commands/row.hpp"
#include "engine/commands/settings/settings.hpp"

namespace app::commands {

namespace settings = engine::commands::settings;

namespace {
constexpr Row kRows[] = {
    {"get_settings", kSettings, &run<&settings::get_settings>},
};
}  // namespace

std::span<const Row> settings_rows() { return kRows; }

}  // namespace app::commands
