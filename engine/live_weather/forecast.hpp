// The answer of the Open-Meteo forecast service that a live weather pass reads: the current
// weather at the train's position and the hourly rain and snowfall of the past day.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "codec/record.hpp"
#include "common/result.hpp"

namespace engine::live_weather {

struct CurrentWeather {
  float temperature_2m = 0.0f;      // °C
  float cloud_cover = 0.0f;         // percent
  float precipitation = 0.0f;       // mm, taken as mm/h
  float rain = 0.0f;                // mm, taken as mm/h
  float snowfall = 0.0f;            // cm
  std::optional<float> snow_depth;  // m
  std::optional<float> visibility;  // m
};

// Parallel by index; the lists may differ in length.
struct HourlyWeather {
  std::vector<std::int64_t> time;  // Unix seconds
  std::vector<std::optional<float>> rain;
  std::vector<std::optional<float>> snowfall;
};

struct OpenMeteoResponse {
  CurrentWeather current;
  std::optional<HourlyWeather> hourly;

  // The whole body as one JSON value; members not listed above are skipped.
  static common::Result<OpenMeteoResponse, codec::Error> deserialize(std::string_view body);
};

const codec::Record<CurrentWeather>& codec_describe(const CurrentWeather*);
const codec::Record<HourlyWeather>& codec_describe(const HourlyWeather*);
const codec::Record<OpenMeteoResponse>& codec_describe(const OpenMeteoResponse*);

}  // namespace engine::live_weather
