// The active profile and the active hardware layout of the profile library.
#pragma once

#include "engine/commands/answer.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::bindings {

// The UUID text, or null; not checked against the library's entries.
runtime::Task<Answer> get_active_profile_id(const Engine& engine);
runtime::Task<Answer> get_active_hardware_layout_id(const Engine& engine);

}  // namespace engine::commands::bindings
