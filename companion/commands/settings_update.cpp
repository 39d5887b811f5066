#include "companion/commands/settings_update.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "engine/commands/settings/settings.hpp"

namespace companion::commands {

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

// The sections a phone's views edit are the display and audio preferences, and the live weather
// switch, which it may also flip by its own command. The rest, and the desktop window's own
// preferences, are the desktop's: a patch that changes them is refused by their name.
std::optional<std::string> desktop_only_change(const Settings& current, const Settings& next) {
  const auto same = [](const auto& a, const auto& b) { return a == b; };
  auto weather = next.live_weather;
  weather.enabled = current.live_weather.enabled;
  const std::pair<bool, std::string_view> sections[] = {
      {same(current.tsw6, next.tsw6), "tsw6"},
      {same(current.companion_display, next.companion_display), "companion_display"},
      {same(current.performance, next.performance), "performance"},
      {same(current.logging, next.logging), "logging"},
      {same(current.input, next.input), "input"},
      {same(current.live_weather, weather), "live_weather"},
      {same(current.run8, next.run8), "run8"},
      {same(current.ui.always_on_top, next.ui.always_on_top), "ui.always_on_top"},
      {same(current.ui.window_opacity_percent, next.ui.window_opacity_percent),
       "ui.window_opacity_percent"},
      // A phone's dashboard presses buttons; arranging them is the desktop's.
      {same(current.ui.custom_dashboards, next.ui.custom_dashboards), "ui.custom_dashboards"},
  };
  for (const auto& [kept, name] : sections) {
    if (!kept) return std::string(name) + " is desktop-only";
  }
  return std::nullopt;
}

// Every custom sound keeps the file it had; a sound that was not there names a file too.
bool sound_paths_kept(const Settings& current, const Settings& next) {
  return std::all_of(
      next.audio.custom_sounds.begin(), next.audio.custom_sounds.end(), [&](const auto& sound) {
        return std::any_of(current.audio.custom_sounds.begin(), current.audio.custom_sounds.end(),
                           [&](const auto& old) {
                             return old.id == sound.id && old.stored_path == sound.stored_path;
                           });
      });
}

// Every custom sound the desktop imported is still there: removing one is the desktop's.
bool sounds_kept(const Settings& current, const Settings& next) {
  return std::all_of(
      current.audio.custom_sounds.begin(), current.audio.custom_sounds.end(), [&](const auto& old) {
        return std::any_of(next.audio.custom_sounds.begin(), next.audio.custom_sounds.end(),
                           [&](const auto& sound) { return sound.id == old.id; });
      });
}

// The first text of `next` that is not what `current` holds at its place and is longer than a
// phone may write, member names included; named by its place.
std::optional<std::string> long_text(const json& current, const json& next, const std::string& at) {
  const auto too_long = [](std::string_view place) {
    return std::string(place) + " may hold at most " + std::to_string(kMaxPhoneSettingsTextBytes) +
           " bytes from a companion device";
  };
  if (next.is_string()) {
    if (next != current && next.get_ref<const std::string&>().size() > kMaxPhoneSettingsTextBytes)
      return too_long(at);
    return std::nullopt;
  }
  static const json kNothing;
  if (next.is_array()) {
    for (std::size_t i = 0; i < next.size(); ++i) {
      const json& was = current.is_array() && i < current.size() ? current[i] : kNothing;
      if (auto found = long_text(was, next[i], at + "." + std::to_string(i))) return found;
    }
    return std::nullopt;
  }
  if (!next.is_object()) return std::nullopt;
  for (auto it = next.begin(); it != next.end(); ++it) {
    const bool known = current.is_object() && current.contains(it.key());
    if (!known && it.key().size() > kMaxPhoneSettingsTextBytes) return too_long(at + " names");
    const json& was = known ? current[it.key()] : kNothing;
    if (auto found = long_text(was, *it, at + "." + it.key())) return found;
  }
  return std::nullopt;
}

// The sections a phone writes texts into (the others it may not change at all).
std::optional<std::string> long_phone_text(const Settings& current, const Settings& next) {
  const auto sections_of = [](const Settings& s) {
    json out = json::object();
    s.ui.to_value(out);
    s.audio.to_value(out);
    return out;
  };
  const json was = sections_of(current);
  const json now = sections_of(next);
  for (const char* section : {"ui", "audio"}) {
    if (auto found = long_text(was[section], now[section], section)) return found;
  }
  return std::nullopt;
}

void drop_key_path(json& settings) {
  if (auto tsw6 = settings.find("tsw6"); tsw6 != settings.end() && tsw6->is_object()) {
    tsw6->erase("api_key_path_override");
  }
}

// A phone reads no file paths (settings_for_phone), so the document it sends back leaves them
// empty: the key file's path given as null and a known sound's file left out or empty keep what
// they are. A path it names is its own change, and refused as one.
json without_paths(const Settings& current, json patch) {
  if (auto tsw6 = patch.find("tsw6"); tsw6 != patch.end() && tsw6->is_object()) {
    if (auto at = tsw6->find("api_key_path_override"); at != tsw6->end() && at->is_null()) {
      tsw6->erase(at);
    }
  }
  auto audio = patch.find("audio");
  if (audio == patch.end() || !audio->is_object()) return patch;
  auto sounds = audio->find("custom_sounds");
  if (sounds == audio->end() || !sounds->is_array()) return patch;
  for (auto& sound : *sounds) {
    if (!sound.is_object() || !sound.contains("id") || !sound["id"].is_string()) continue;
    if (sound.contains("stored_path") && sound["stored_path"] != "") continue;
    const std::string id = sound["id"];
    for (const auto& old : current.audio.custom_sounds) {
      if (old.id == id) sound["stored_path"] = old.stored_path;
    }
  }
  return patch;
}

}  // namespace

json settings_for_phone(json settings) {
  drop_key_path(settings);
  if (auto audio = settings.find("audio"); audio != settings.end() && audio->is_object()) {
    if (auto sounds = audio->find("custom_sounds"); sounds != audio->end() && sounds->is_array()) {
      for (auto& sound : *sounds) {
        if (sound.is_object()) sound.erase("stored_path");
      }
    }
  }
  return settings;
}

common::Result<Settings, std::string> merge_settings_patch(const Settings& current,
                                                           const json& patch) {
  // Any other form would be read as a whole document, and an empty list as every default.
  if (!patch.is_object()) {
    return common::unexpected("invalid type: " + std::string(patch.type_name()) +
                              ", expected a settings patch object");
  }
  json merged =
      json::parse(engine::settings::settings_to_json_text(current, codec::JsonLayout::Compact));
  lay_over(merged, without_paths(current, patch));
  common::Result<Settings, std::string> next = Settings::deserialize(merged);
  if (!next) return next;
  // The version says which migrations the file has been through; only the desktop's own
  // reading moves it.
  next->schema_version = Settings{}.schema_version;
  if (auto refused = desktop_only_change(current, *next)) return common::unexpected(*refused);
  if (auto refused = long_phone_text(current, *next)) return common::unexpected(*refused);
  if (!sound_paths_kept(current, *next))
    return common::unexpected(refusal("audio.custom_sounds stored_path"));
  if (!sounds_kept(current, *next))
    return common::unexpected(std::string("removing a custom sound is desktop-only"));
  return next;
}

runtime::Task<engine::commands::Answer> update_settings(
    engine::commands::settings::SettingsCommandParts e, json patch) {
  return engine::commands::settings::update_settings_with(
      e, [patch = std::move(patch)](const Settings& current) {
        return merge_settings_patch(current, patch);
      });
}

}  // namespace companion::commands
