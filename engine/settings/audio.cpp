/*
 * Turns the audio settings into codec documents and back. Each settings type has one codec::Record
 * that lists its fields, fetched through a codec_describe overload, and the type's read and write
 * both run through that record, so the two directions share one field list. The rule volume and
 * the master volume go through the pair read_volume and write_volume instead of the plain field
 * handling. The default rules come from a constant table, which also supplies the rules of a
 * default-constructed AudioConfig.
 */
#include "engine/settings/audio.hpp"

#include <algorithm>
#include <limits>

#include "codec/record.hpp"
#include "engine/settings/sections.hpp"

namespace engine::settings {

codec::Status read_volume(const codec::Value& v, codec::Ctx& ctx, float& out) {
  double d = 0;
  // On failure the status goes back with out untouched, so the caller's earlier value stays.
  if (auto s = codec::decode_number(v, ctx, "f32", d); !s) return s;
  // Clamped while still a double, because converting a double outside the float range is undefined
  // behaviour: 1e39 becomes about 3.4028e38 and -1e39 its negative. The bound is the float range,
  // not 0 to 1, so 5.0 stays 5.0.
  constexpr double kMax = std::numeric_limits<float>::max();
  out = static_cast<float>(std::clamp(d, -kMax, kMax));
  return {};
}

AudioRules default_audio_rules() {
  struct Row {
    const char* event;
    const char* sound;
    bool enabled;
    std::uint32_t cooldown_ms;
  };
  static constexpr Row kRows[] = {
      {"button_press", "builtin.etcs_click", true, 60},
      {"throttle_notch_changed", "builtin.notch_tick", true, 40},
      {"etcs_s1_overspeed", "builtin.etcs_s1_toofast", true, 3000},
      {"etcs_s2_intervention", "builtin.etcs_s2_warning", true, 2500},
      {"wheel_slip_warning", "builtin.etcs_s2_warning", true, 2500},
      {"overspeed_clear", "none", false, 1500},
      {"signal_changed_clear", "builtin.etcs_info", true, 1500},
      {"signal_changed_caution", "builtin.etcs_info", true, 1500},
      {"signal_changed_stop", "builtin.etcs_info", true, 3000},
      {"signal_passed_clear", "builtin.etcs_info", true, 1500},
      {"connection_restored", "builtin.etcs_info", true, 2000},
      {"connection_lost", "builtin.etcs_info", true, 4000},
  };
  AudioRules rules;
  // AudioRuleConfig is filled by position, so this depends on its member order: enabled, sound_id,
  // volume, cooldown_ms. Were two rows to share an event, emplace would keep the first and
  // silently drop the second.
  for (const auto& r : kRows)
    rules.emplace(r.event, AudioRuleConfig{r.enabled, r.sound, 1.0f, r.cooldown_ms});
  return rules;
}

// ---- rule -----------------------------------------------------------------------------------

namespace {

void write_volume(codec::Sink& out, const float& volume) { out.f32(volume); }

}  // namespace

// The pointer only selects the overload by its type and is never read, so a null one works too.
const codec::Record<AudioRuleConfig>& codec_describe(const AudioRuleConfig*) {
  using T = AudioRuleConfig;
  // Built on the first call and kept for the process, so the returned reference stays valid and
  // later calls cost no rebuild.
  static const auto r =
      codec::Record<T>("AudioRuleConfig")
          .field("enabled", &T::enabled, codec::defaulted)
          .field("sound_id", &T::sound_id, codec::defaulted)
          .field_with("volume", &T::volume, codec::defaulted, read_volume, write_volume)
          .field("cooldown_ms", &T::cooldown_ms, codec::defaulted);
  return r;
}

codec::Status AudioRuleConfig::read(const codec::Value& v, codec::Ctx& ctx, AudioRuleConfig& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

void AudioRuleConfig::write(codec::Sink& out) const { codec_describe(this).encode(out, *this); }

// ---- custom sound ---------------------------------------------------------------------------

const codec::Record<CustomSoundConfig>& codec_describe(const CustomSoundConfig*) {
  using T = CustomSoundConfig;
  // None of these fields carries codec::defaulted, unlike those of the rule and the section, so a
  // field added in the same way would make stored sounds that lack it fail to read.
  static const auto r = codec::Record<T>("CustomSoundConfig")
                            .field("id", &T::id)
                            .field("display_name", &T::display_name)
                            .field("stored_path", &T::stored_path)
                            .field("original_filename", &T::original_filename)
                            .field("media_type", &T::media_type);
  return r;
}

codec::Status CustomSoundConfig::read(const codec::Value& v, codec::Ctx& ctx,
                                      CustomSoundConfig& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

common::Result<CustomSoundConfig, std::string> CustomSoundConfig::deserialize(
    const nlohmann::json& value) {
  // Gives the failure as text, where read gives a codec::Status.
  return deserialize_section<CustomSoundConfig>(value);
}

void CustomSoundConfig::write(codec::Sink& out) const { codec_describe(this).encode(out, *this); }

// ---- section --------------------------------------------------------------------------------

const codec::Record<AudioConfig>& codec_describe(const AudioConfig*) {
  using T = AudioConfig;
  // A given rules map replaces the default table entirely, even when it is empty.
  static const auto r =
      codec::Record<T>("AudioConfig")
          .field("enabled", &T::enabled, codec::defaulted)
          .field_with("master_volume", &T::master_volume, codec::defaulted, read_volume,
                      write_volume)
          .field("mute_when_disconnected", &T::mute_when_disconnected, codec::defaulted)
          .field("rules", &T::rules, codec::defaulted)
          .field("custom_sounds", &T::custom_sounds, codec::defaulted);
  return r;
}

codec::Status AudioConfig::read(const codec::Value& v, codec::Ctx& ctx, AudioConfig& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

common::Result<AudioConfig, std::string> AudioConfig::deserialize(const nlohmann::json& value) {
  return deserialize_section<AudioConfig>(value);
}

void AudioConfig::write(codec::Sink& out) const { codec_describe(this).encode(out, *this); }

// Passes the section together with its key "audio"; write puts out the bare record without it.
void AudioConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void AudioConfig::to_value(nlohmann::json& object) const { insert_value(object, kKey, *this); }

}  // namespace engine::settings
