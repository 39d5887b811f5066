#include "app/commands/row.hpp"
#include "engine/commands/output/output.hpp"

namespace app::commands {

namespace output = engine::commands::output;

namespace {

constexpr Row kOutputRows[] = {
    {"list_curve_presets", kOutput, &run<&output::list_curve_presets>,
     companion(&cp::run_f32<&output::list_curve_presets, cp::kCurveFloats>)},
    {"save_curve_preset", kOutput,
     &run<&output::save_curve_preset, Arg<std::string, "name">, Arg<profiles::CurveDef, "def">>,
     kDesktopOnly},
    {"delete_curve_preset", kOutput, &run<&output::delete_curve_preset, Arg<common::Uuid, "id">>,
     kDesktopOnly},
    {"preview_curve", kOutput,
     &run<&output::preview_curve, Arg<profiles::CurveDef, "def">, Arg<float, "x">>,
     companion(&cp::run_of<float, &output::preview_curve, cp::Req<profiles::CurveDef, "def">,
                           cp::Req<float, "x">>)},
    {"get_live_weather_status", kOutput, &run<&output::get_live_weather_status>,
     companion(&cp::run<&output::get_live_weather_status>)},
    {"set_live_weather_enabled", kOutput,
     &run<&output::set_live_weather_enabled, Arg<bool, "enabled">>,
     companion(&cp::run<&output::set_live_weather_enabled, cp::Req<bool, "enabled">>)},
    {"reset_virtual_accumulator", kOutput,
     &run<&output::reset_virtual_accumulator, Arg<std::uint32_t, "bindingId">>, kDesktopOnly},
    {"get_virtual_accumulator", kOutput,
     &run<&output::get_virtual_accumulator, Arg<std::uint32_t, "bindingId">>,
     companion(&cp::run_of<std::optional<float>, &output::get_virtual_accumulator,
                           cp::Req<std::uint32_t, "bindingId", "binding_id">>)},
};

}  // namespace

std::span<const Row> output_rows() { return kOutputRows; }

}  // namespace app::commands
