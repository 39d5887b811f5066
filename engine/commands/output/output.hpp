// The output commands: saving a curve preset, putting a binding's virtual accumulator back to
// its reset value, and the live weather status as the interface should show it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/commands/answer.hpp"
#include "engine/engine.hpp"
#include "profiles/curve.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::output {

// The new preset's id as a JSON string. A user preset of the same name is replaced; a file
// that cannot be written fails the command and the preset is not kept.
runtime::Task<Answer> save_curve_preset(const Engine& engine, std::string name,
                                        profiles::CurveDef def);
// An id without an accumulator changes nothing.
runtime::Task<Answer> reset_virtual_accumulator(const Engine& engine, std::uint32_t binding_id);
// The poller's status with `enabled` from the settings; "disabled" while live weather is off
// or no Train Sim World session is active (then without a message).
runtime::Task<Answer> get_live_weather_status(const Engine& engine);

}  // namespace engine::commands::output
