/*
 * Answers questions about keys from one constant table. A KeyCode's value is the index of its row,
 * so the rows must keep the enum's order; lookup by code is then plain indexing, while lookup by
 * name scans from the top and turns the index found back into a code. The table has a fixed size:
 * a row too many stops the build, but a row too few leaves an empty last row. Scan codes are
 * worked out separately, from the virtual key.
 */
#include "input_keyboard/key_codes.hpp"

#include <array>

#include "common/unicode.hpp"

namespace input_keyboard {
namespace {

// One row of the key table. Rows may share a virtual key but not a name: Enter and NumpadEnter are
// both 0x0D, Semicolon and ODiaeresis both 0xBA, so a virtual key can't be turned back into one
// KeyCode.
struct KeyInfo {
  std::string_view name;
  std::uint16_t vk;
  // Display names need not be readable by parse_key_name: "Right Shift" is found neither as a name
  // nor as an alias.
  std::string_view display_en;
  // Empty: the same as "en".
  std::string_view display_de;
  // Up to three more spellings. Unfilled slots are empty views, which can't match because
  // parse_key_name refuses empty text first.
  std::array<std::string_view, 3> aliases;
};

// clang-format off
constexpr std::array<KeyInfo, kKeyCodeCount> kKeys = {{
    {"KeyA", 0x41, "A", {}, {"A"}}, {"KeyB", 0x42, "B", {}, {"B"}},
    {"KeyC", 0x43, "C", {}, {"C"}}, {"KeyD", 0x44, "D", {}, {"D"}},
    {"KeyE", 0x45, "E", {}, {"E"}}, {"KeyF", 0x46, "F", {}, {"F"}},
    {"KeyG", 0x47, "G", {}, {"G"}}, {"KeyH", 0x48, "H", {}, {"H"}},
    {"KeyI", 0x49, "I", {}, {"I"}}, {"KeyJ", 0x4A, "J", {}, {"J"}},
    {"KeyK", 0x4B, "K", {}, {"K"}}, {"KeyL", 0x4C, "L", {}, {"L"}},
    {"KeyM", 0x4D, "M", {}, {"M"}}, {"KeyN", 0x4E, "N", {}, {"N"}},
    {"KeyO", 0x4F, "O", {}, {"O"}}, {"KeyP", 0x50, "P", {}, {"P"}},
    {"KeyQ", 0x51, "Q", {}, {"Q"}}, {"KeyR", 0x52, "R", {}, {"R"}},
    {"KeyS", 0x53, "S", {}, {"S"}}, {"KeyT", 0x54, "T", {}, {"T"}},
    {"KeyU", 0x55, "U", {}, {"U"}}, {"KeyV", 0x56, "V", {}, {"V"}},
    {"KeyW", 0x57, "W", {}, {"W"}}, {"KeyX", 0x58, "X", {}, {"X"}},
    {"KeyY", 0x59, "Y", {}, {"Y"}}, {"KeyZ", 0x5A, "Z", {}, {"Z"}},
    {"Digit0", 0x30, "0", {}, {"0"}}, {"Digit1", 0x31, "1", {}, {"1"}},
    {"Digit2", 0x32, "2", {}, {"2"}}, {"Digit3", 0x33, "3", {}, {"3"}},
    {"Digit4", 0x34, "4", {}, {"4"}}, {"Digit5", 0x35, "5", {}, {"5"}},
    {"Digit6", 0x36, "6", {}, {"6"}}, {"Digit7", 0x37, "7", {}, {"7"}},
    {"Digit8", 0x38, "8", {}, {"8"}}, {"Digit9", 0x39, "9", {}, {"9"}},
    {"Numpad0", 0x60, "Numpad0", {}, {"Num0"}}, {"Numpad1", 0x61, "Numpad1", {}, {"Num1"}},
    {"Numpad2", 0x62, "Numpad2", {}, {"Num2"}}, {"Numpad3", 0x63, "Numpad3", {}, {"Num3"}},
    {"Numpad4", 0x64, "Numpad4", {}, {"Num4"}}, {"Numpad5", 0x65, "Numpad5", {}, {"Num5"}},
    {"Numpad6", 0x66, "Numpad6", {}, {"Num6"}}, {"Numpad7", 0x67, "Numpad7", {}, {"Num7"}},
    {"Numpad8", 0x68, "Numpad8", {}, {"Num8"}}, {"Numpad9", 0x69, "Numpad9", {}, {"Num9"}},
    {"NumpadAdd", 0x6B, "Numpad+", {}, {"NumAdd", "NumPlus", "NumpadPlus"}},
    {"NumpadSubtract", 0x6D, "Numpad-", {}, {"NumMinus", "NumSubtract", "NumpadMinus"}},
    {"NumpadMultiply", 0x6A, "Numpad*", {}, {"NumMultiply"}},
    {"NumpadDivide", 0x6F, "Numpad/", {}, {"NumDivide"}},
    {"NumpadDecimal", 0x6E, "Numpad.", {}, {"NumDecimal"}},
    {"NumpadEnter", 0x0D, "NumpadEnter", {}, {"NumEnter"}},
    {"Space", 0x20, "Space", {}, {}},
    {"Enter", 0x0D, "Enter", {}, {}},
    {"Escape", 0x1B, "Escape", {}, {"Esc"}},
    {"Tab", 0x09, "Tab", {}, {}},
    {"Backspace", 0x08, "Backspace", {}, {}},
    {"Insert", 0x2D, "Insert", {}, {}},
    {"Delete", 0x2E, "Delete", {}, {}},
    {"Home", 0x24, "Home", {}, {}},
    {"End", 0x23, "End", {}, {}},
    {"PageUp", 0x21, "PageUp", {}, {}},
    {"PageDown", 0x22, "PageDown", {}, {}},
    {"ArrowLeft", 0x25, "Left", {}, {"Left", "\u2190"}},
    {"ArrowRight", 0x27, "Right", {}, {"Right", "\u2192"}},
    {"ArrowUp", 0x26, "Up", {}, {"Up", "\u2191"}},
    {"ArrowDown", 0x28, "Down", {}, {"Down", "\u2193"}},
    {"F1", 0x70, "F1", {}, {}}, {"F2", 0x71, "F2", {}, {}}, {"F3", 0x72, "F3", {}, {}},
    {"F4", 0x73, "F4", {}, {}}, {"F5", 0x74, "F5", {}, {}}, {"F6", 0x75, "F6", {}, {}},
    {"F7", 0x76, "F7", {}, {}}, {"F8", 0x77, "F8", {}, {}}, {"F9", 0x78, "F9", {}, {}},
    {"F10", 0x79, "F10", {}, {}}, {"F11", 0x7A, "F11", {}, {}}, {"F12", 0x7B, "F12", {}, {}},
    {"ShiftLeft", 0xA0, "Shift", {}, {"Shift"}},
    {"ShiftRight", 0xA1, "Right Shift", {}, {"RightShift"}},
    {"ControlLeft", 0xA2, "Ctrl", {}, {"Control", "Ctrl", "LeftCtrl"}},
    {"ControlRight", 0xA3, "Right Ctrl", {}, {"RightCtrl"}},
    {"AltLeft", 0xA4, "Alt", {}, {"Alt", "LeftAlt"}},
    {"AltRight", 0xA5, "Right Alt", {}, {"AltGr", "RightAlt"}},
    {"Backquote", 0xC0, "`", "^", {"Tilde", "^", "`"}},
    {"Minus", 0xBD, "-", "\u00DF", {"-", "\u00DF"}},
    {"Equal", 0xBB, "=", "\u00B4", {"=", "Plus", "\u00B4"}},
    {"BracketLeft", 0xDB, "[", "\u00DC", {"LeftBracket", "["}},
    {"BracketRight", 0xDD, "]", "+", {"RightBracket", "]"}},
    {"Backslash", 0xDC, "\\", "#", {"\\", "#"}},
    {"Semicolon", 0xBA, ";", "\u00D6", {";"}},
    {"Quote", 0xDE, "'", "\u00C4", {"'", "Apostrophe"}},
    {"\u00D6", 0xBA, "\u00D6", {}, {}},
    {"\u00C4", 0xDE, "\u00C4", {}, {}},
    {"\u00DC", 0xDB, "\u00DC", {}, {}},
    {"+", 0xDD, "+", {}, {}},
    {"Comma", 0xBC, ",", {}, {","}},
    {"Period", 0xBE, ".", {}, {"."}},
    {"Slash", 0xBF, "/", {}, {"/"}},
}};
// clang-format on

const KeyInfo& info(KeyCode code) { return kKeys[static_cast<std::size_t>(code)]; }

}  // namespace

std::string_view key_code_name(KeyCode code) { return info(code).name; }

// The first match wins, so an alias repeated in a later row would never be reached. "Plus" finds
// Equal through its alias, while "+" finds PlusSign by name. On a German layout Semicolon is shown
// as "Ö", which reads back as ODiaeresis, a different code with the same virtual key.
std::optional<KeyCode> parse_key_name(std::string_view text) {
  const std::string_view t = common::trim_white_space(text);
  if (t.empty()) return std::nullopt;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const KeyInfo& k = kKeys[i];
    if (k.name == t) return static_cast<KeyCode>(i);
    for (std::string_view alias : k.aliases) {
      if (!alias.empty() && alias == t) return static_cast<KeyCode>(i);
    }
  }
  return std::nullopt;
}

