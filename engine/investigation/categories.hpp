// The telemetry categories of endpoint paths: which kind of telemetry a path delivers, by the
// built-in telemetry endpoint catalogue and, for paths outside it, by keywords.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/unicode.hpp"

namespace engine::investigation {

enum class TelemetryCategory : std::uint8_t {
  Speed,
  Acceleration,
  Direction,
  BrakeGauges,
  Effort,
  PowerAndBrakeControls,
  WheelSlip,
  TractionLock,
  Doors,
  RouteData,
  SpeedControl,
  Pzb,
  Lzb,
  Sifa,
  Identity,
};
inline constexpr std::size_t kTelemetryCategoryCount = 15;

// "Speed telemetry", "Acceleration telemetry", ..., "Train identity".
std::string_view telemetry_category_label(TelemetryCategory category);

// The catalogue row that the path, or the path cut at its last "." (repeatedly), names; else
// the keyword rules on the path's compact key.
std::optional<TelemetryCategory> classify_endpoint_category(std::string_view path);
// The same with the path's compact key already at hand.
std::optional<TelemetryCategory> classify_endpoint_category(std::string_view path,
                                                            std::string_view compact);

// Whether the dashboard reads the endpoint already: a catalogue row has it as its path or as
// one of its aliases, byte for byte.
bool in_dashboard_catalogue(std::string_view endpoint_path);

using common::normalize_key;

}  // namespace engine::investigation
