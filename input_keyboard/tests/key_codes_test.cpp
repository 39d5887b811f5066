/*
 * Covers the translation of keys between their forms: name to KeyCode, KeyCode to name, to Windows
 * virtual key and to the label shown to the user, and virtual key to the scan code a window
 * message carries. Names and codes must round-trip, but virtual keys and labels may be shared by
 * several codes and cannot be turned back. Most tests are tables of input and expected result. The
 * scan code test uses a fake system to see when the system is asked at all.
 */
#include "input_keyboard/key_codes.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/fake/fake_keyboard.hpp"

namespace {

using input_keyboard::KeyCode;
using input_keyboard::parse_key_name;

// Surrounding white space is dropped, Unicode spaces included, and the rest must match a known
// spelling with the same case: "Esc" works, "ESC" does not.
TEST(ParseKeyName, NamesAndAliasesExactlyAfterTrimming) {
  // Near spellings can differ: "Plus" is the Equal key but "+" is PlusSign, and "LeftCtrl" is
  // known while "LeftControl" is not. The no-break space literal is split before "Esc" because E
  // is a hex digit and would become part of the \xA0 escape.
  const struct {
    const char* text;
    std::optional<KeyCode> code;
  } cases[] = {
      {" KeyA ", KeyCode::KeyA},
      {"\xC2\xA0"
       "Esc\xE2\x80\x83",
       KeyCode::Escape},  // no-break space, em space
      {"keya", std::nullopt},
      {"a", std::nullopt},
      {"ctrl", std::nullopt},
      {"ESC", std::nullopt},
      {"UP", std::nullopt},
      {"", std::nullopt},
      {"Shift", KeyCode::ShiftLeft},
      {"ShiftLeft", KeyCode::ShiftLeft},
      {"RightShift", KeyCode::ShiftRight},
      {"LeftShift", std::nullopt},
      {"LeftControl", std::nullopt},
      {"RightControl", std::nullopt},
      {"LeftCtrl", KeyCode::ControlLeft},
      {"RightCtrl", KeyCode::ControlRight},
      {"AltGr", KeyCode::AltRight},
      {"Plus", KeyCode::Equal},
      {"+", KeyCode::PlusSign},
      {"#", KeyCode::Backslash},
      {"\\", KeyCode::Backslash},
      {"^", KeyCode::Backquote},
      {"`", KeyCode::Backquote},
      {"Tilde", KeyCode::Backquote},
      {"\xC3\x9F", KeyCode::Minus},          // ß
      {"\xC2\xB4", KeyCode::Equal},          // ´
      {"\xC3\x96", KeyCode::ODiaeresis},     // Ö
      {"\xE2\x86\x90", KeyCode::ArrowLeft},  // ←
      {"Num7", KeyCode::Numpad7},
      {"NumpadPlus", KeyCode::NumpadAdd},
      {"Numpad+", std::nullopt},
      {"Numpad*", std::nullopt},
      {"Numpad/", std::nullopt},
      {"Numpad.", std::nullopt},
      {"Right Shift", std::nullopt},
      {"Apostrophe", KeyCode::Quote},
  };
  // The quotes around the text make blanks and empty input visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(parse_key_name(c.text), c.code) << "'" << c.text << "'";
}

// Relies on the codes running from 0 to kKeyCodeCount - 1 without gaps, since each index is cast
// to a KeyCode. Names must be distinct as well as readable, or two codes would read back as one.
TEST(ParseKeyName, EveryNameReadsBackAsItsCode) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < input_keyboard::kKeyCodeCount; ++i) {
    const auto code = static_cast<KeyCode>(i);
    const auto name = input_keyboard::key_code_name(code);
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(parse_key_name(name), code) << name;
  }
  EXPECT_EQ(input_keyboard::key_code_name(KeyCode::ODiaeresis), "\xC3\x96");
  EXPECT_EQ(input_keyboard::key_code_name(KeyCode::PlusSign), "+");
}

TEST(KeyCodes, ModifiersAreTheSixShiftControlAndAltKeys) {
  int modifiers = 0;
  for (std::size_t i = 0; i < input_keyboard::kKeyCodeCount; ++i) {
    // The bool adds 0 or 1, so the sum is the number of codes that count as modifiers.
    modifiers += input_keyboard::is_modifier(static_cast<KeyCode>(i));
  }
  EXPECT_EQ(modifiers, 6);
  EXPECT_TRUE(input_keyboard::is_modifier(KeyCode::AltRight));
  EXPECT_FALSE(input_keyboard::is_modifier(KeyCode::Backquote));
}

