// The audio section of settings.json: the cue rules of the audio events and the imported
// sounds. The engine only reads, defaults, upgrades and writes them; the interface plays the
// cues. Sound ids are stored as given, without any check.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decode.hpp"
#include "codec/record.hpp"
#include "codec/write.hpp"
#include "common/result.hpp"

namespace engine::settings {

struct AudioRuleConfig {
  bool enabled = false;
  std::string sound_id = "none";  // "none", "builtin.<name>" or a custom sound's id
  float volume = 1.0f;
  std::uint32_t cooldown_ms = 1500;

  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, AudioRuleConfig& out);
  void write(codec::Sink& out) const;
  friend bool operator==(const AudioRuleConfig&, const AudioRuleConfig&) = default;
};

// One imported sound file; all five fields are required when read.
struct CustomSoundConfig {
  std::string id;  // "custom." and a lower-case version-4 UUID
  std::string display_name;
  std::string stored_path;
  std::string original_filename;
  std::string media_type;  // "audio/mpeg", "audio/wav" or "audio/ogg"

  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, CustomSoundConfig& out);
  static common::Result<CustomSoundConfig, std::string> deserialize(const nlohmann::json& value);
  void write(codec::Sink& out) const;
  friend bool operator==(const CustomSoundConfig&, const CustomSoundConfig&) = default;
};

using AudioRules = std::map<std::string, AudioRuleConfig>;

// A fresh map with the twelve default rules.
AudioRules default_audio_rules();

struct AudioConfig {
  static constexpr std::string_view kKey = "audio";

  bool enabled = true;
  float master_volume = 0.7f;
  bool mute_when_disconnected = false;
  AudioRules rules = default_audio_rules();
  std::vector<CustomSoundConfig> custom_sounds;

  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, AudioConfig& out);
  static common::Result<AudioConfig, std::string> deserialize(const nlohmann::json& value);
  // Volumes as the shortest text that reads back as the same 32-bit float.
  void write(codec::Sink& out) const;
  void write_json(codec::Sink& out) const;
  // As a JSON value each volume is widened to 64 bits (0.7 travels as 0.699999988079071).
  void to_value(nlohmann::json& object) const;
  friend bool operator==(const AudioConfig&, const AudioConfig&) = default;
};

const codec::Record<AudioRuleConfig>& codec_describe(const AudioRuleConfig*);
const codec::Record<CustomSoundConfig>& codec_describe(const CustomSoundConfig*);
const codec::Record<AudioConfig>& codec_describe(const AudioConfig*);

// A JSON number read as a volume: the nearest 32-bit float, magnitudes beyond the float range
// held at the largest finite value so that every written section reads back.
codec::Status read_volume(const codec::Value& v, codec::Ctx& ctx, float& out);

}  // namespace engine::settings
