// What the schema cannot see in virtual inputs and input rules: ids present and unique, every
// output naming an existing virtual input of the right type, sources that suit their triggers.
// Guards profiles before they are stored, and the rule sets of game sessions and the mapper.
#pragma once

#include <vector>

#include "common/result.hpp"
#include "profiles/input_rule.hpp"
#include "profiles/profile_error.hpp"
#include "profiles/virtual_input.hpp"

namespace profiles::library {

// Success, or SchemaValidation with the message of the first failed check. Virtual inputs are
// all checked before any rule; disabled rules are checked too.
common::Result<void, ProfileError> validate_profile_rules(
    const std::vector<VirtualInput>& virtual_inputs, const std::vector<InputRule>& input_rules);

}  // namespace profiles::library