// Two codes can share a virtual key: Enter and NumpadEnter both give 0x0D, Semicolon and
// ODiaeresis both 0xBA. Code that has only the virtual key can't tell such a pair apart.
TEST(VirtualKeyCode, TableValuesAndSharedKeys) {
  const struct {
    KeyCode code;
    std::uint16_t vk;
  } cases[] = {
      {KeyCode::KeyA, 0x41},       {KeyCode::KeyZ, 0x5A},           {KeyCode::Digit0, 0x30},
      {KeyCode::Numpad9, 0x69},    {KeyCode::NumpadMultiply, 0x6A}, {KeyCode::NumpadEnter, 0x0D},
      {KeyCode::Enter, 0x0D},      {KeyCode::PageDown, 0x22},       {KeyCode::ArrowRight, 0x27},
      {KeyCode::F12, 0x7B},        {KeyCode::AltRight, 0xA5},       {KeyCode::Semicolon, 0xBA},
      {KeyCode::ODiaeresis, 0xBA}, {KeyCode::ADiaeresis, 0xDE},     {KeyCode::UDiaeresis, 0xDB},
      {KeyCode::PlusSign, 0xDD},   {KeyCode::Slash, 0xBF}};
  for (const auto& c : cases) {
    EXPECT_EQ(input_keyboard::virtual_key_code(c.code), c.vk)
        << input_keyboard::key_code_name(c.code);
  }
}

// The label follows the layout, not the code's name: Semicolon reads ";" or "Ö". A label is not
// always a name parse_key_name takes, as "Numpad+" is refused there.
TEST(KeyDisplayName, GermanLayoutChangesOnlyTheEightPunctuationKeys) {
  using input_keyboard::key_display_name;
  const struct {
    KeyCode code;
    const char* en;
    const char* de;
  } cases[] = {{KeyCode::Semicolon, ";", "\xC3\x96"},
               {KeyCode::ODiaeresis, "\xC3\x96", "\xC3\x96"},
               {KeyCode::BracketRight, "]", "+"},
               {KeyCode::PlusSign, "+", "+"},
               {KeyCode::Minus, "-", "\xC3\x9F"},
               {KeyCode::Backquote, "`", "^"},
               {KeyCode::Backslash, "\\", "#"},
               {KeyCode::KeyA, "A", "A"},
               {KeyCode::ArrowUp, "Up", "Up"},
               {KeyCode::ControlRight, "Right Ctrl", "Right Ctrl"},
               {KeyCode::NumpadAdd, "Numpad+", "Numpad+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(key_display_name(c.code, false), c.en);
    EXPECT_EQ(key_display_name(c.code, true), c.de);
  }
  // Only the bare language "de" counts, in either case; a tag with a region such as "de-DE" does
  // not.
  EXPECT_TRUE(input_keyboard::is_german_layout("de"));
  EXPECT_TRUE(input_keyboard::is_german_layout("DE"));
  EXPECT_FALSE(input_keyboard::is_german_layout("en"));
  EXPECT_FALSE(input_keyboard::is_german_layout("de-DE"));
}

TEST(WindowMessageScanCode, EightFixedPositionsOtherwiseTheSystemsAnswer) {
  platform::fake::FakeKeyInjector system;
  // Neither value belongs to a fixed position, so both answers must come from the fake system. The
  // second has a bit above the low eight set on purpose.
  system.set_scan_code(0xBC, 0x33);
  system.set_scan_code(0x41, 0x11E);
  EXPECT_EQ(input_keyboard::window_message_scan_code(0xDB, system), 0x1A);
  EXPECT_EQ(input_keyboard::window_message_scan_code(0xBA, system), 0x27);
  EXPECT_EQ(input_keyboard::window_message_scan_code(0xC0, system), 0x29);
  // Must be checked before the lookups below: it shows that the fixed positions are answered
  // without asking the system.
  EXPECT_TRUE(system.calls().empty());
  EXPECT_EQ(input_keyboard::window_message_scan_code(0xBC, system), 0x33);
  // 0x11E is cut to 0x1E. In a key message the scan code takes bits 16 to 23, so the extra 0x100
  // would spill into bit 24, the extended-key flag.
  EXPECT_EQ(input_keyboard::window_message_scan_code(0x41, system), 0x1E);  // low 8 bits
  EXPECT_EQ(input_keyboard::window_message_scan_code(0x7B, system), 0);     // no answer
  EXPECT_EQ(system.calls().size(), 3u);
}

}  // namespace
