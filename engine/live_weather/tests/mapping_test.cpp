/*
 * Feeds hand-built weather answers through two steps, conditions_from_forecast and then
 * values_from_conditions, and checks the seven resulting targets. Current values are tested alone
 * first, then the hourly lists, whose entries are weighted by their age relative to a fixed
 * `kNow`. Because the time is passed in, no test depends on the real clock. The last test puts
 * timestamps at both ends of the 64-bit range.
 */
#include "engine/live_weather/mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace engine::live_weather;

constexpr std::int64_t kNow = 1'736'928'000;  // a whole hour

// Leaves snow depth, visibility and the hourly part empty, so a test sets just the optional parts
// it is about.
OpenMeteoResponse answer(float temperature, float cover, float precipitation, float rain,
                         float snowfall) {
  OpenMeteoResponse a;
  a.current = {temperature, cover, precipitation, rain, snowfall, std::nullopt, std::nullopt};
  return a;
}

TEST(WeatherMapping, CurrentValuesAloneMapToTheSevenTargets) {
  struct Case {
    const char* name;
    OpenMeteoResponse in;
    float temperature, cloudiness, precipitation, wetness, ground_snow, piled_snow, fog;
  };
  auto with = [](OpenMeteoResponse a, std::optional<float> depth, std::optional<float> vis) {
    a.current.snow_depth = depth;
    a.current.visibility = vis;
    return a;
  };
  // Rain and precipitation count in tenths and stop at 1: rain 4 gives 0.4, rain 25 gives 1. Cloud
  // cover loses its fraction before scaling, so 55.9 gives 0.55. Wetting still happens at exactly
  // -2 degrees but not at -2.1. Fog falls from 0.05 at 0 m through 0.025 at 5000 m to 0 at 20000
  // m.
  const std::vector<Case> cases = {
      {"rain only, no hourly part", answer(8, 55.9f, 3, 4, 0), 8, 0.55f, 0.3f, 0.4f, 0, 0, 0},
      {"heavy rain is capped", answer(8, 100, 30, 25, 0), 8, 1, 1, 1, 0, 0, 0},
      {"-2 still wets", answer(-2.0f, 0, 0, 5, 0), -2, 0, 0, 0.5f, 0, 0, 0},
      {"-2.1 never wets", answer(-2.1f, 0, 0, 50, 0), -2.1f, 0, 0, 0, 0, 0, 0},
      {"cloud cover above 100", answer(1, 150, 0, 0, 0), 1, 1, 0, 0, 0, 0, 0},
      {"cloud cover below 0", answer(1, -5, 0, 0, 0), 1, 0, 0, 0, 0, 0, 0},
      {"negative rain and precipitation", answer(1, 0, -3, -4, 0), 1, 0, 0, 0, 0, 0, 0},
      {"snowfall in thousandths", answer(-5, 0, 0, 0, 2.5f), -5, 0, 0, 0, 0.005f, 0, 0},
      {"deep snow", with(answer(-5, 0, 0, 0, 2.5f), 0.6f, std::nullopt), -5, 0, 0, 0, 1, 0, 0},
      {"visibility 5000 m", with(answer(1, 0, 0, 0, 0), std::nullopt, 5000), 1, 0, 0, 0, 0, 0,
       0.025f},
      {"visibility 0 m", with(answer(1, 0, 0, 0, 0), std::nullopt, 0), 1, 0, 0, 0, 0, 0, 0.05f},
      {"visibility 20000 m", with(answer(1, 0, 0, 0, 0), std::nullopt, 20000), 1, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto conditions = conditions_from_forecast(c.in, kNow);
    const auto v = values_from_conditions(conditions);
    EXPECT_FLOAT_EQ(v.temperature, c.temperature) << c.name;
    EXPECT_FLOAT_EQ(v.cloudiness, c.cloudiness) << c.name;
    EXPECT_FLOAT_EQ(v.precipitation, c.precipitation) << c.name;
    EXPECT_FLOAT_EQ(v.wetness, c.wetness) << c.name;
    EXPECT_FLOAT_EQ(v.ground_snow, c.ground_snow) << c.name;
    EXPECT_FLOAT_EQ(v.piled_snow, c.piled_snow) << c.name;
    EXPECT_NEAR(v.fog_density, c.fog, 1e-7) << c.name;
  }
  // An absent visibility is taken as 10000 m, which is why the cases above without one expect no
  // fog.
  const auto missing_visibility = conditions_from_forecast(answer(1, 0, 0, 0, 0), kNow);
  EXPECT_EQ(missing_visibility.visibility_m, 10000.0f);
  EXPECT_EQ(conditions_from_forecast(answer(1, 55.9f, 0, 0, 0), kNow).cloud_cover_pct, 55);
}

TEST(WeatherMapping, RecentHoursCountLessTheOlderTheyAre) {
  auto a = answer(5, 0, 0, 0.4f, 0);
  // Each hour of age multiplies rain by 0.7: 0.4 now, 1.0 * 0.7 from one hour ago and 2.0 * 0.343
  // from three hours ago make 1.786, hence a wetness of 0.1786. The empty snowfall list does not
  // stop the rain from counting.
  a.hourly = HourlyWeather{{kNow - 3600, kNow - 3 * 3600}, {1.0f, 2.0f}, {}};
  auto c = conditions_from_forecast(a, kNow);
  EXPECT_NEAR(c.recent_rain_mm_weighted, 0.4f + 0.7f + 2.0f * 0.343f, 1e-5);
  EXPECT_NEAR(values_from_conditions(c).wetness, 0.1786f, 1e-4);

  struct Window {
    std::int64_t age_s;
    float rain_weight;  // of 1 mm of hourly rain
    float snow_weight;  // of 1 cm of hourly snowfall
  };
  // Rain counts at ages of 30 minutes and 6 hours but not at 29 minutes or 6 hours 1 minute. Snow
  // has no lower limit, fades by 0.85 per hour and still counts at 24 hours; a stamp after now
  // gets weight 1, not more.
  const std::vector<Window> windows = {
      {-600, 0, 1},  // stamped after now: no rain, full snow
      {0, 0, 1},
      {29 * 60, 0, std::pow(0.85f, 29.0f / 60.0f)},
      {1800, std::pow(0.7f, 0.5f), std::pow(0.85f, 0.5f)},
      {6 * 3600, std::pow(0.7f, 6.0f), std::pow(0.85f, 6.0f)},
      {6 * 3600 + 60, 0, std::pow(0.85f, 6.0f + 1.0f / 60.0f)},
      {24 * 3600, 0, std::pow(0.85f, 24.0f)},
      {25 * 3600, 0, 0},
  };
  for (const auto& w : windows) {
    auto one = answer(5, 0, 0, 0, 0);
    // One unit of rain and one of snowfall make the weighted sums equal to the weights themselves.
    one.hourly = HourlyWeather{{kNow - w.age_s}, {1.0f}, {1.0f}};
    auto got = conditions_from_forecast(one, kNow);
    EXPECT_NEAR(got.recent_rain_mm_weighted, w.rain_weight, 1e-6) << w.age_s;
    EXPECT_NEAR(got.recent_snowfall_cm_weighted, w.snow_weight, 1e-6) << w.age_s;
  }
  EXPECT_NEAR(std::pow(0.85f, 24.0f), 0.0202f, 1e-4);

  // Unequal lists count up to the shorter one; null and negative values count as 0.
  auto uneven = answer(5, 0, 0, 0, 0);
  // Only two times exist, so the 9.0 and both 2.0 entries are ignored. The -4.0 must not lower the
  // sum, which is why the snowfall is expected to be exactly 0.
  uneven.hourly = HourlyWeather{
      {kNow - 3600, kNow - 7200}, {1.0f, 5.0f, 9.0f}, {std::nullopt, -4.0f, 2.0f, 2.0f}};
  auto u = conditions_from_forecast(uneven, kNow);
  EXPECT_NEAR(u.recent_rain_mm_weighted, 0.7f + 5.0f * 0.49f, 1e-5);
  EXPECT_EQ(u.recent_snowfall_cm_weighted, 0.0f);
  EXPECT_NEAR(values_from_conditions(conditions_from_forecast(
                                         [&] {
                                           auto s = answer(-3, 0, 0, 0, 0);
                                           // With an empty rain list the snowfall still counts: 10
                                           // cm stamped now is enough for a full `piled_snow`.
                                           s.hourly = HourlyWeather{{kNow}, {}, {10.0f}};
                                           return s;
                                         }(),
                                         kNow))
                  .piled_snow,
              1.0f, 0);
}

// The answer's times are whole numbers of any size: the oldest one possible is far too old to
// count, the latest one possible is stamped after now.
TEST(WeatherMapping, TimesAtTheEndsOfTheirRangeCountByTheirAge) {
  struct Case {
    std::int64_t at;
    float snow_weight;
  };
  // `kNow` minus the smallest int64 does not fit in an int64, so the age cannot come from a plain
  // signed subtraction; a wrapped result could make the oldest stamp look like a future one and
  // give it full snow weight.
  for (const Case c : {Case{std::numeric_limits<std::int64_t>::min(), 0.0f},
                       Case{std::numeric_limits<std::int64_t>::max(), 1.0f}}) {
    auto one = answer(5, 0, 0, 0, 0);
    one.hourly = HourlyWeather{{c.at}, {1.0f}, {1.0f}};
    auto got = conditions_from_forecast(one, kNow);
    EXPECT_EQ(got.recent_rain_mm_weighted, 0.0f) << c.at;
    EXPECT_EQ(got.recent_snowfall_cm_weighted, c.snow_weight) << c.at;
  }
}

}  // namespace
