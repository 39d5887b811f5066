/*
 * Gives key codes, button behaviours and chords their codecs, and chords their conversions from
 * hint text and JSON. Both ways of reading a chord end in the same KeyChord: a map is read through
 * Structured, a text through parse_chord_text. Writing always produces the map. The codec library
 * finds each codec through a codec_describe overload chosen by pointer type.
 */
#include "game_sessions/key_chord.hpp"

#include <array>

namespace input_keyboard {

namespace {
// Built once, on first use. A name's position equals the numeric value of its KeyCode, which lets
// decode cast the found index straight back; this needs the codes to run from 0 to kKeyCodeCount -
// 1 without gaps.
const std::vector<std::string>& key_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    n.reserve(kKeyCodeCount);
    for (std::size_t i = 0; i < kKeyCodeCount; ++i) {
      n.emplace_back(key_code_name(static_cast<KeyCode>(i)));
    }
    return n;
  }();
  return names;
}
}  // namespace

codec::Status KeyCodeCodec::decode(const codec::Value& v, codec::Ctx& ctx, KeyCode& out) const {
  std::size_t i = 0;
  // On failure out keeps its old value.
  if (auto s = codec::decode_unit_variant(v, ctx, key_names(), i); !s) return s;
  out = static_cast<KeyCode>(i);
  return {};
}

void KeyCodeCodec::encode(codec::Sink& out, const KeyCode& code) const {
  out.text(key_code_name(code));
}

void KeyCodeCodec::shape(codec::ShapeVisitor& v) const { v.enumeration("KeyCode", key_names()); }

// The pointer only selects the overload and is never read, so a null pointer will do.
const KeyCodeCodec& codec_describe(const KeyCode*) {
  static const KeyCodeCodec c;
  return c;
}

const codec::Enum<KeyboardButtonBehavior>& codec_describe(const KeyboardButtonBehavior*) {
  static const codec::Enum<KeyboardButtonBehavior> e("KeyboardButtonBehavior",
                                                     {{"tap", KeyboardButtonBehavior::Tap},
                                                      {"hold", KeyboardButtonBehavior::Hold},
                                                      {"repeat", KeyboardButtonBehavior::Repeat}});
  return e;
}

}  // namespace input_keyboard

namespace game_sessions {

namespace {
// The record form of a stored chord.
struct Structured {
  // Kept apart from KeyChord, whose own codec would otherwise call itself when it reads the map.
  // Missing modifiers give an empty list, while code has to be present despite its initial value.
  std::vector<KeyCode> modifiers;
  KeyCode code = KeyCode::KeyA;
};
const codec::Record<Structured>& codec_describe(const Structured*) {
  static const auto r = codec::Record<Structured>("Structured")
                            .field("modifiers", &Structured::modifiers, codec::defaulted)
                            .field("code", &Structured::code)
                            .without_list_form();
  return r;
}
}  // namespace

KeyChord KeyChord::from_keyboard(const input_keyboard::KeyChord& chord) {
  KeyChord out;
  out.modifiers.assign(chord.modifiers.begin(), chord.modifiers.end());
  out.code = chord.code;
  return out;
}

common::Result<KeyChord, std::string> parse_chord_text(std::string_view text) {
  auto parsed = input_keyboard::parse_key_hint(text);
  if (!parsed) return common::unexpected(parsed.error().message() + ": " + std::string(text));
  return KeyChord::from_keyboard(*parsed);
}

codec::Status KeyChordCodec::decode(const codec::Value& v, codec::Ctx& ctx, KeyChord& out) const {
  if (auto s = ctx.check_holdable(v); !s) return s;
  codec::Ctx::HeldScope held(ctx, v);
  if (v.is_map()) {
    // A map that does not fit is not reported with its own error: the failure is dropped and
    // control falls to the general message at the end, as it does for numbers, lists and null.
    codec::Ctx::TrialScope trial(ctx);
    Structured s;
    if (codec::decode(v, ctx, s)) {
      out.modifiers = std::move(s.modifiers);
      out.code = s.code;
      return {};
    }
  } else if (v.is_text()) {
    // Text that fails keeps the hint parser's message, unlike a map. out is assigned only after
    // success.
    auto chord = parse_chord_text(v.text());
    if (!chord) return common::unexpected(ctx.message(&v, std::move(chord).error()));
    out = std::move(*chord);
    return {};
  }
  return common::unexpected(ctx.message(&v, std::string(kRawChordNoMatch)));
}

void KeyChordCodec::encode(codec::Sink& out, const KeyChord& chord) const {
  out.begin_map();
  // Leaving out an empty list loses nothing, because the reader fills in an empty one when the
  // member is missing.
  if (!chord.modifiers.empty()) {
    out.key("modifiers");
    codec::encode(out, chord.modifiers);
  }
  out.key("code");
  codec::encode(out, chord.code);
  out.end_map();
}

void KeyChordCodec::shape(codec::ShapeVisitor& v) const {
  // Describes by hand what encode writes; a member added to one must be added to the other. The
  // flag marks the member that may be missing.
  static constexpr codec::FieldShape kFields[] = {
      {"modifiers", true, &codec::shape_of<std::vector<KeyCode>>},
      {"code", false, &codec::shape_of<KeyCode>},
  };
  v.record("KeyChord", kFields, nullptr);
}

const KeyChordCodec& codec_describe(const KeyChord*) {
  static const KeyChordCodec c;
  return c;
}

nlohmann::json write_key_chord(const KeyChord& chord) { return codec::to_json_value(chord); }

common::Result<KeyChord, std::string> read_key_chord_json(const nlohmann::json& value) {
  auto chord = codec::from_json<KeyChord>(value);
  if (!chord) return common::unexpected(chord.error().to_string());
  return std::move(*chord);
}

}  // namespace game_sessions
