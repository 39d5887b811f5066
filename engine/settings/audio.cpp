#include "engine/settings/audio.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <limits>

#include "engine/settings/section_reader.hpp"
#include "engine/settings/sections.hpp"

namespace engine::settings {

codec::Status read_volume(const codec::Value& v, codec::Ctx& ctx, float& out) {
  double d = 0;
  if (auto s = codec::decode_number(v, ctx, "f32", d); !s) return s;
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
  for (const auto& r : kRows) rules.emplace(r.event, AudioRuleConfig{r.enabled, r.sound, 1.0f, r.cooldown_ms});
  return rules;
}

// ---- rule -----------------------------------------------------------------------------------

codec::Status AudioRuleConfig::read(const codec::Value& v, codec::Ctx& ctx, AudioRuleConfig& out) {
  using T = AudioRuleConfig;
  static const std::array<FieldSpec<T>, 4> fields = {{
      {"enabled", read_member<T, &T::enabled>},
      {"sound_id", read_member<T, &T::sound_id>},
      {"volume", [](const codec::Value& val, codec::Ctx& c, T& o) { return read_volume(val, c, o.volume); }},
      {"cooldown_ms", read_member<T, &T::cooldown_ms>},
  }};
  return read_section(v, ctx, "struct AudioRuleConfig", fields, out);
}

void AudioRuleConfig::write(codec::Sink& out) const {
  out.begin_map();
  out.key("enabled");
  out.boolean(enabled);
  out.key("sound_id");
  out.text(sound_id);
  out.key("volume");
  out.f32(volume);
  out.key("cooldown_ms");
  out.uinteger(cooldown_ms);
  out.end_map();
}

// ---- custom sound ---------------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 5> kSoundFields = {"id", "display_name", "stored_path",
                                                          "original_filename", "media_type"};

std::string& sound_field(CustomSoundConfig& s, std::size_t i) {
  switch (i) {
    case 0: return s.id;
    case 1: return s.display_name;
    case 2: return s.stored_path;
    case 3: return s.original_filename;
    default: return s.media_type;
  }
}

}  // namespace

codec::Status CustomSoundConfig::read(const codec::Value& v, codec::Ctx& ctx,
                                      CustomSoundConfig& out) {
  if (v.is_map()) {
    std::bitset<5> seen;
    codec::Ctx::FrameScope frame(ctx, v);
    for (std::size_t i = 0; i < v.size(); ++i) {
      const codec::Value& key = v.key(i);
      if (!key.is_text()) continue;
      for (std::size_t f = 0; f < kSoundFields.size(); ++f) {
        if (kSoundFields[f] != key.text()) continue;
        if (seen[f]) return common::unexpected(ctx.duplicate_field(&v, &key, kSoundFields[f]));
        seen[f] = true;
        codec::Ctx::KeyScope scope(ctx, key);
        if (auto s = codec::decode_text(v.value(i), ctx, sound_field(out, f)); !s) return s;
        break;
      }
    }
    for (std::size_t f = 0; f < kSoundFields.size(); ++f) {
      if (!seen[f]) return common::unexpected(ctx.missing_field(&v, kSoundFields[f]));
    }
    return {};
  }
  if (v.is_list()) {
    codec::Ctx::FrameScope frame(ctx, v);
    for (std::size_t f = 0; f < kSoundFields.size(); ++f) {
      if (f >= v.size()) {
        return common::unexpected(
            ctx.invalid_length(&v, f, "struct CustomSoundConfig with 5 elements"));
      }
      codec::Ctx::IndexScope scope(ctx, f);
      if (auto s = codec::decode_text(v.item(f), ctx, sound_field(out, f)); !s) return s;
    }
    if (v.size() > kSoundFields.size()) {
      return common::unexpected(
          ctx.too_long(&v, codec::SeqView{v.children().data(), v.size()}, kSoundFields.size()));
    }
    return {};
  }
  return common::unexpected(ctx.invalid_type(v, "struct CustomSoundConfig"));
}

common::Result<CustomSoundConfig, std::string> CustomSoundConfig::deserialize(
    const nlohmann::json& value) {
  return deserialize_section<CustomSoundConfig>(value);
}

void CustomSoundConfig::write(codec::Sink& out) const {
  out.begin_map();
  out.key("id");
  out.text(id);
  out.key("display_name");
  out.text(display_name);
  out.key("stored_path");
  out.text(stored_path);
  out.key("original_filename");
  out.text(original_filename);
  out.key("media_type");
  out.text(media_type);
  out.end_map();
}

// ---- section --------------------------------------------------------------------------------

namespace {

codec::Status read_rules(const codec::Value& v, codec::Ctx& ctx, AudioConfig& out) {
  // A given map replaces the default table entirely, even when it is empty.
  out.rules.clear();
  if (!v.is_map()) return common::unexpected(ctx.invalid_type(v, "a map"));
  codec::Ctx::FrameScope frame(ctx, v);
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::string event;
    if (auto s = codec::decode_text(v.key(i), ctx, event); !s) return s;
    codec::Ctx::KeyScope scope(ctx, v.key(i));
    AudioRuleConfig rule;
    if (auto s = AudioRuleConfig::read(v.value(i), ctx, rule); !s) return s;
    out.rules.insert_or_assign(std::move(event), std::move(rule));
  }
  return {};
}

codec::Status read_custom_sounds(const codec::Value& v, codec::Ctx& ctx, AudioConfig& out) {
  out.custom_sounds.clear();
  if (!v.is_list()) return common::unexpected(ctx.invalid_type(v, "a sequence"));
  codec::Ctx::FrameScope frame(ctx, v);
  for (std::size_t i = 0; i < v.size(); ++i) {
    codec::Ctx::IndexScope scope(ctx, i);
    CustomSoundConfig sound;
    if (auto s = CustomSoundConfig::read(v.item(i), ctx, sound); !s) return s;
    out.custom_sounds.push_back(std::move(sound));
  }
  return {};
}

}  // namespace

codec::Status AudioConfig::read(const codec::Value& v, codec::Ctx& ctx, AudioConfig& out) {
  using T = AudioConfig;
  static const std::array<FieldSpec<T>, 5> fields = {{
      {"enabled", read_member<T, &T::enabled>},
      {"master_volume",
       [](const codec::Value& val, codec::Ctx& c, T& o) { return read_volume(val, c, o.master_volume); }},
      {"mute_when_disconnected", read_member<T, &T::mute_when_disconnected>},
      {"rules", read_rules},
      {"custom_sounds", read_custom_sounds},
  }};
  return read_section(v, ctx, "struct AudioConfig", fields, out);
}

common::Result<AudioConfig, std::string> AudioConfig::deserialize(const nlohmann::json& value) {
  return deserialize_section<AudioConfig>(value);
}

void AudioConfig::write(codec::Sink& out) const {
  out.begin_map();
  out.key("enabled");
  out.boolean(enabled);
  out.key("master_volume");
  out.f32(master_volume);
  out.key("mute_when_disconnected");
  out.boolean(mute_when_disconnected);
  out.key("rules");
  out.begin_map();
  for (const auto& [event, rule] : rules) {
    out.key(event);
    rule.write(out);
  }
  out.end_map();
  out.key("custom_sounds");
  out.begin_list();
  for (const auto& s : custom_sounds) s.write(out);
  out.end_list();
  out.end_map();
}

void AudioConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void AudioConfig::to_value(nlohmann::json& object) const { insert_value(object, kKey, *this); }

}  // namespace engine::settings
