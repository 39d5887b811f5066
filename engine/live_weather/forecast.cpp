/*
 * Binds the JSON member names of a forecast answer to the fields of the forecast structs and
 * decodes a whole body through those bindings, starting at OpenMeteoResponse, whose record leads
 * on to the current and the hourly one.
 */
#include "engine/live_weather/forecast.hpp"

#include "codec/decode.hpp"

namespace engine::live_weather {

const codec::Record<CurrentWeather>& codec_describe(const CurrentWeather*) {
  using C = CurrentWeather;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The name given here turns up in decode errors, as in "expected struct CurrentWeather".
  // The members marked optional are the ones held in std::optional.
  static const auto r = codec::Record<C>("CurrentWeather")
                            .field("temperature_2m", &C::temperature_2m)
                            .field("cloud_cover", &C::cloud_cover)
                            .field("precipitation", &C::precipitation)
                            .field("rain", &C::rain)
                            .field("snowfall", &C::snowfall)
                            .field("snow_depth", &C::snow_depth, codec::optional)
                            .field("visibility", &C::visibility, codec::optional);
  return r;
}

const codec::Record<HourlyWeather>& codec_describe(const HourlyWeather*) {
  using H = HourlyWeather;
  static const auto r = codec::Record<H>("HourlyWeather")
                            .field("time", &H::time)
                            .field("rain", &H::rain)
                            .field("snowfall", &H::snowfall);
  return r;
}

const codec::Record<OpenMeteoResponse>& codec_describe(const OpenMeteoResponse*) {
  using O = OpenMeteoResponse;
  static const auto r = codec::Record<O>("OpenMeteoResponse")
                            .field("current", &O::current)
                            .field("hourly", &O::hourly, codec::optional);
  return r;
}

common::Result<OpenMeteoResponse, codec::Error> OpenMeteoResponse::deserialize(
    std::string_view body) {
  return codec::from_json_text<OpenMeteoResponse>(body);
}

}  // namespace engine::live_weather
