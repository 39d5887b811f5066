/*
 * Checks the action map that is built from a control catalog: which controls get an entry, with
 * which chord, behaviour and timing, and what is left out. Tests of the built-in catalog use
 * ensure_loaded or build a map of their own; tests of faulty or unusual controls feed
 * action_map_global a small catalog made by the three helpers. Buttons and axis outputs are looked
 * up by find_catalog_control, axes by lookup_action.
 */
#include "input_keyboard/action_map.hpp"

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"

namespace {

using namespace input_keyboard::action_map;
using input_keyboard::KeyboardButtonBehavior;
using input_keyboard::KeyChord;
using K = input_keyboard::KeyCode;
using B = KeyboardButtonBehavior;

CatalogControl button(std::string id, std::string hint, std::string name = "Button") {
  CatalogControl c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.kind = "button";
  c.key_hint = std::move(hint);
  return c;
}

// The first target is the increase side and the second the decrease side. Step size and deadzone
// stay unset, so tests can see the defaults.
CatalogControl axis(std::string id, std::vector<CatalogControl> targets) {
  CatalogControl c;
  c.id = std::move(id);
  c.name = "Axis";
  c.kind = "axis";
  c.split_targets = std::move(targets);
  return c;
}

ControlCatalog catalog_of(std::vector<CatalogControl> controls) {
  return ControlCatalog{
      {CatalogTab{"t", "T", {CatalogGroup{"g", "G", true, std::move(controls)}}}}};
}

// An axis stores its two key actions itself, while each output also has an entry of its own; the
// two must agree.
TEST(KeyboardActionMap, PowerAxisAndItsOutputs) {
  const auto map = ensure_loaded();
  const auto& entry = map.at("power");
  const auto* power = std::get_if<AxisAction>(&entry);
  ASSERT_NE(power, nullptr);
  EXPECT_EQ(power->increase_output, "power_increase");
  EXPECT_EQ(power->decrease_output, "power_decrease");
  EXPECT_EQ(power->increase, (KeyAction{{{}, K::KeyA}, 750, 8.0f, B::Repeat}));
  EXPECT_EQ(power->decrease, (KeyAction{{{}, K::KeyD}, 750, 8.0f, B::Repeat}));
  EXPECT_EQ(power->step_size, 0.1f);
  EXPECT_EQ(power->deadzone, 0.05f);
  EXPECT_EQ(*find_catalog_control(map, "power_increase"), power->increase);
  EXPECT_EQ(*find_catalog_control(map, "power_decrease"), power->decrease);

  EXPECT_EQ(lookup_action(map, "power"),
            (AxisActionInfo{"power", "power_increase", "power_decrease", 750, 0.1f, 0.05f, 8.0f}));
  // The two lookups don't overlap: an output id is no axis, and an axis id has no key of its own.
  EXPECT_FALSE(lookup_action(map, "power_increase"));
  EXPECT_EQ(find_catalog_control(map, "power"), nullptr);
  // Either kind of id resolves to itself; matching is case-sensitive, so "Power" finds nothing.
  EXPECT_EQ(resolve_action_id(map, "power"), "power");
  EXPECT_EQ(resolve_action_id(map, "power_increase"), "power_increase");
  EXPECT_FALSE(resolve_action_id(map, "Power"));
  EXPECT_FALSE(lookup_action(map, "no_such_control"));
}

// Samples tap, hold and repeat buttons. In `run` Shift is the key itself, since its hint names
// nothing else; in `running_train_horn_long` it is a modifier.
TEST(KeyboardActionMap, BehaviourAndChordOfCatalogButtons) {
  const auto map = ensure_loaded();
  const struct {
    const char* id;
    KeyChord chord;
    B behavior;
  } cases[] = {
      {"horn", {{}, K::Space}, B::Hold},                                // by id
      {"sander", {{}, K::KeyX}, B::Hold},                               // "X (hold)"
      {"running_train_horn_long", {{K::ShiftLeft}, K::KeyH}, B::Hold},  // "Whistle Long"
      {"run8_horn_grade_crossing", {{}, K::KeyG}, B::Hold},             // "Horn ..."
      {"run", {{}, K::ShiftLeft}, B::Hold},                             // "Shift (hold)"
      {"walk_forward", {{}, K::KeyW}, B::Hold},
      {"camera_left", {{}, K::ArrowLeft}, B::Hold},
      {"emergency_brake", {{}, K::Backspace}, B::Tap},
      {"tpws_isolation_decrease", {{K::ControlLeft, K::ShiftLeft}, K::Enter}, B::Tap},
      {"dv_horn", {{}, K::NumpadAdd}, B::Hold},
      {"open_rails_next_vehicle", {{K::ControlLeft}, K::ArrowRight}, B::Tap},
      {"dv_headlight_rear_increase", {{}, K::NumpadMultiply}, B::Repeat},  // split target
      {"handbrake_decrease", {{K::ShiftLeft}, K::Backslash}, B::Repeat},
  };
  for (const auto& c : cases) {
    const KeyAction* action = find_catalog_control(map, c.id);
    ASSERT_NE(action, nullptr) << c.id;
    EXPECT_EQ(action->chord, c.chord) << c.id;
    EXPECT_EQ(action->behavior, c.behavior) << c.id;
    // The repeat timing is filled in for tap and hold buttons too, not just for repeating ones.
    EXPECT_EQ(action->repeat_delay_ms, 750u);
    EXPECT_EQ(action->repeat_rate_hz, 8.0f);
  }
}

TEST(KeyboardActionMap, EveryBuiltInControlHasAnEntryAndEveryAxisOutputResolves) {
  testing_support::LogCapture logs;
  // Built here rather than through the shared map, which another test may have built already
  // (then its warnings would have gone before this capture started).
  const auto map = action_map_global(control_catalog());
  EXPECT_EQ(logs.count(logging::Level::Warn), 0u);
  // Counts axes and key entries together, so adding a control to the catalog document means
  // raising this number.
  EXPECT_EQ(map.size(), 458u);
  std::size_t axes = 0;
  for (const auto& [id, entry] : map) {
    if (!std::holds_alternative<AxisAction>(entry)) continue;
    ++axes;
    const auto info = lookup_action(map, id);
    ASSERT_TRUE(info) << id;
    for (const auto& output : {info->increase_output, info->decrease_output}) {
      const KeyAction* key = find_catalog_control(map, output);
      ASSERT_NE(key, nullptr) << output;
      EXPECT_EQ(key->behavior, B::Repeat) << output;
    }
  }
  EXPECT_EQ(axes, 56u);
  // The shared map must equal the one built here from the same catalog.
  EXPECT_EQ(ensure_loaded(), map);
}

// One bad side drops the whole axis, the good side's own entry included: with "Nope" for lever_up,
// lever_down on "S" goes too.
TEST(KeyboardActionMap, AxisWithAnInvalidTargetHintIsLeftOutWithAWarning) {
  for (const bool first_bad : {true, false}) {
    testing_support::LogCapture logs;
    const auto map = action_map_global(
        catalog_of({axis("lever", {button("lever_up", first_bad ? "Nope" : "W"),
                                   button("lever_down", first_bad ? "S" : "Shift+Nope")})}));
    EXPECT_TRUE(map.empty());
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logging::Level::Warn);
    EXPECT_EQ(records[0].target, "input_keyboard");
    EXPECT_EQ(records[0].message, first_bad ? "axis increase output has an invalid key hint"
                                            : "axis decrease output has an invalid key hint");
    // The warning names the faulty output, not the axis `lever`, and quotes the whole hint:
    // "Shift+Nope", not just the piece "Nope".
    EXPECT_EQ(records[0].field("control_id"), first_bad ? "lever_up" : "lever_down");
    EXPECT_EQ(records[0].field("key_hint"), first_bad ? "Nope" : "Shift+Nope");
  }
}

