// settings.json: the settings document, its reader, load (which never fails), save (which
// replaces the file in one step through settings.json.tmp) and the upgrade of older schema
// versions. The settings in force live in the engine handle behind a reader-writer lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decode.hpp"
#include "codec/record.hpp"
#include "codec/write.hpp"
#include "common/result.hpp"
#include "engine/core/error.hpp"
#include "engine/settings/audio.hpp"
#include "engine/settings/sections.hpp"
#include "engine/settings/ui_config.hpp"

namespace engine::settings {

inline constexpr std::uint32_t kCurrentSchemaVersion = 18;
inline constexpr const char* kSettingsFileName = "settings.json";
// A larger settings.json is refused as unreadable (and kept): the real document is a few KiB.
inline constexpr std::size_t kSettingsMaxBytes = 4u << 20;

struct Settings {
  std::uint32_t schema_version = kCurrentSchemaVersion;
  Tsw6Config tsw6;
  CompanionDisplayConfig companion_display;
  PerformanceConfig performance;
  LoggingConfig logging;
  UiConfig ui;
  InputConfig input;
  LiveWeatherConfig live_weather;
  AudioConfig audio;
  Run8Config run8;

  // The default document.
  static Settings defaults() { return Settings{}; }

  // A whole document from a JSON value: an object by key or an array of the ten fields; a
  // failure anywhere fails the whole read.
  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, Settings& out);
  static common::Result<Settings, std::string> deserialize(const nlohmann::json& value);
  void write(codec::Sink& out) const;

  // Brings an older document up to version 18 step by step; 18 and higher stay as they are.
  void migrate();

  friend bool operator==(const Settings&, const Settings&) = default;
};

const codec::Record<Settings>& codec_describe(const Settings*);

// Where `ui.telemetry_units` exists, copies it to `speed_units` and `distance_units` that are
// not given. Applied to the parsed document before it is read.
void carry_over_units(nlohmann::json& document);

// The settings from settings.json in the configuration folder, upgraded, with injection_mode
// forced to "post_message". Never fails: problems are logged and the defaults stand in. A
// missing file is created with the defaults; a file that cannot be read, or is not a JSON object
// or array, is copied to settings.json.bak before anything can be saved over it. Within a
// document, a member that cannot be read stands at its default, with a warning that names it,
// and every other member keeps its value; the file keeps its text until the next save.
Settings load_settings();

struct ParsedSettings {
  Settings settings;
  // The members that could not be read, in the order read, each at its default in `settings`.
  std::vector<codec::UnreadMember> unread;
};

// A settings.json text read and upgraded as load_settings reads it; the reason when the text is
// not JSON or its top is neither an object nor an array of the fields.
common::Result<ParsedSettings, std::string> parse_settings_text(std::string_view text);

// Writes settings.json in the configuration folder (DirUnavailable without one).
common::Result<void, core::Error> save_settings(const Settings& settings);
// Writes the file form to `path` through `<name>.json.tmp` and a rename (Io or Serialize). A
// document larger than the reader's kSettingsMaxBytes fails with Serialize and leaves the file
// as it was.
common::Result<void, core::Error> write_settings_json(const std::filesystem::path& path,
                                                      const Settings& settings);

// The document as JSON text: Compact for get_settings and settings_changed, Indented for the
// file (two spaces, ": ", no final newline).
std::string settings_to_json_text(const Settings& settings, codec::JsonLayout layout);

}  // namespace engine::settings
