/*
 * Registers the commands for curve presets, curve previews, live weather and virtual accumulators.
 * Small records describe the arguments, command_args maps their keys to members, and output_rows
 * exposes the constant table that joins them to the engine functions.
 */
#include "app/commands/row.hpp"
#include "engine/commands/output/output.hpp"
#include "engine/core/live_weather_json.hpp"

namespace app::commands {

namespace output = engine::commands::output;

namespace {

// Saving takes a name and a definition but no id, while deletion goes by Uuid, so the name is not
// what identifies a preset for removal.
struct PresetArgs {
  std::string name;
  profiles::CurveDef def;
};
constexpr auto command_args(const PresetArgs*) {
  return std::tuple{arg("name", &PresetArgs::name), arg("def", &PresetArgs::def)};
}

struct PresetIdArgs {
  common::Uuid id;
};
constexpr auto command_args(const PresetIdArgs*) {
  return std::tuple{arg("id", &PresetIdArgs::id)};
}

// The preview carries the whole curve definition, so a curve can be evaluated at x without naming
// a saved preset.
struct CurvePointArgs {
  profiles::CurveDef def;
  float x = 0;
};
constexpr auto command_args(const CurvePointArgs*) {
  return std::tuple{arg("def", &CurvePointArgs::def), arg("x", &CurvePointArgs::x)};
}

struct WeatherArgs {
  bool enabled = false;
};
constexpr auto command_args(const WeatherArgs*) {
  return std::tuple{arg("enabled", &WeatherArgs::enabled)};
}

// Reading and resetting share this record, and both identify the accumulator by binding number
// alone, with no profile id.
struct AccumulatorArgs {
  std::uint32_t binding_id = 0;
};
constexpr auto command_args(const AccumulatorArgs*) {
  return std::tuple{arg("bindingId", &AccumulatorArgs::binding_id).alias_after("binding_id")};
}

// The accumulator answer is an optional float, so having no value stays different from a stored
// 0.0. Resetting it passes no phone policy, and neither does saving or deleting a preset, but
// switching live weather does.
constexpr Row kOutputRows[] = {
    row<&output::list_curve_presets, NoArgs, PhoneF32<cp::kCurveFloats>>("list_curve_presets",
                                                                         kOutput),
    row<&output::save_curve_preset, PresetArgs>("save_curve_preset", kOutput),
    row<&output::delete_curve_preset, PresetIdArgs>("delete_curve_preset", kOutput),
    row<&output::preview_curve, CurvePointArgs, PhoneOf<float>>("preview_curve", kOutput),
    row<&output::get_live_weather_status, NoArgs, PhoneOf<engine::core::LiveWeatherStatus>>(
        "get_live_weather_status", kOutput),
    row<&output::set_live_weather_enabled, WeatherArgs, Phone<>>("set_live_weather_enabled",
                                                                 kOutput),
    row<&output::reset_virtual_accumulator, AccumulatorArgs>("reset_virtual_accumulator", kOutput),
    row<&output::get_virtual_accumulator, AccumulatorArgs, PhoneOf<std::optional<float>>>(
        "get_virtual_accumulator", kOutput),
};

}  // namespace

std::span<const Row> output_rows() { return kOutputRows; }

}  // namespace app::commands
