/*
 * Builds the settings group of the command table. A row ties a command name to an operation, the
 * record its arguments are read into and, where a phone may call it, the phone's form. Updating
 * has a local wrapper that turns the JSON into whole settings before the engine is called.
 */
#include "app/commands/common_args.hpp"
#include "app/commands/row.hpp"
#include "companion/commands/settings_update.hpp"
#include "engine/commands/settings/settings.hpp"

namespace app::commands {

namespace settings = engine::commands::settings;
using engine::settings::Settings;

namespace {

// The phone edits settings as a JSON patch of its own; the desktop's patch is whole settings.
struct SettingsPatchArgs {
  nlohmann::json patch;
};
// The desktop looks under patch only; read_desktop_field does not consult the alias.
constexpr auto command_args(const SettingsPatchArgs*) {
  return std::tuple{arg("patch", &SettingsPatchArgs::patch).alias_after("settings")};
}

// Parses before calling the engine, so a patch that does not deserialize is answered with an
// invalid-argument text and changes nothing.
runtime::Task<Outcome> update_settings(settings::SettingsCommandParts e, nlohmann::json patch) {
  auto read = Settings::deserialize(patch);
  if (!read)
    co_return common::unexpected(args::invalid_args("patch", "update_settings", read.error()));
  co_return co_await settings::update_settings(e, std::move(*read));
}

// A row without a third template argument is desktop only, as import_custom_sound is.
constexpr Row kSettingsRows[] = {
    row<&settings::get_settings, NoArgs, PhoneHandler<&companion::commands::settings_value>>(
        "get_settings", kSettings),
    row<&update_settings, SettingsPatchArgs, PhoneBy<&companion::commands::update_settings>>(
        "update_settings", kSettings),
    row<&settings::import_custom_sound, FilePathArgs>("import_custom_sound", kSettings),
    row<&settings::trigger_reconnect, NoArgs, Phone<>>("trigger_reconnect", kSettings),
    row<&settings::get_current_loco, NoArgs, Phone<>>("get_current_loco", kSettings),
    row<&settings::run_connection_diagnostics, NoArgs,
        PhoneBy<&companion::commands::phone_diagnostics>>("run_connection_diagnostics", kSettings),
};

}  // namespace

std::span<const Row> settings_rows() { return kSettingsRows; }

}  // namespace app::commands
