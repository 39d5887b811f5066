#include "app/commands/row.hpp"
#include "engine/commands/settings/settings.hpp"

namespace app::commands {

namespace settings = engine::commands::settings;
using engine::settings::Settings;

namespace {
constexpr Row kRows[] = {
    {"get_settings", kSettings, &run<&settings::get_settings>},
    {"update_settings", kSettings,
     &run<&settings::update_settings, ArgWith<Settings, "patch", &Settings::deserialize>>},
    {"import_custom_sound", kSettings,
     &run<&settings::import_custom_sound, Arg<std::string, "filePath">>},
    {"trigger_reconnect", kSettings, &run<&settings::trigger_reconnect>},
    {"get_current_loco", kSettings, &run<&settings::get_current_loco>},
    {"run_connection_diagnostics", kSettings, &run<&settings::run_connection_diagnostics>},
};
}  // namespace

std::span<const Row> settings_rows() { return kRows; }

}  // namespace app::commands
