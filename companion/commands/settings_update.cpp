#include "companion/commands/settings_update.hpp"

#include <algorithm>

#include "engine/commands/settings/settings.hpp"

namespace companion_invoke {

using engine::settings::Settings;
using nlohmann::json;

namespace {

void lay_over(json& base, const json& patch) {
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    auto at = base.find(it.key());
    if (at != base.end() && at->is_object() && it->is_object()) {
      lay_over(*at, *it);
    } else {
      base[it.key()] = *it;
    }
  }
}

std::string refusal(std::string_view field) {
  return std::string(field) + " cannot be changed from a companion device";
}

// Every custom sound keeps the file it had; a sound that was not there names a file too.
bool sound_paths_kept(const Settings& current, const Settings& next) {
  return std::all_of(next.audio.custom_sounds.begin(), next.audio.custom_sounds.end(),
                     [&](const auto& sound) {
                       return std::any_of(current.audio.custom_sounds.begin(),
                                          current.audio.custom_sounds.end(), [&](const auto& old) {
                                            return old.id == sound.id &&
                                                   old.stored_path == sound.stored_path;
                                          });
                     });
}

}  // namespace

common::Result<Settings, std::string> merge_settings_patch(const Settings& current,
                                                           const json& patch) {
  // Any other form would be read as a whole document, and an empty list as every default.
  if (!patch.is_object()) {
    return common::unexpected("invalid type: " + std::string(patch.type_name()) +
                              ", expected a settings patch object");
  }
  json merged =
      json::parse(engine::settings::settings_to_json_text(current, codec::JsonLayout::Compact));
  lay_over(merged, patch);
  common::Result<Settings, std::string> next = Settings::deserialize(merged);
  if (!next) return next;
  if (next->tsw6.host != current.tsw6.host) return common::unexpected(refusal("tsw6.host"));
  if (next->tsw6.api_key_path_override != current.tsw6.api_key_path_override)
    return common::unexpected(refusal("tsw6.api_key_path_override"));
  if (!sound_paths_kept(current, *next))
    return common::unexpected(refusal("audio.custom_sounds stored_path"));
  return next;
}

runtime::Task<engine::commands::Answer> update_settings(const engine::Engine& e, json patch) {
  return engine::commands::settings::update_settings_with(
      e, [patch = std::move(patch)](const Settings& current) {
        return merge_settings_patch(current, patch);
      });
}

}  // namespace companion_invoke
