// The settings commands.
#pragma once

#include "engine/commands/answer.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::settings {

// The whole settings object, read under the settings lock.
runtime::Task<Answer> get_settings(const Engine& engine);

}  // namespace engine::commands::settings
