/*
 * Checks how a written key hint becomes a chord of modifiers plus one key, and which message comes
 * back when it does not. Both tests are tables run through parse_key_hint, one for accepted texts
 * and one for refused ones. A hint here is a single chord; callers split pairs such as "A / D"
 * first.
 */
#include "input_keyboard/key_hint.hpp"

#include <gtest/gtest.h>

namespace {

using input_keyboard::KeyChord;
using input_keyboard::KeyCode;
using input_keyboard::parse_key_hint;
using K = KeyCode;

// The last part is the key and earlier modifiers are kept in written order, once each. An earlier
// part that is no modifier is dropped, so "A+B" is just B. Empty parts are ignored, which makes
// "Ctrl++" the Ctrl key alone, while a lone "+" is the plus key. The plus in "Numpad+" belongs to
// the key and does not split it.
TEST(ParseKeyHint, ChordsThatParse) {
  const struct {
    const char* text;
    KeyChord chord;
  } cases[] = {
      {"Ctrl+A", {{K::ControlLeft}, K::KeyA}},
      {"Ctrl + A", {{K::ControlLeft}, K::KeyA}},
      {"Ctrl+Shift+H", {{K::ControlLeft, K::ShiftLeft}, K::KeyH}},
      {"X (hold)", {{}, K::KeyX}},
      {"X(hold)", {{}, K::KeyX}},
      {"X (hold) (hold)", {{}, K::KeyX}},
      {"Shift (hold)", {{}, K::ShiftLeft}},
      {"+", {{}, K::PlusSign}},
      {" + ", {{}, K::PlusSign}},
      {"Ctrl++", {{}, K::ControlLeft}},
      {"Ctrl+Plus", {{K::ControlLeft}, K::Equal}},
      {"Shift+Numpad+", {{K::ShiftLeft}, K::NumpadAdd}},
      {"Shift+Numpad-", {{K::ShiftLeft}, K::NumpadSubtract}},
      {"Num+", {{}, K::NumpadAdd}},
      {"Num-", {{}, K::NumpadSubtract}},
      {"Num\xC3\x97", {{}, K::NumpadMultiply}},  // Num×
      {"\xC3\x97", {{}, K::NumpadMultiply}},     // ×
      {"Num\xC3\xB7", {{}, K::NumpadDivide}},    // Num÷
      {"\xC3\xB7", {{}, K::NumpadDivide}},       // ÷
      {"Ctrl+\xE2\x86\x90", {{K::ControlLeft}, K::ArrowLeft}},
      {"Num9", {{}, K::Numpad9}},
      {"'", {{}, K::Quote}},
      {"\\", {{}, K::Backslash}},
      {"A+B", {{}, K::KeyB}},
      {"Ctrl+A+Shift", {{K::ControlLeft}, K::ShiftLeft}},
      {"Shift+Ctrl", {{K::ShiftLeft}, K::ControlLeft}},
      {"Ctrl+Ctrl+A", {{K::ControlLeft}, K::KeyA}},
      {"Ctrl+Shift+Alt+RightCtrl", {{K::ControlLeft, K::ShiftLeft, K::AltLeft}, K::ControlRight}},
  };
  for (const auto& c : cases) {
    const auto chord = parse_key_hint(c.text);
    ASSERT_TRUE(chord) << c.text << ": " << chord.error().message();
    EXPECT_EQ(*chord, c.chord) << c.text;
  }
}

// The message quotes the first part that is unknown, already trimmed: "ctrl+a" names 'ctrl' and
// never gets to 'a'. Removing "(hold)" can leave nothing, which is an empty chord, and the marker
// is matched with its case, so "(HOLD)" stays in the quoted text.
TEST(ParseKeyHint, ChordsThatFailWithTheirText) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "empty key chord"},
      {"   ", "empty key chord"},
      {"(hold)", "empty key chord"},
      {"++", "empty key chord"},
      {"X (HOLD)", "unknown keyboard key 'X (HOLD)'"},
      {"Numpad*", "unknown keyboard key 'Numpad*'"},
      {"ctrl+a", "unknown keyboard key 'ctrl'"},
      {"A / D", "unknown keyboard key 'A / D'"},
      {"Ctrl + Shift + Nope ", "unknown keyboard key 'Nope'"},
  };
  for (const auto& c : cases) {
    const auto chord = parse_key_hint(c.text);
    ASSERT_FALSE(chord) << c.text;
    EXPECT_EQ(chord.error().message(), c.error) << c.text;
  }
}

}  // namespace
