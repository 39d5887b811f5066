/*
 * Turns a decoded forecast into the game's weather values in two stages: the first brings the
 * answer into plain conditions and adds up past rain and snowfall with weights that fall with age,
 * the second scales those conditions to the game's ranges. Neither stage keeps state, and the
 * caller passes the time in, so the same input gives the same output.
 */
#include "engine/live_weather/mapping.hpp"

#include <algorithm>
#include <cmath>

namespace engine::live_weather {

namespace {

// Hours since the entry's time; entries at or after now are 0 hours old. The difference is
// taken in double: the answer's times may lie anywhere in the 64-bit range.
float hour_age(std::int64_t now, std::int64_t at) {
  const double seconds = static_cast<double>(now) - static_cast<double>(at);
  return std::max(0.0f, static_cast<float>(seconds / 3600.0));
}

// A missing entry counts as 0, and so does NaN, because std::max returns its first argument when
// the comparison is false.
float not_negative(std::optional<float> v) { return std::max(0.0f, v.value_or(0.0f)); }

}  // namespace

core::LiveWeatherConditions conditions_from_forecast(const OpenMeteoResponse& answer,
                                                     std::int64_t now) {
  const CurrentWeather& c = answer.current;
  core::LiveWeatherConditions out;
  out.temperature_c = c.temperature_2m;
  const float cover = std::clamp(c.cloud_cover, 0.0f, 100.0f);
  // The cast cuts off the fraction, so 75.9 becomes 75. NaN is caught first, as converting it to
  // an integer is undefined.
  out.cloud_cover_pct = std::isnan(cover) ? 0 : static_cast<std::uint8_t>(cover);
  out.precipitation_mm_h = std::max(0.0f, c.precipitation);
  out.rain_mm_h = std::max(0.0f, c.rain);
  out.snow_depth_m = std::max(0.0f, c.snow_depth ? *c.snow_depth : c.snowfall / 1000.0f);
  out.visibility_m = c.visibility ? std::max(0.0f, *c.visibility) : 10000.0f;

  out.recent_rain_mm_weighted = out.rain_mm_h;
  out.recent_snowfall_cm_weighted = 0.0f;
  if (answer.hourly) {
    const HourlyWeather& h = *answer.hourly;
    const std::size_t rain_n = std::min(h.time.size(), h.rain.size());
    for (std::size_t i = 0; i < rain_n; ++i) {
      const float age = hour_age(now, h.time[i]);
      // The current rain is already in the sum at full weight, so entries under half an hour old
      // are left out. 1 mm from two hours ago adds 0.7 * 0.7 = 0.49.
      if (age >= 0.5f && age <= 6.0f) {
        out.recent_rain_mm_weighted += std::pow(0.7f, age) * not_negative(h.rain[i]);
      }
    }
    const std::size_t snow_n = std::min(h.time.size(), h.snowfall.size());
    for (std::size_t i = 0; i < snow_n; ++i) {
      const float age = hour_age(now, h.time[i]);
      if (age <= 24.0f) {
        out.recent_snowfall_cm_weighted += std::pow(0.85f, age) * not_negative(h.snowfall[i]);
      }
    }
  }
  return out;
}

core::LiveWeatherValues values_from_conditions(const core::LiveWeatherConditions& c) {
  core::LiveWeatherValues v;
  v.temperature = c.temperature_c;
  v.cloudiness = static_cast<float>(c.cloud_cover_pct) / 100.0f;
  v.precipitation = std::min(1.0f, c.precipitation_mm_h / 10.0f);
  v.wetness = c.temperature_c < -2.0f
                  ? 0.0f
                  : std::min(1.0f, std::max(0.0f, c.recent_rain_mm_weighted / 10.0f));
  v.ground_snow = std::min(1.0f, 2.0f * c.snow_depth_m);
  v.piled_snow = std::min(1.0f, c.recent_snowfall_cm_weighted / 5.0f);
  // 10 km of visibility or more gives 0, 5 km gives 0.025, and none at all gives 0.05.
  v.fog_density = 0.05f * (1.0f - std::min(1.0f, std::max(0.0f, c.visibility_m / 10000.0f)));
  return v;
}

}  // namespace engine::live_weather
