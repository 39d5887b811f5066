// The virtual inputs and input rules that a game session carries as JSON values, read as the
// controller profile's typed records when the session is checked or started. Reading changes
// nothing in the session.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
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

}  // namespace game_sessions
