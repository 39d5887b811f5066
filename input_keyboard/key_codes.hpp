// The 100 keys that keyboard output can press: their names (the only stored form), the
// aliases accepted when a name is read, their Windows virtual keys and the scan codes sent in
// window messages, and their display names for the "en" and "de" layouts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyboard.hpp"

namespace input_keyboard {

// Values 0 to 99 in this order; only the names leave the process.
enum class KeyCode : std::uint8_t {
  // clang-format off
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM, KeyN, KeyO,
  KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal, NumpadEnter,
  Space, Enter, Escape, Tab, Backspace, Insert, Delete, Home, End, PageUp, PageDown,
  ArrowLeft, ArrowRight, ArrowUp, ArrowDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  ShiftLeft, ShiftRight, ControlLeft, ControlRight, AltLeft, AltRight,
  Backquote, Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote,
  ODiaeresis,  // "Ö"
  ADiaeresis,  // "Ä"
  UDiaeresis,  // "Ü"
  PlusSign,    // "+"
  Comma, Period, Slash,
  // clang-format on
};

inline constexpr std::size_t kKeyCodeCount = 100;

// ShiftLeft to AltRight.
constexpr bool is_modifier(KeyCode code) {
  return code >= KeyCode::ShiftLeft && code <= KeyCode::AltRight;
}

// The stored name, such as "KeyA", "Numpad7" or "Ö".
std::string_view key_code_name(KeyCode code);

// Reads one key name or alias after trimming Unicode white space; exact and case-sensitive.
std::optional<KeyCode> parse_key_name(std::string_view text);

std::uint16_t virtual_key_code(KeyCode code);

// The scan code of a key message: fixed US positions for eight punctuation keys, otherwise
// what the platform answers for the virtual key (low 8 bits).
std::uint8_t window_message_scan_code(std::uint16_t vk, platform::KeyInjector& system);

// True when the keyboard_layout setting is "de" in any letter case.
bool is_german_layout(std::string_view keyboard_layout);

std::string key_display_name(KeyCode code, bool german_layout);

}  // namespace input_keyboard
