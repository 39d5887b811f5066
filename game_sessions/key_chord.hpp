// Key chords, key codes and key behaviours as the game session formats store and exchange them.
//
// A chord is read from a record {code, modifiers} (tried first) or from key hint text, and is
// always written as the record: "modifiers" only when there are any, before "code" in YAML and
// JSON text (a JSON value keeps its members sorted, so there "code" comes first). Key codes are
// read and written by their exact names only.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "common/result.hpp"
#include "input_keyboard/key_codes.hpp"
#include "input_keyboard/key_hint.hpp"

namespace input_keyboard {

// By exact name: a string, or (in JSON and held values) a one-key map whose value is null.
struct KeyCodeCodec {
  codec::Status decode(const codec::Value& v, codec::Ctx& ctx, KeyCode& out) const;
  void encode(codec::Sink& out, const KeyCode& code) const;
  void shape(codec::ShapeVisitor& v) const;
};
const KeyCodeCodec& codec_describe(const KeyCode*);

// "tap", "hold", "repeat".
const codec::Enum<KeyboardButtonBehavior>& codec_describe(const KeyboardButtonBehavior*);

}  // namespace input_keyboard

namespace game_sessions {

using input_keyboard::KeyboardButtonBehavior;
using input_keyboard::KeyCode;

// The modifiers are kept exactly as read: order, repeats and non-modifier keys included.
struct KeyChord {
  std::vector<KeyCode> modifiers;
  KeyCode code = KeyCode::KeyA;

  static KeyChord from_keyboard(const input_keyboard::KeyChord& chord);
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

struct KeyChordCodec {
  codec::Status decode(const codec::Value& v, codec::Ctx& ctx, KeyChord& out) const;
  void encode(codec::Sink& out, const KeyChord& chord) const;
  // The written record: {modifiers?, code}.
  void shape(codec::ShapeVisitor& v) const;
};
const KeyChordCodec& codec_describe(const KeyChord*);

inline constexpr std::string_view kRawChordNoMatch =
    "data did not match any variant of untagged enum RawChord";

// Key hint text to a chord; the failure is the parser's message, ": " and the text.
common::Result<KeyChord, std::string> parse_chord_text(std::string_view text);

// The chord as a JSON value (members sorted: "code", then "modifiers" when there are any).
nlohmann::json write_key_chord(const KeyChord& chord);

// A chord read from a JSON value of a command argument.
common::Result<KeyChord, std::string> read_key_chord_json(const nlohmann::json& value);

}  // namespace game_sessions
