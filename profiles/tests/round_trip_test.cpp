/*
 * Pins the written form of bindings, input rules, aliases and virtual inputs, and checks that
 * their variants survive being written and read back. A few builder functions supply sample
 * records. The Golden tests compare each sample with fixed texts from the direct JSON writer, the
 * JSON value tree and the YAML writer. The RoundTrip tests reuse the same samples and add lists of
 * variants with edge values, which they pass to a shared helper along with a label. The expected
 * texts fix key order and number format, so a change in either breaks them even if reading still
 * works.
 */
#include <gtest/gtest.h>

#include "profiles/alias.hpp"
#include "profiles/binding.hpp"
#include "profiles/input_rule.hpp"
#include "profiles/tests/support.hpp"
#include "profiles/virtual_input.hpp"

namespace profiles {
namespace {

namespace bm = binding_mode;
namespace sk = source_kind;
namespace tr = input_rule_trigger;
namespace st = input_rule_sequence_step;
namespace out = input_rule_output;
namespace co = modifier_combo_output;
namespace def = input_rule_definition;

// Fills the optional members so that their keys appear in the golden texts, and picks a mode and
// curve with nested values.
Binding full_binding() {
  Binding b;
  b.id = 3;
  b.comment = "Horn, high tone";
  // Must be set before the modified binding below, which copies b.source as its target. With the
  // order reversed, the copy would hold the default source and the golden texts would not match.
  b.source = {"sdl:03000000a1b2", sk::Hat{0, HatDirection::NE}};
  b.modified = ModifiedBinding{{"sdl:03000000a1b2", sk::Button{4}}, b.source};
  b.target = "horn";
  b.control = "horn_ctrl";
  b.output_mode = BindingOutputMode::Direct;
  b.sensitivity = 1.5f;
  b.accumulation_rate = 0.75f;
  // Mixes both notch forms: a bare position is written as the number 0.0, an extended one as an
  // object with pos and hold_ms. The 300 belongs to that notch, while the last 50 is the hold time
  // of the mode itself.
  b.mode = bm::NotchKeyboard{{0.0f, notch_entry::Extended{0.5f, 300u}}, "a", "z", 50};
  b.deadzone_center = 0.1f;
  b.curve = curve_def::Bezier{{0.15f, 0.35f}, {0.55f, 1.0f}};
  b.invert = true;
  b.priority = DispatchPriorityYaml::Emergency;
  return b;
}

// A standard rule whose trigger holds steps of two types. The enabled flag is not set here, yet
// the texts show it as true, which is its default.
InputRule sequence_rule() {
  InputRule r;
  r.id = "seq";
  r.name = "Sequence";
  r.definition =
      def::Standard{{"raildriver:05f3:00d2", sk::Axis{2}},
                    tr::Sequence{{st::ButtonPressed{4}, st::AxisAbove{2, 0.8f, 250}}, 2000u},
                    out::TapVirtualButton{"horn_short", 250u}};
  r.cooldown_ms = 500;
  return r;
}

// The other kind of rule: it has a modifier and a target where a standard rule has a source and a
// trigger. With no cooldown set, the cooldown_ms key is missing from its texts.
InputRule combo_rule() {
  InputRule r;
  r.id = "shift_horn";
  r.name = "Shifted horn";
  r.enabled = false;
  r.definition =
      def::ModifierCombo{ModifierComboKind::ModifierCombo,
                         {"rd", sk::Button{4}},
                         {"rd", input_rule_source_kind::Hat{1, HatDirection::Center}},
                         co::VirtualButton{"vb_horn_high", ModifierComboMode::Tap, 250u}};
  return r;
}

// Covers three alias shapes: a plain endpoint text, a full entry with an endpoint and a fallback,
// and a full entry with just an action. The first is written as a bare string, the others as
// objects without the keys of their empty optionals.
Aliases aliases() {
  return {{"throttle", std::string("Throttle/InputValue")},
          {"brake", alias_value::Full{"Brake/InputValue", std::nullopt, true, "Brake2/Value"}},
          {"horn", alias_value::Full{std::nullopt, "horn_action", false, std::nullopt}}};
}

// The order matters here: this is a list, so horn_combo stays ahead of blended_brake in the
// output, whereas aliases are sorted by name.
std::vector<VirtualInput> virtual_inputs() {
  return {{"horn_combo", "Horn on modifier", VirtualInputType::Button},
          {"blended_brake", "Blended brake", VirtualInputType::Axis}};
}

// ---- One golden text per writer and record kind ----------------------------------------------

TEST(Golden, Binding) {
  // One value goes through the four written forms, so a difference between the expected texts
  // comes from the writer and not from the data.
  const auto v = full_binding();
  // The direct writer emits members in a fixed, unsorted order, beginning with id and comment.
  // Floats get the shortest text that still reads back as the same float, so 0.15f appears as
  // 0.15.
  EXPECT_EQ(
      codec::to_json_text(v),
      R"golden({"id":3,"comment":"Horn, high tone","source":{"device":"sdl:03000000a1b2","hat":0,"direction":"NE"},"modified":{"modifier":{"device":"sdl:03000000a1b2","button":4},"target":{"device":"sdl:03000000a1b2","hat":0,"direction":"NE"}},"target":"horn","control":"horn_ctrl","output_mode":"direct","sensitivity":1.5,"accumulation_rate":0.75,"mode":{"type":"notch_keyboard","notches":[0.0,{"pos":0.5,"hold_ms":300}],"up_key":"a","down_key":"z","hold_ms":50},"deadzone_center":0.1,"curve":{"p1":[0.15,0.35],"p2":[0.55,1.0]},"invert":true,"priority":"emergency"})golden");
  // The indented layout differs from the compact one in white space alone: two spaces per level,
  // and one array element per line.
  EXPECT_EQ(codec::to_json_text(v, codec::JsonLayout::Indented), R"golden({
  "id": 3,
  "comment": "Horn, high tone",
  "source": {
    "device": "sdl:03000000a1b2",
    "hat": 0,
    "direction": "NE"
  },
  "modified": {
    "modifier": {
      "device": "sdl:03000000a1b2",
      "button": 4
    },
    "target": {
      "device": "sdl:03000000a1b2",
      "hat": 0,
      "direction": "NE"
    }
  },
  "target": "horn",
  "control": "horn_ctrl",
  "output_mode": "direct",
  "sensitivity": 1.5,
  "accumulation_rate": 0.75,
  "mode": {
    "type": "notch_keyboard",
    "notches": [
      0.0,
      {
        "pos": 0.5,
        "hold_ms": 300
      }
    ],
    "up_key": "a",
    "down_key": "z",
    "hold_ms": 50
  },
  "deadzone_center": 0.1,
  "curve": {
    "p1": [
      0.15,
      0.35
    ],
    "p2": [
      0.55,
      1.0
    ]
  },
  "invert": true,
  "priority": "emergency"
})golden");
  // The value tree sorts its keys and stores numbers as double. Widening 0.1f gives
  // 0.10000000149011612, while 1.5 and 0.75 are exact in binary and look the same as before.
  EXPECT_EQ(
      codec::to_json_value(v).dump(),
      R"golden({"accumulation_rate":0.75,"comment":"Horn, high tone","control":"horn_ctrl","curve":{"p1":[0.15000000596046448,0.3499999940395355],"p2":[0.550000011920929,1.0]},"deadzone_center":0.10000000149011612,"id":3,"invert":true,"mode":{"down_key":"z","hold_ms":50,"notches":[0.0,{"hold_ms":300,"pos":0.5}],"type":"notch_keyboard","up_key":"a"},"modified":{"modifier":{"button":4,"device":"sdl:03000000a1b2"},"target":{"device":"sdl:03000000a1b2","direction":"NE","hat":0}},"output_mode":"direct","priority":"emergency","sensitivity":1.5,"source":{"device":"sdl:03000000a1b2","direction":"NE","hat":0},"target":"horn"})golden");
  // YAML shares key order and float text with the direct JSON writer, not with the sorted value
  // tree.
  EXPECT_EQ(profiles_test::yaml_of(v), R"golden(id: 3
comment: Horn, high tone
source:
  device: sdl:03000000a1b2
  hat: 0
  direction: NE
modified:
  modifier:
    device: sdl:03000000a1b2
    button: 4
  target:
    device: sdl:03000000a1b2
    hat: 0
    direction: NE
target: horn
control: horn_ctrl
output_mode: direct
sensitivity: 1.5
accumulation_rate: 0.75
mode:
  type: notch_keyboard
  notches:
  - 0.0
  - pos: 0.5
    hold_ms: 300
  up_key: a
  down_key: z
  hold_ms: 50
deadzone_center: 0.1
curve:
  p1:
  - 0.15
  - 0.35
  p2:
  - 0.55
  - 1.0
invert: true
priority: emergency
)golden");
}

TEST(Golden, StandardRule) {
  const auto v = sequence_rule();
  // The type key comes first in the trigger, in the output and in both steps, ahead of the members
  // that depend on it.
  EXPECT_EQ(
      codec::to_json_text(v),
      R"golden({"id":"seq","name":"Sequence","enabled":true,"source":{"device":"raildriver:05f3:00d2","axis":2},"trigger":{"type":"sequence","steps":[{"type":"button_pressed","button":4},{"type":"axis_above","axis":2,"threshold":0.8,"min_ms":250}],"timeout_ms":2000},"output":{"type":"tap_virtual_button","virtual_input_id":"horn_short","hold_ms":250},"cooldown_ms":500})golden");
  // In the sorted form type moves behind the other members, so a reader of this form cannot count
  // on seeing it first. The threshold 0.8f shows its widened value.
  EXPECT_EQ(
      codec::to_json_value(v).dump(),
      R"golden({"cooldown_ms":500,"enabled":true,"id":"seq","name":"Sequence","output":{"hold_ms":250,"type":"tap_virtual_button","virtual_input_id":"horn_short"},"source":{"axis":2,"device":"raildriver:05f3:00d2"},"trigger":{"steps":[{"button":4,"type":"button_pressed"},{"axis":2,"min_ms":250,"threshold":0.800000011920929,"type":"axis_above"}],"timeout_ms":2000,"type":"sequence"}})golden");
  EXPECT_EQ(profiles_test::yaml_of(v), R"golden(id: seq
name: Sequence
enabled: true
source:
  device: raildriver:05f3:00d2
  axis: 2
trigger:
  type: sequence
  steps:
  - type: button_pressed
    button: 4
  - type: axis_above
    axis: 2
    threshold: 0.8
    min_ms: 250
  timeout_ms: 2000
output:
  type: tap_virtual_button
  virtual_input_id: horn_short
  hold_ms: 250
cooldown_ms: 500
)golden");
}

TEST(Golden, ComboRule) {
  const auto v = combo_rule();
  // The kind key follows enabled and marks the combo form; the standard rule above has no such
  // key. The hat direction is written as the name Center, with its capital.
  EXPECT_EQ(
      codec::to_json_text(v),
      R"golden({"id":"shift_horn","name":"Shifted horn","enabled":false,"kind":"modifier_combo","modifier":{"device":"rd","button":4},"target":{"device":"rd","hat":1,"direction":"Center"},"output":{"type":"virtual_button","virtual_input_id":"vb_horn_high","mode":"tap","hold_ms":250}})golden");
  EXPECT_EQ(
      codec::to_json_value(v).dump(),
      R"golden({"enabled":false,"id":"shift_horn","kind":"modifier_combo","modifier":{"button":4,"device":"rd"},"name":"Shifted horn","output":{"hold_ms":250,"mode":"tap","type":"virtual_button","virtual_input_id":"vb_horn_high"},"target":{"device":"rd","direction":"Center","hat":1}})golden");
  EXPECT_EQ(profiles_test::yaml_of(v), R"golden(id: shift_horn
name: Shifted horn
enabled: false
kind: modifier_combo
modifier:
  device: rd
  button: 4
target:
  device: rd
  hat: 1
  direction: Center
output:
  type: virtual_button
  virtual_input_id: vb_horn_high
  mode: tap
  hold_ms: 250
)golden");
}

TEST(Golden, Aliases) {
  const auto v = aliases();
  // The builder lists throttle first, yet the output runs brake, horn, throttle. Inside an entry
  // the member order holds, with is_optional before fallback.
  EXPECT_EQ(
      codec::to_json_text(v),
      R"golden({"brake":{"endpoint":"Brake/InputValue","is_optional":true,"fallback":"Brake2/Value"},"horn":{"action":"horn_action","is_optional":false},"throttle":"Throttle/InputValue"})golden");
  // Sorting now reaches inside the entries as well, so fallback moves ahead of is_optional. That
  // is the sole difference from the direct text.
  EXPECT_EQ(
      codec::to_json_value(v).dump(),
      R"golden({"brake":{"endpoint":"Brake/InputValue","fallback":"Brake2/Value","is_optional":true},"horn":{"action":"horn_action","is_optional":false},"throttle":"Throttle/InputValue"})golden");
  EXPECT_EQ(profiles_test::yaml_of(v), R"golden(brake:
  endpoint: Brake/InputValue
  is_optional: true
  fallback: Brake2/Value
horn:
  action: horn_action
  is_optional: false
throttle: Throttle/InputValue
)golden");
}

TEST(Golden, VirtualInputs) {
  const auto v = virtual_inputs();
  EXPECT_EQ(
      codec::to_json_text(v),
      R"golden([{"id":"horn_combo","name":"Horn on modifier","type":"button"},{"id":"blended_brake","name":"Blended brake","type":"axis"}])golden");
  // Both JSON texts are identical here because id, name, type is already alphabetical order.
  EXPECT_EQ(
      codec::to_json_value(v).dump(),
      R"golden([{"id":"horn_combo","name":"Horn on modifier","type":"button"},{"id":"blended_brake","name":"Blended brake","type":"axis"}])golden");
  EXPECT_EQ(profiles_test::yaml_of(v), R"golden(- id: horn_combo
  name: Horn on modifier
  type: button
- id: blended_brake
  name: Blended brake
  type: axis
)golden");
}

// ---- Every variant read back from every written form -------------------------------------------

TEST(RoundTrip, BindingModes) {
  // Modes with optional members appear with them set and unset, so both a value and its absence
  // must survive. Edge values include an empty position list, an empty key name, zero hold times
  // and 4294967295, the largest 32-bit unsigned number, which would overflow a signed reader.
  const std::vector<BindingMode> modes = {
      bm::DirectAbsolute{},
      bm::DirectBipolar{},
      bm::UnipolarFromBipolar{UnipolarFold::AbsoluteValue},
      bm::RateControl{2.5f, 0.05f, "expo", -1.0f, 1.0f, 0.02f},
      bm::RateControl{2.5f, 0.0f, "linear", std::nullopt, std::nullopt, 0.0f},
      bm::SpringDetent{0.3f, 250, 2.0f, 8.0f, 0.1f, 0.9f, AxisRangeSymmetry::NegativeOnly},
      bm::SpringDetent{0.3f, 0, 1.0f, std::nullopt, 0.1f, std::nullopt,
                       AxisRangeSymmetry::Symmetric},
      bm::SpringMode{SpringBehavior::HoldRelative, 0.1, 0.05, AxisRangeSymmetry::PositiveOnly},
      bm::SpringMode{SpringBehavior::HoldRelative, 0.1, std::nullopt, AxisRangeSymmetry::Symmetric},
      bm::Incremental{0.1f, AxisDirection::Decrease, 300, 10},
      bm::Relative{0.05f, 0.0f, std::nullopt},
      bm::SnapPositions{{0.0f, 0.25f, 1.0f}},
      bm::SnapPositions{},
      bm::NotchKeyboard{{0.0f, notch_entry::Extended{0.5f, std::nullopt},
                         notch_entry::Extended{1.0f, 4294967295u}},
                        "PageUp",
                        "",
                        0},
      bm::Momentary{},
      bm::Toggle{},
      bm::Macro{"startup"},
  };
  // The JSON text goes along as the label, so a failure shows which mode was being tested.
  for (const BindingMode& m : modes) profiles_test::expect_round_trip(m, codec::to_json_text(m));
}

TEST(RoundTrip, Bindings) {
  // Starts with the two extremes: a binding with its optionals filled and one left wholly at its
  // defaults.
  std::vector<Binding> bindings = {full_binding(), Binding{}};
  // Takes in numbers at the edges, such as 65535, the largest 16-bit value, and button 0, as well
  // as a virtual axis with an empty name.
  const std::vector<BindingSourceKind> kinds = {sk::Axis{65535},
                                                sk::Button{0},
                                                sk::Hat{7, HatDirection::Center},
                                                sk::Encoder{3},
                                                sk::VirtualButton{"horn"},
                                                sk::VirtualAxis{""}};
  // A curve may be a plain name, even an empty one, or an object. The empty table must stay a
  // table and not turn into a name or a default.
  const std::vector<CurveDef> curves = {std::string(""), std::string("s-curve"),
                                        curve_def::Expo{-1.5f}, curve_def::Lut{},
                                        curve_def::Lut{{0.0f, 0.15f, 0.32f, 0.5f, 1.0f}}};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    Binding b;
    b.source = {"virtual", kinds[i]};
    // There are six sources and five curves, so the index wraps: the source at index 5 uses curve
    // 0 again. Adding to either list needs no change here as long as curves is not empty.
    b.curve = curves[i % curves.size()];
    b.output_mode = i % 2 ? BindingOutputMode::Virtual : BindingOutputMode::Keyboard;
    b.priority = DispatchPriorityYaml::Bulk;
    b.target = "0123";  // reads back as text, not a number
    bindings.push_back(b);
  }
  for (const Binding& b : bindings) profiles_test::expect_round_trip(b, codec::to_json_text(b));
  // Writes the whole vector as one document, which also checks the list form and the order of its
  // elements.
  profiles_test::expect_round_trip(bindings, "list");
  profiles_test::expect_round_trip(aliases(), "aliases");
  profiles_test::expect_round_trip(virtual_inputs(), "virtual inputs");
}

