// Input rules: turn activity on physical inputs into virtual button and axis events before the
// bindings see it. A standard rule watches one source through a trigger and drives a virtual
// button; a modifier combination routes a target input to a virtual input while a modifier
// button is held. This is the stored form only; evaluating rules is the mapper's.
//
// Read and written through the codec on every road:
//   codec::from_yaml<InputRule>(text), codec::from_json_text<std::vector<InputRule>>(text),
//   codec::from_json<InputRule>(value); codec::to_json_text(rule), codec::to_json_value(rule),
//   codec::to_yaml(rule). The keys of the definition stand in the rule's own mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "profiles/binding_source.hpp"

namespace profiles {

// ---- Sources -----------------------------------------------------------------------------------

namespace input_rule_source_kind {
// Beside the forms of a binding source's hat, the direction may be given by its index 0 to 8.
struct Hat {
  std::uint16_t hat = 0;
  HatDirection direction = HatDirection::N;
  friend bool operator==(const Hat&, const Hat&) = default;
};
const codec::Record<Hat>& codec_describe(const Hat*);
}  // namespace input_rule_source_kind

using InputRuleSourceKind =
    std::variant<source_kind::Axis, source_kind::Button, input_rule_source_kind::Hat>;
namespace input_rule_source_kind {
const codec::Untagged<InputRuleSourceKind>& codec_describe(const InputRuleSourceKind*);
}

struct InputRuleSource {
  std::string device;
  InputRuleSourceKind source_kind;
  friend bool operator==(const InputRuleSource&, const InputRuleSource&) = default;
};
const codec::Record<InputRuleSource>& codec_describe(const InputRuleSource*);

// ---- Sequence steps ----------------------------------------------------------------------------

namespace input_rule_sequence_step {
struct ButtonPressed {
  std::uint16_t button = 0;
  friend bool operator==(const ButtonPressed&, const ButtonPressed&) = default;
};
struct ButtonReleased {
  std::uint16_t button = 0;
  friend bool operator==(const ButtonReleased&, const ButtonReleased&) = default;
};
struct AxisAbove {
  std::uint16_t axis = 0;
  float threshold = 0.0f;
  std::uint32_t min_ms = 0;
  friend bool operator==(const AxisAbove&, const AxisAbove&) = default;
};
struct AxisBelow {
  std::uint16_t axis = 0;
  float threshold = 0.0f;
  std::uint32_t min_ms = 0;
  friend bool operator==(const AxisBelow&, const AxisBelow&) = default;
};
const codec::Record<ButtonPressed>& codec_describe(const ButtonPressed*);
const codec::Record<ButtonReleased>& codec_describe(const ButtonReleased*);
const codec::Record<AxisAbove>& codec_describe(const AxisAbove*);
const codec::Record<AxisBelow>& codec_describe(const AxisBelow*);
}  // namespace input_rule_sequence_step

using InputRuleSequenceStep =
    std::variant<input_rule_sequence_step::ButtonPressed, input_rule_sequence_step::ButtonReleased,
                 input_rule_sequence_step::AxisAbove, input_rule_sequence_step::AxisBelow>;
namespace input_rule_sequence_step {
const codec::Tagged<InputRuleSequenceStep>& codec_describe(const InputRuleSequenceStep*);
}

// ---- Triggers ----------------------------------------------------------------------------------

namespace input_rule_trigger {
struct ButtonPressed {
  friend bool operator==(const ButtonPressed&, const ButtonPressed&) = default;
};
struct ButtonReleased {
  friend bool operator==(const ButtonReleased&, const ButtonReleased&) = default;
};
struct ButtonChanged {
  friend bool operator==(const ButtonChanged&, const ButtonChanged&) = default;
};
struct ButtonHeld {
  std::uint32_t min_ms = 0;
  friend bool operator==(const ButtonHeld&, const ButtonHeld&) = default;
};
// Unset release values are not filled in here: the engine uses the threshold (or band) then.
struct AxisCrossesAbove {
  float threshold = 0.0f;
  std::optional<float> release_point;
  friend bool operator==(const AxisCrossesAbove&, const AxisCrossesAbove&) = default;
};
struct AxisCrossesBelow {
  float threshold = 0.0f;
  std::optional<float> release_point;
  friend bool operator==(const AxisCrossesBelow&, const AxisCrossesBelow&) = default;
};
struct AxisInRange {
  float min = 0.0f;
  float max = 0.0f;
  std::optional<float> release_min;
  std::optional<float> release_max;
  friend bool operator==(const AxisInRange&, const AxisInRange&) = default;
};
struct Sequence {
  std::vector<InputRuleSequenceStep> steps;
  std::optional<std::uint32_t> timeout_ms;  // unset: no time limit (0 is a limit)
  friend bool operator==(const Sequence&, const Sequence&) = default;
};
const codec::Record<ButtonHeld>& codec_describe(const ButtonHeld*);
const codec::Record<AxisCrossesAbove>& codec_describe(const AxisCrossesAbove*);
const codec::Record<AxisCrossesBelow>& codec_describe(const AxisCrossesBelow*);
const codec::Record<AxisInRange>& codec_describe(const AxisInRange*);
const codec::Record<Sequence>& codec_describe(const Sequence*);
}  // namespace input_rule_trigger

using InputRuleTrigger =
    std::variant<input_rule_trigger::ButtonPressed, input_rule_trigger::ButtonReleased,
                 input_rule_trigger::ButtonChanged, input_rule_trigger::ButtonHeld,
                 input_rule_trigger::AxisCrossesAbove, input_rule_trigger::AxisCrossesBelow,
                 input_rule_trigger::AxisInRange, input_rule_trigger::Sequence>;
namespace input_rule_trigger {
const codec::Tagged<InputRuleTrigger>& codec_describe(const InputRuleTrigger*);
}

// ---- Outputs of standard rules -----------------------------------------------------------------

namespace input_rule_output {
struct TapVirtualButton {
  std::string virtual_input_id;
  std::optional<std::uint32_t> hold_ms;  // unset: the engine's own tap length
  friend bool operator==(const TapVirtualButton&, const TapVirtualButton&) = default;
};
struct HoldVirtualButton {
  std::string virtual_input_id;
  friend bool operator==(const HoldVirtualButton&, const HoldVirtualButton&) = default;
};
struct ReleaseVirtualButton {
  std::string virtual_input_id;
  friend bool operator==(const ReleaseVirtualButton&, const ReleaseVirtualButton&) = default;
};
struct ToggleVirtualButton {
  std::string virtual_input_id;
  friend bool operator==(const ToggleVirtualButton&, const ToggleVirtualButton&) = default;
};
const codec::Record<TapVirtualButton>& codec_describe(const TapVirtualButton*);
const codec::Record<HoldVirtualButton>& codec_describe(const HoldVirtualButton*);
const codec::Record<ReleaseVirtualButton>& codec_describe(const ReleaseVirtualButton*);
const codec::Record<ToggleVirtualButton>& codec_describe(const ToggleVirtualButton*);
}  // namespace input_rule_output

using InputRuleOutput =
    std::variant<input_rule_output::TapVirtualButton, input_rule_output::HoldVirtualButton,
                 input_rule_output::ReleaseVirtualButton, input_rule_output::ToggleVirtualButton>;
namespace input_rule_output {
const codec::Tagged<InputRuleOutput>& codec_describe(const InputRuleOutput*);
}

// ---- Modifier combinations ---------------------------------------------------------------------

enum class ModifierComboMode : std::uint8_t { Tap, Hold, Toggle };
const codec::Enum<ModifierComboMode>& codec_describe(const ModifierComboMode*);

// The marker "kind: modifier_combo"; its only value.
enum class ModifierComboKind : std::uint8_t { ModifierCombo };
const codec::Enum<ModifierComboKind>& codec_describe(const ModifierComboKind*);

namespace modifier_combo_output {
struct VirtualButton {
  std::string virtual_input_id;
  ModifierComboMode mode = ModifierComboMode::Hold;
  std::optional<std::uint32_t> hold_ms;
  friend bool operator==(const VirtualButton&, const VirtualButton&) = default;
};
struct VirtualAxis {
  std::string virtual_input_id;
  float rest_value = 0.0f;
  friend bool operator==(const VirtualAxis&, const VirtualAxis&) = default;
};
const codec::Record<VirtualButton>& codec_describe(const VirtualButton*);
const codec::Record<VirtualAxis>& codec_describe(const VirtualAxis*);
}  // namespace modifier_combo_output

using ModifierComboOutput =
    std::variant<modifier_combo_output::VirtualButton, modifier_combo_output::VirtualAxis>;
namespace modifier_combo_output {
const codec::Tagged<ModifierComboOutput>& codec_describe(const ModifierComboOutput*);
}

// ---- Definition and rule -----------------------------------------------------------------------

namespace input_rule_definition {
struct Standard {
  InputRuleSource source;
  InputRuleTrigger trigger;
  InputRuleOutput output;
  friend bool operator==(const Standard&, const Standard&) = default;
};
struct ModifierCombo {
  ModifierComboKind kind = ModifierComboKind::ModifierCombo;
  InputRuleSource modifier;
  InputRuleSource target;
  ModifierComboOutput output;
  friend bool operator==(const ModifierCombo&, const ModifierCombo&) = default;
};
const codec::Record<Standard>& codec_describe(const Standard*);
const codec::Record<ModifierCombo>& codec_describe(const ModifierCombo*);
}  // namespace input_rule_definition

// Standard, then ModifierCombo; the first that reads wins.
using InputRuleDefinition =
    std::variant<input_rule_definition::Standard, input_rule_definition::ModifierCombo>;
namespace input_rule_definition {
const codec::Untagged<InputRuleDefinition>& codec_describe(const InputRuleDefinition*);
}

struct InputRule {
  std::string id;
  std::string name;
  bool enabled = true;
  InputRuleDefinition definition;
  std::optional<std::uint32_t> cooldown_ms;
  friend bool operator==(const InputRule&, const InputRule&) = default;
};
const codec::Record<InputRule>& codec_describe(const InputRule*);

// As for bindings: the message refusing a rule that holds a number JSON cannot carry
// ("input rule 'horn' field `trigger.threshold` is not a finite number: .nan"), or nothing.
std::optional<std::string> check_finite(const InputRule& rule);

}  // namespace profiles
