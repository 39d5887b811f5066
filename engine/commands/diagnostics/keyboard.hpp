// The keyboard actions the engine can send, with their keys labelled for the user's layout, and
// the health of the key sender in force.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dispatcher/dispatcher.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/diagnostics/parts.hpp"
#include "input_keyboard/action_map.hpp"
#include "input_keyboard/sender.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::diagnostics {

// The catalog name of the control or direct split target with this id, else the id's words
// with capital initials ("cab_light" -> "Cab Light").
std::string action_display_name(const input_keyboard::action_map::ControlCatalog& catalog,
                                std::string_view id);

// Rows {"id", "display_name", "group", "kind", "primary_key", "modifier_keys"} of every key
// action, sorted by group, then display name.
std::string keyboard_action_list_json(const input_keyboard::action_map::KeyboardActionMap& map,
                                      const input_keyboard::action_map::ControlCatalog& catalog,
                                      bool german_layout);

runtime::Task<Answer> get_keyboard_action_list(DiagnosticsCommandParts engine);

// The sender in force for a target: the focused-window sender while a Train Sim World session
// sends keys by SendInput (the primary one when there is none), else the primary sender.
std::optional<input_keyboard::sender::KeySender> keyboard_sender_in_force(
    const dispatcher::Dispatcher& dispatcher);
// The health record of the sender in force; null when the dispatcher holds no sender.
runtime::Task<Answer> get_keyboard_output_health(DiagnosticsCommandParts engine);

}  // namespace engine::commands::diagnostics
