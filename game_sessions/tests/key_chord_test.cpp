/*
 * Checks how a key chord is read from JSON and written back. read_key_chord_json takes a record
 * with a code and optional modifiers, or a text such as `X (hold)`, while the writers give only
 * the record, so more is accepted than is ever written. The last test does the same for keyboard
 * button behaviours, which may come as a name or as an object with that name as its one key.
 */
#include "game_sessions/key_chord.hpp"

#include <gtest/gtest.h>

namespace game_sessions {
namespace {

using nlohmann::json;

TEST(KeyChordJsonTest, ReadingFromCommandArguments) {
  const std::string no_match = "data did not match any variant of untagged enum RawChord";
  // An unset chord marks a case that must fail, and error is then the whole message, not a part of
  // it.
  struct Case {
    json value;
    std::optional<KeyChord> chord;
    std::string error;
  };
  // A value that is neither a fitting record nor a text gets one general message, whatever is
  // wrong with it; a text that names no chord gets its own, with the text repeated after the
  // colon. In records unknown keys are skipped and repeated modifiers kept, but null modifiers are
  // not the same as none. In `Ctrl+Shift+Numpad+` the last plus belongs to the key's name, Ctrl
  // and Shift stand for the left-hand keys, and the bracketed word in `X (hold)` is dropped.
  const std::vector<Case> cases = {
      {json{{"code", "F5"}}, KeyChord{{}, KeyCode::F5}, ""},
      {json{{"code", "F5"}, {"modifiers", json::array()}}, KeyChord{{}, KeyCode::F5}, ""},
      {json{{"code", "KeyA"}, {"modifiers", {"ShiftLeft", "ShiftLeft"}}},
       KeyChord{{KeyCode::ShiftLeft, KeyCode::ShiftLeft}, KeyCode::KeyA}, ""},
      {json{{"code", "F5"}, {"note", 1}}, KeyChord{{}, KeyCode::F5}, ""},
      {json{{"code", {{"KeyA", nullptr}}}}, KeyChord{{}, KeyCode::KeyA}, ""},
      {"Ctrl+Shift+Numpad+",
       KeyChord{{KeyCode::ControlLeft, KeyCode::ShiftLeft}, KeyCode::NumpadAdd}, ""},
      {"X (hold)", KeyChord{{}, KeyCode::KeyX}, ""},
      {json{{"modifiers", {"ShiftLeft"}}}, std::nullopt, no_match},
      {json{{"code", "F5"}, {"modifiers", nullptr}}, std::nullopt, no_match},
      {json{{"code", "f5"}}, std::nullopt, no_match},
      {json{{"code", "F5 "}}, std::nullopt, no_match},
      {json{{"code", {{"KeyA", 1}}}}, std::nullopt, no_match},
      {json{{"code", 0}}, std::nullopt, no_match},
      {5, std::nullopt, no_match},
      {json::array({"ControlLeft", "KeyA"}), std::nullopt, no_match},
      {true, std::nullopt, no_match},
      {nullptr, std::nullopt, no_match},
      {"Ctrl+Foo", std::nullopt, "unknown keyboard key 'Foo': Ctrl+Foo"},
      {"", std::nullopt, "empty key chord: "},
  };
  for (const auto& c : cases) {
    auto r = read_key_chord_json(c.value);
    if (c.chord) {
      ASSERT_TRUE(r) << c.value.dump() << ": " << r.error();
      EXPECT_EQ(*r, *c.chord) << c.value.dump();
    } else {
      ASSERT_FALSE(r) << c.value.dump();
      EXPECT_EQ(r.error(), c.error) << c.value.dump();
    }
  }
}

TEST(KeyChordJsonTest, WrittenAsTheRecordInEveryForm) {
  // Without modifiers the key is left out when writing; when reading, a missing key and an empty
  // list give the same chord.
  const KeyChord plain{{}, KeyCode::F5};
  const KeyChord chord{{KeyCode::ControlLeft, KeyCode::ShiftLeft}, KeyCode::KeyA};
  EXPECT_EQ(codec::to_json_text(plain), R"({"code":"F5"})");
  EXPECT_EQ(codec::to_json_text(chord),
            R"({"modifiers":["ControlLeft","ShiftLeft"],"code":"KeyA"})");
  EXPECT_EQ(codec::to_json_text(chord, codec::JsonLayout::Indented),
            "{\n  \"modifiers\": [\n    \"ControlLeft\",\n    \"ShiftLeft\"\n  ],\n"
            "  \"code\": \"KeyA\"\n}");
  // This writer gives a JSON tree with sorted keys, so `code` comes first here, while the text
  // form puts the modifiers first.
  EXPECT_EQ(write_key_chord(chord).dump(),
            R"({"code":"KeyA","modifiers":["ControlLeft","ShiftLeft"]})");
  EXPECT_EQ(write_key_chord(plain).dump(), R"({"code":"F5"})");
  // Non-ASCII names stay raw UTF-8 and read back.
  const KeyChord umlauts{{KeyCode::ODiaeresis}, KeyCode::UDiaeresis};
  const std::string text = codec::to_json_text(umlauts);
  EXPECT_EQ(text, "{\"modifiers\":[\"\u00D6\"],\"code\":\"\u00DC\"}");
  EXPECT_EQ(codec::from_json_text<KeyChord>(text).value(), umlauts);
  EXPECT_EQ(read_key_chord_json(write_key_chord(umlauts)).value(), umlauts);
}

TEST(KeyChordJsonTest, BehavioursByNameOrSingleKeyObject) {
  // Gives one string for either outcome: the behaviour written as JSON, so with its quotes, or the
  // message of the failure.
  auto read = [](const json& v) {
    auto r = codec::from_json<KeyboardButtonBehavior>(v);
    return r ? std::string(codec::to_json_text(*r)) : r.error().to_string();
  };
  EXPECT_EQ(read("hold"), R"("hold")");
  EXPECT_EQ(read(json{{"hold", nullptr}}), R"("hold")");
  EXPECT_EQ(read("Hold"), "unknown variant `Hold`, expected one of `tap`, `hold`, `repeat`");
  // The object must have exactly one key: none and two get the same message, while a single key
  // with a value other than null fails on that value.
  EXPECT_EQ(read(json::object()), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(json{{"hold", nullptr}, {"tap", nullptr}}),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(json{{"tap", 1}}), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(read(2), "invalid type: integer `2`, expected string or map");
  EXPECT_EQ(codec::to_json_value(KeyboardButtonBehavior::Repeat), "repeat");
}

}  // namespace
}  // namespace game_sessions
