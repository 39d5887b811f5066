#include "app/commands/row.hpp"
#include "companion/commands/settings_update.hpp"
#include "engine/commands/settings/settings.hpp"

namespace app::commands {

namespace settings = engine::commands::settings;
using engine::settings::Settings;

namespace {
constexpr Row kSettingsRows[] = {
    {"get_settings", kSettings, &run<&settings::get_settings>,
     companion(&companion::commands::settings_value)},
    {"update_settings", kSettings,
     &run<&settings::update_settings, ArgWith<Settings, "patch", &Settings::deserialize>>,
     companion(&cp::run<&companion::commands::update_settings,
                        cp::Req<nlohmann::json, "patch", "settings">>)},
    {"import_custom_sound", kSettings,
     &run<&settings::import_custom_sound, Arg<std::string, "filePath">>, kDesktopOnly},
    {"trigger_reconnect", kSettings, &run<&settings::trigger_reconnect>,
     companion(&cp::run<&settings::trigger_reconnect>)},
    {"get_current_loco", kSettings, &run<&settings::get_current_loco>,
     companion(&cp::run<&settings::get_current_loco>)},
    {"run_connection_diagnostics", kSettings, &run<&settings::run_connection_diagnostics>,
     companion(&cp::run<&companion::commands::phone_diagnostics>)},
};
}  // namespace

std::span<const Row> settings_rows() { return kSettingsRows; }

}  // namespace app::commands
