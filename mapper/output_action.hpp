// The record in which the mapper hands one output of one binding to the rest of the engine:
// a key to press or release, a value to write to a simulator control, a macro to run. Its texts
// are shared: the mapper makes them once when a binding set is installed, so that filling,
// copying or announcing an action costs no allocation however long its ids are.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/shared_text.hpp"
#include "profiles/binding.hpp"

namespace mapper {

using profiles::BindingOutputMode;
using profiles::DispatchPriorityYaml;

struct OutputAction {
  // The binding's resolved action, the key text of a key output, or "macro:" and a name.
  common::SharedText action_id;
  // The device of the causing event, or "virtual:" and the virtual input's id.
  common::SharedText source_device;
  // The binding's control when set, else its target.
  std::optional<common::SharedText> canonical_control;
  // The direct-write key of the canonical control, when binding resolution found one.
  std::optional<common::SharedText> direct_control;
  // Only on actions of key-tap outputs: how long the tapped key is held, in milliseconds.
  std::optional<std::uint32_t> hold_ms;
  // A number held as a double, or null; never a non-finite number.
  nlohmann::json value;
  std::uint32_t binding_id = 0;
  float sensitivity = 1.0f;
  float accumulation_rate = 0.5f;
  bool momentary = false;
  DispatchPriorityYaml priority = DispatchPriorityYaml::Interactive;
  BindingOutputMode output_mode = BindingOutputMode::Keyboard;

  friend bool operator==(const OutputAction&, const OutputAction&) = default;
};

}  // namespace mapper
