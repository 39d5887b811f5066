// The virtual inputs and input rules that a game session carries as JSON values, read as the
// controller profile's typed records when the session is checked or started. Reading changes
// nothing in the session.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "profiles/input_rule.hpp"
#include "profiles/virtual_input.hpp"

namespace game_sessions {

// The records in list order, or the message of the first element that does not read.
common::Result<std::vector<profiles::VirtualInput>, std::string> read_virtual_inputs(
    const std::vector<nlohmann::json>& values);
common::Result<std::vector<profiles::InputRule>, std::string> read_input_rules(
    const std::vector<nlohmann::json>& values);

// The form a session keeps a rule in, as the session's writers write it back: a controller
// profile's rule as given, so a member the profile's reader fills in (a rule's "enabled", a
// sequence step's "min_ms", a combination's "mode") may be left out, and a member it reads as
// unset may be null. Only describes; the entries stay the values they were given as.
namespace kept_rule {
namespace step = profiles::input_rule_sequence_step;
namespace trigger = profiles::input_rule_trigger;
namespace output = profiles::input_rule_output;
struct AxisAboveStep {
  std::uint16_t axis = 0;
  float threshold = 0.0f;
  std::optional<std::uint32_t> min_ms;
};
struct AxisBelowStep {
  std::uint16_t axis = 0;
  float threshold = 0.0f;
  std::optional<std::uint32_t> min_ms;
};
using Step = std::variant<step::ButtonPressed, step::ButtonReleased, AxisAboveStep, AxisBelowStep>;
struct CrossesAbove {
  float threshold = 0.0f;
  std::optional<std::optional<float>> release_point;
};
struct CrossesBelow {
  float threshold = 0.0f;
  std::optional<std::optional<float>> release_point;
};
struct InRange {
  float min = 0.0f;
  float max = 0.0f;
  std::optional<std::optional<float>> release_min;
  std::optional<std::optional<float>> release_max;
};
struct Sequence {
  std::vector<Step> steps;
  std::optional<std::optional<std::uint32_t>> timeout_ms;
};
using Trigger =
    std::variant<trigger::ButtonPressed, trigger::ButtonReleased, trigger::ButtonChanged,
                 trigger::ButtonHeld, CrossesAbove, CrossesBelow, InRange, Sequence>;
struct Tap {
  std::string virtual_input_id;
  std::optional<std::optional<std::uint32_t>> hold_ms;
};
using Output = std::variant<Tap, output::HoldVirtualButton, output::ReleaseVirtualButton,
                            output::ToggleVirtualButton>;
struct Standard {
  profiles::InputRuleSource source;
  Trigger trigger;
  Output output;
};
struct ComboButton {
  std::string virtual_input_id;
  std::optional<profiles::ModifierComboMode> mode;
  std::optional<std::optional<std::uint32_t>> hold_ms;
};
using ComboOutput = std::variant<ComboButton, profiles::modifier_combo_output::VirtualAxis>;
struct Combo {
  profiles::ModifierComboKind kind = profiles::ModifierComboKind::ModifierCombo;
  profiles::InputRuleSource modifier;
  profiles::InputRuleSource target;
  ComboOutput output;
};
using Definition = std::variant<Standard, Combo>;

const codec::Record<AxisAboveStep>& codec_describe(const AxisAboveStep*);
const codec::Record<AxisBelowStep>& codec_describe(const AxisBelowStep*);
const codec::Tagged<Step>& codec_describe(const Step*);
const codec::Record<CrossesAbove>& codec_describe(const CrossesAbove*);
const codec::Record<CrossesBelow>& codec_describe(const CrossesBelow*);
const codec::Record<InRange>& codec_describe(const InRange*);
const codec::Record<Sequence>& codec_describe(const Sequence*);
const codec::Tagged<Trigger>& codec_describe(const Trigger*);
const codec::Record<Tap>& codec_describe(const Tap*);
const codec::Tagged<Output>& codec_describe(const Output*);
const codec::Record<Standard>& codec_describe(const Standard*);
const codec::Record<ComboButton>& codec_describe(const ComboButton*);
const codec::Tagged<ComboOutput>& codec_describe(const ComboOutput*);
const codec::Record<Combo>& codec_describe(const Combo*);
const codec::Untagged<Definition>& codec_describe(const Definition*);
}  // namespace kept_rule

struct KeptInputRule {
  std::string id;
  std::string name;
  std::optional<bool> enabled;
  kept_rule::Definition definition;
  std::optional<std::optional<std::uint32_t>> cooldown_ms;
};
const codec::Record<KeptInputRule>& codec_describe(const KeptInputRule*);

}  // namespace game_sessions
