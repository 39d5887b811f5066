// The settings update of a paired device: the sections it sends are merged into the settings in
// force (members it leaves out keep their values). It may change the display and audio
// preferences and the live weather switch, but not the custom dashboards, which sound files are
// read, nor remove a sound, nor the settings' schema version; a change to any other section is
// refused as desktop-only, and so is a text longer than a phone may write. The rest is the
// desktop's own update, with its checks and live effects.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/settings/parts.hpp"
#include "engine/engine.hpp"
#include "engine/settings/settings.hpp"
#include "runtime/runtime.hpp"

namespace companion::commands {

// The longest text (or name of an entry) a phone may write into its sections of the settings:
// theirs are modes, sound ids and names. A text it leaves as it was is kept whatever its length.
inline constexpr std::size_t kMaxPhoneSettingsTextBytes = 256;

// `current` with the patch's members laid over it: objects member by member, anything else
// replaced. A patch that is not an object is refused. The texts of the settings reader, or the
// refusal of a field the companion may not change.
common::Result<engine::settings::Settings, std::string> merge_settings_patch(
    const engine::settings::Settings& current, const nlohmann::json& patch);

// The settings as a phone reads them: without the file paths they hold (the key file's path and
// the custom sounds' files), which a patch from the phone leaves as they are.
nlohmann::json settings_for_phone(nlohmann::json settings);

runtime::Task<engine::commands::Answer> update_settings(
    engine::commands::settings::SettingsCommandParts engine, nlohmann::json patch);

}  // namespace companion::commands
