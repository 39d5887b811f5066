// Adding, replacing and removing the bindings of a controller profile, and the binding mode
// suggested for an input and a canonical control.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "codec/record.hpp"
#include "common/uuid.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/bindings/parts.hpp"
#include "engine/live_devices/learn_sessions.hpp"
#include "profiles/binding.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::bindings {

// Refuses a target written as one of the older HTTP endpoint paths: one holding a '/', or
// beginning "VirtualRailDriver." once trimmed.
common::Result<void, std::string> check_binding_target(const profiles::Binding& binding);

// Appends the binding under one more than the largest id present (1 when none has one) and
// answers that id; the id the caller sent is overwritten. Refused when no 32-bit id is left.
runtime::Task<Answer> add_binding(BindingCommandParts engine, common::Uuid profile_id,
                                  profiles::Binding binding);
// Replaces the first binding with this id, whole, keeping the id.
runtime::Task<Answer> update_binding(BindingCommandParts engine, common::Uuid profile_id,
                                     std::uint32_t binding_id, profiles::Binding binding);

// Removes every binding with this id (none is no error) and saves the profile; the active
// hardware layout's mapper is rebuilt before the answer.
runtime::Task<Answer> delete_binding(BindingCommandParts engine, common::Uuid profile_id,
                                     std::uint32_t binding_id);

// The suggested mode parameters, keys in byte order.
nlohmann::json suggestion_parameters(std::string_view control_id, std::string_view mode);

// The written form of a suggestion: the mode's name, why, and the mode's parameters by name.
// Only describes; the answer is written by hand.
struct ModeSuggestionForm {
  std::string mode;
  std::string reason;
  std::map<std::string, nlohmann::json> parameters;
};
const codec::Record<ModeSuggestionForm>& codec_describe(const ModeSuggestionForm*);

// {"mode", "reason", "parameters"}
runtime::Task<Answer> suggest_binding_mode(BindingCommandParts engine, std::string control_id,
                                           live_devices::DetectedInput source);

}  // namespace engine::commands::bindings
