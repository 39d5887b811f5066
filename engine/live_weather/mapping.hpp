// A forecast answer turned into the conditions at the train's position and into the seven
// values of Train Sim World's weather manager. Pure single-precision arithmetic.
#pragma once

#include <cstdint>

#include "engine/core/events.hpp"
#include "engine/core/live_weather_status.hpp"
#include "engine/live_weather/forecast.hpp"

namespace engine::live_weather {

// now: whole seconds since the Unix epoch.
core::LiveWeatherConditions conditions_from_forecast(const OpenMeteoResponse& answer,
                                                     std::int64_t now);
core::LiveWeatherValues values_from_conditions(const core::LiveWeatherConditions& conditions);

}  // namespace engine::live_weather
