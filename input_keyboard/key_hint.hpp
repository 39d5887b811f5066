// Key chords and the key-hint text they are written in: "W", "Ctrl+A", "Shift+Numpad+",
// "X (hold)". One hint text holds one chord; callers split "A / D" themselves.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "common/result.hpp"
#include "input_keyboard/error.hpp"
#include "input_keyboard/key_codes.hpp"

namespace input_keyboard {

// The modifiers of a chord: each of the six at most once, in the order named. Held inline so
// that copying a chord on the key path allocates nothing.
class ModifierList {
 public:
  static constexpr std::size_t kCapacity = 6;

  ModifierList() = default;
  ModifierList(std::initializer_list<KeyCode> codes) {
    for (KeyCode c : codes) push_back(c);
  }

  const KeyCode* begin() const { return codes_.data(); }
  const KeyCode* end() const { return codes_.data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  KeyCode operator[](std::size_t i) const { return codes_[i]; }
  KeyCode back() const { return codes_[size_ - 1]; }
  bool contains(KeyCode code) const;
  // Ignored when full.
  void push_back(KeyCode code);
  void pop_back() { --size_; }

  friend bool operator==(const ModifierList& a, const ModifierList& b);

 private:
  std::array<KeyCode, kCapacity> codes_{};
  std::uint8_t size_ = 0;
};

// Modifiers pressed before the primary key and released after it.
struct KeyChord {
  ModifierList modifiers;
  KeyCode code = KeyCode::KeyA;

  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// How an output presses its chord; stored as "tap", "hold" and "repeat".
enum class KeyboardButtonBehavior : std::uint8_t { Tap = 0, Hold = 1, Repeat = 2 };

std::string_view behavior_name(KeyboardButtonBehavior behavior);

// Reads the text of one chord. Errors: EmptyKeyChord, UnknownKey.
common::Result<KeyChord, Error> parse_key_hint(std::string_view text);

}  // namespace input_keyboard
