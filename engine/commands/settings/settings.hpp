// The settings commands: the settings document, its update with the live effects, custom
// sound import, reconnect, the current locomotive and the connection diagnostics.
#pragma once

#include <functional>
#include <string>

#include "common/result.hpp"
#include "engine/commands/answer.hpp"
// Read before this namespace exists: inside it, `settings::` names this module.
#include "engine/commands/game/tsw_config.hpp"
#include "engine/commands/settings/parts.hpp"
#include "engine/core/error.hpp"
#include "engine/core/events.hpp"
#include "engine/engine.hpp"
#include "engine/session_runtime/backends.hpp"
#include "engine/session_runtime/task_slots.hpp"
#include "engine/settings/settings.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::settings {

// The whole settings object, read under the settings lock.
runtime::Task<Answer> get_settings(const Stores& stores);

// Normalises a new document and checks all of it (InvalidSettings with the first problem):
// the schema version and injection mode are forced, every field of the checked fields' table
// (engine::settings::field_checks: the host, the ports, the request time-out, the key file
// override, the opacity) is put in its normal form and must pass its check, and custom sounds
// that `current` does not hold already must lie in the sounds folder. Sounds kept from
// `current` are not checked again: a sounds folder that moved since (another home, another
// data folder) must not block every other change, nor the removal of those sounds.
common::Result<void, core::Error> check_settings(engine::settings::Settings& document,
                                                 const engine::settings::Settings& current);

// Checks the document, moves a running companion server to a changed port, applies
// always-on-top, saves and installs the document, builds a new connection when it changed, then
// applies the axis pulse hold and the log filter and publishes settings_changed. Updates run one
// at a time; a refused one changes nothing: a step that fails undoes the steps before it, and
// the settings in force, settings.json and the live effects stay as they were.
runtime::Task<Answer> update_settings(SettingsCommandParts engine,
                                      engine::settings::Settings patch);

// The same update with the new document made from the settings in force, while no other update
// runs; a refusal from `edit` is the answer and changes nothing.
using SettingsEdit = std::function<common::Result<engine::settings::Settings, std::string>(
    const engine::settings::Settings& current)>;
runtime::Task<Answer> update_settings_with(SettingsCommandParts engine, SettingsEdit edit);

// Copies a picked sound file into the sounds folder under a new id; the CustomSoundConfig.
runtime::Task<Answer> import_custom_sound(SettingsCommandParts engine, std::string file_path);

// Starts the watchdog task of the running Train Sim World session again; one at a time and never
// during a session's start or stop, so exactly one watchdog task remains, and none once the
// session has stopped.
runtime::Task<Answer> trigger_reconnect(SettingsCommandParts engine);

// The locomotive the player drives, or null.
runtime::Task<Answer> get_current_loco(SettingsCommandParts engine);

// That answer's text for a train, in the form of loco_changed.
std::string current_loco_text(const core::events::LocoChanged& loco);

// The key file and reachability findings with their hints; never fails.
runtime::Task<Answer> run_connection_diagnostics(SettingsCommandParts engine);

}  // namespace engine::commands::settings