std::uint16_t virtual_key_code(KeyCode code) { return info(code).vk; }

// The eight cases are answered without asking `system`, so its answer can't move them: 0xBA is
// 0x27 whatever the keyboard layout. Since the input is the virtual key, Semicolon and ODiaeresis
// get the same scan code.
std::uint8_t window_message_scan_code(std::uint16_t vk, platform::KeyInjector& system) {
  switch (vk) {
    case 0xBA:
      return 0x27;
    case 0xBB:
      return 0x0D;
    case 0xBD:
      return 0x0C;
    case 0xC0:
      return 0x29;
    case 0xDB:
      return 0x1A;
    case 0xDC:
      return 0x2B;
    case 0xDD:
      return 0x1B;
    case 0xDE:
      return 0x28;
    default:
      // An answer of more than one byte loses its upper part: 0xE04B would become 0x4B.
      return static_cast<std::uint8_t>(system.map_virtual_key_to_scan(vk) & 0xFF);
  }
}

// Compares just two ASCII letters: "De" matches, but "de-DE" and " de" do not.
bool is_german_layout(std::string_view keyboard_layout) {
  return keyboard_layout.size() == 2 && (keyboard_layout[0] == 'd' || keyboard_layout[0] == 'D') &&
         (keyboard_layout[1] == 'e' || keyboard_layout[1] == 'E');
}

// Falls back to the English text where a row has no German one: Minus is "-" or "ß" by layout,
// KeyA is "A" on both.
std::string key_display_name(KeyCode code, bool german_layout) {
  const KeyInfo& k = info(code);
  if (german_layout && !k.display_de.empty()) return std::string(k.display_de);
  return std::string(k.display_en);
}

}  // namespace input_keyboard