TEST(RoundTrip, InputRules) {
  // Leaves out optional thresholds in some triggers and gives them in others. The sequence without
  // steps checks that an empty list is kept.
  const std::vector<InputRuleTrigger> triggers = {
      tr::ButtonPressed{},
      tr::ButtonReleased{},
      tr::ButtonChanged{},
      tr::ButtonHeld{0},
      tr::AxisCrossesAbove{0.6f, 0.4f},
      tr::AxisCrossesBelow{-0.3f, std::nullopt},
      tr::AxisInRange{0.4f, 0.6f, 0.35f, std::nullopt},
      tr::Sequence{{st::ButtonReleased{65535}, st::AxisBelow{1, -0.25f, 0}}, std::nullopt},
      tr::Sequence{},
  };
  // Four outputs serve nine triggers by index modulo four, so the last trigger, at index 8, uses
  // the first output again.
  const std::vector<InputRuleOutput> outputs = {
      out::TapVirtualButton{"t", std::nullopt}, out::HoldVirtualButton{"h"},
      out::ReleaseVirtualButton{""}, out::ToggleVirtualButton{"cab_light"}};
  std::vector<InputRule> rules = {sequence_rule(), combo_rule()};
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    InputRule r;
    r.id = "r" + std::to_string(i);
    r.name = "true";  // a text that YAML must quote
    // Odd rules get a cooldown of 0 and even ones none. The two must stay distinct, so a writer
    // that dropped zero values would fail here.
    r.cooldown_ms = i % 2 ? std::optional<std::uint32_t>(0) : std::nullopt;
    r.definition = def::Standard{{"d", sk::Button{1}}, triggers[i], outputs[i % outputs.size()]};
    rules.push_back(r);
  }
  // Looping over a braced list needs one element type, hence the explicit conversion of both
  // output kinds to the common variant.
  for (const ModifierComboOutput& o :
       {ModifierComboOutput(co::VirtualButton{"b", ModifierComboMode::Toggle, std::nullopt}),
        ModifierComboOutput(co::VirtualAxis{"a", 0.25f}),
        ModifierComboOutput(co::VirtualAxis{"a", 0.0f})}) {
    // The three combo rules share the id "c". The list is expected back in full, so reading must
    // not merge or reject repeated ids.
    InputRule r;
    r.id = "c";
    r.name = "C";
    r.definition = def::ModifierCombo{
        ModifierComboKind::ModifierCombo, {"d", sk::Button{1}}, {"d", sk::Axis{0}}, o};
    rules.push_back(r);
  }
  for (const InputRule& r : rules) profiles_test::expect_round_trip(r, codec::to_json_text(r));
  profiles_test::expect_round_trip(rules, "list");
}

}  // namespace
}  // namespace profiles