TEST(KeyboardActionMap, SmallCatalogEdgeCases) {
  testing_support::LogCapture logs;
  auto plain = axis("plain", {button("plain_up", "R"), button("plain_down", "F"),
                              button("plain_extra", "Ctrl+G")});
  const auto map = action_map_global(catalog_of({
      axis("single", {button("single_up", "Q")}),
      plain,
      button("both", "A / D"),
      button("empty", ""),
      button("bad", "Nope"),
  }));
  // An axis needs two targets to get an entry, yet its only target is still a repeating button.
  EXPECT_FALSE(map.contains("single"));
  EXPECT_EQ(*find_catalog_control(map, "single_up"),
            (KeyAction{{{}, K::KeyQ}, 750, 8.0f, B::Repeat}));
  const auto info = lookup_action(map, "plain");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->step_size, 0.1f);
  EXPECT_EQ(info->deadzone, 0.01f);
  // A target beyond the first two still gets its own entry.
  EXPECT_EQ(find_catalog_control(map, "plain_extra")->chord, (KeyChord{{K::ControlLeft}, K::KeyG}));
  // Of a two-key hint the first key is taken: "A / D" gives A.
  EXPECT_EQ(find_catalog_control(map, "both")->chord, (KeyChord{{}, K::KeyA}));
  EXPECT_FALSE(map.contains("empty"));
  EXPECT_FALSE(map.contains("bad"));
  // Buttons with an empty or unknown hint are left out in silence, unlike the axes of the previous
  // test.
  EXPECT_EQ(logs.count(logging::Level::Warn), 0u);
}

}  // namespace
