// The emergency brake that the DMI's supervision asks for: the active hardware layout's
// emergency brake binding decides between a keyboard action and the train's driver-input
// controls written directly; the built-in keyboard action serves when the layout binds none or
// the direct route reaches no control.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dispatcher/dispatcher.hpp"
#include "engine/bridge_tasks/mapper_refresh.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/connection/parts.hpp"
#include "mapper/output_action.hpp"
#include "profiles/profile.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::connection {

inline constexpr std::string_view kBrakeLogTarget = "dmi";

// The layout's first compiled binding whose resolution name or resolved action is
// "emergency_brake", else the built-in target. The loco-specific entry is not used here.
bridge_tasks::EmergencyBrakeTarget emergency_brake_target_of(const profiles::Profile& layout);

enum class BrakeRoute : std::uint8_t { Direct, Keyboard };

// What one application of the brake did.
struct EmergencyBrakeOutcome {
  BrakeRoute route = BrakeRoute::Keyboard;
  // The keyboard action handed to the dispatcher (keyboard route).
  std::string action;
  // The endpoint looked up (direct route).
  std::optional<std::string> endpoint;
  // Controls whose ".InputValue" write the simulator accepted.
  std::size_t controls_written = 0;
  // What the dispatcher did with the keyboard action (keyboard route; none without one).
  std::optional<dispatcher::DispatchRoute> dispatched;
  friend bool operator==(const EmergencyBrakeOutcome&, const EmergencyBrakeOutcome&) = default;
};

// Applies the brake once. The direct route writes each control's ".Interacting" (unless the
// engine already holds it) and its own maximum input value to ".InputValue"; when it reaches no
// control (no session, no endpoint, no entry, no control, or every write refused) the keyboard
// route runs. The outcome is logged under "dmi".
runtime::Task<EmergencyBrakeOutcome> apply_emergency_brake(ConnectionCommandParts engine);
// The same with the target given.
runtime::Task<EmergencyBrakeOutcome> apply_emergency_brake_to(
    ConnectionCommandParts engine, bridge_tasks::EmergencyBrakeTarget target);

// The keyboard route's output action: the action pressed at full value, at emergency priority,
// from the DMI's supervision.
mapper::OutputAction emergency_brake_output(std::string_view action);

// The interface's command: applies the brake and answers null.
runtime::Task<Answer> trigger_emergency_brake(ConnectionCommandParts engine);

}  // namespace engine::commands::connection
