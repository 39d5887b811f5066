// The output commands: the curve presets (listed, saved, deleted) and a curve's value at one
// input, a binding's virtual accumulator read or put back to its reset value, and the live
// weather status as the interface should show it.
#pragma once

#include <cstdint>
#include <string>

#include "common/uuid.hpp"
#include "engine/commands/answer.hpp"
#include "engine/engine.hpp"
#include "profiles/curve.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::output {

// The parts of the engine that the output commands use.
using OutputCommandParts = PartsOf<EngineBasics, Stores, InputRoad, Telemetry, Sessions>;

// Every preset, built-in and user-made, in the store's order.
runtime::Task<Answer> list_curve_presets(OutputCommandParts engine);
// The new preset's id as a JSON string. A user preset of the same name is replaced; a file
// that cannot be written fails the command and the preset is not kept.
runtime::Task<Answer> save_curve_preset(OutputCommandParts engine, std::string name,
                                        profiles::CurveDef def);
// Refuses an unknown id ("preset not found") and a built-in preset; a file that cannot be
// written fails the command and the preset stays.
runtime::Task<Answer> delete_curve_preset(OutputCommandParts engine, common::Uuid id);
// The curve's value at x (clamped to 0..1), or null when it is not finite.
runtime::Task<Answer> preview_curve(OutputCommandParts engine, profiles::CurveDef def, float x);
// The accumulator's value, or null when the binding has none or it is not finite.
runtime::Task<Answer> get_virtual_accumulator(OutputCommandParts engine, std::uint32_t binding_id);
// An id without an accumulator changes nothing.
runtime::Task<Answer> reset_virtual_accumulator(OutputCommandParts engine,
                                                std::uint32_t binding_id);
// The poller's status with `enabled` from the settings; "disabled" while live weather is off
// or no Train Sim World session is active (then without a message).
runtime::Task<Answer> get_live_weather_status(OutputCommandParts engine);
// Saves live_weather.enabled (a failed save changes nothing and answers its error), brings the
// status up to date, wakes the poller of a running Train Sim World session and announces the
// settings.
runtime::Task<Answer> set_live_weather_enabled(OutputCommandParts engine, bool enabled);

}  // namespace engine::commands::output
