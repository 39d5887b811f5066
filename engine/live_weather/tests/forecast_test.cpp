/*
 * Parses weather answers from JSON text and checks both outcomes: the values of an accepted body
 * and the error text of a refused one. Bodies are joined from strings around one shared `current`
 * object. The first test covers what may be absent, null or unknown, the second what may not, down
 * to the wording of the message.
 */
#include "engine/live_weather/forecast.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using engine::live_weather::OpenMeteoResponse;

// The object is left open after its last member: a test may append more members, then closes it
// and the body around it.
const std::string kCurrent =
    R"("current": {"temperature_2m": 4, "cloud_cover": 100, "precipitation": 0.2, "rain": 0.2, "snowfall": 0)";

TEST(ForecastAnswer, ReadsTheCurrentWeatherAndTheOptionalParts) {
  auto plain = OpenMeteoResponse::deserialize("{" + kCurrent + "}}");
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(plain->current.temperature_2m, 4.0f);
  EXPECT_EQ(plain->current.cloud_cover, 100.0f);
  // The text 0.2 must become the same nearest float as the literal, since this comparison has no
  // tolerance.
  EXPECT_EQ(plain->current.rain, 0.2f);
  EXPECT_FALSE(plain->current.snow_depth);
  EXPECT_FALSE(plain->current.visibility);
  EXPECT_FALSE(plain->hourly);

  // An explicit null reads like an absent member, and unknown members (`extra`, `x`, `timezone`)
  // are skipped, nested values included.
  auto optional = OpenMeteoResponse::deserialize(
      "{" + kCurrent + R"(, "snow_depth": null, "visibility": 24140, "extra": {"a": [1]}},
          "hourly": {"time": [0, 3600], "rain": [0.1, null], "snowfall": [0], "x": "y"},
          "timezone": "GMT"})");
  ASSERT_TRUE(optional) << optional.error().to_string();
  EXPECT_FALSE(optional->current.snow_depth);
  EXPECT_EQ(optional->current.visibility, 24140.0f);
  ASSERT_TRUE(optional->hourly);
  EXPECT_EQ(optional->hourly->time, (std::vector<std::int64_t>{0, 3600}));
  // The null hour keeps its place, so rain entries stay lined up with `time`; `snowfall` may be
  // shorter than `time`.
  ASSERT_EQ(optional->hourly->rain.size(), 2u);
  EXPECT_EQ(optional->hourly->rain[0], 0.1f);
  EXPECT_FALSE(optional->hourly->rain[1]);
  EXPECT_EQ(optional->hourly->snowfall.size(), 1u);

  for (const std::string hourly :
       {R"("hourly": null)", R"("hourly": {"time": [], "rain": [], "snowfall": []})"}) {
    auto r = OpenMeteoResponse::deserialize("{" + kCurrent + "}, " + hourly + "}");
    ASSERT_TRUE(r) << hourly << ": " << r.error().to_string();
    if (r->hourly) {
      EXPECT_TRUE(r->hourly->time.empty());
    }
  }
}

TEST(ForecastAnswer, RefusesBodiesThatDoNotFitWithTheReadersMessage) {
  struct Case {
    std::string body;
    std::string message;  // the text before " at line"
  };
  // Some bodies pin which problem is reported first: with only `cloud_cover` given,
  // `temperature_2m` is the missing field named, and a second `cloud_cover` is a duplicate before
  // its string value is judged. 18446744073709551615 is 2^64 - 1, beyond the largest i64.
  const std::vector<Case> cases = {
      {"{}", "missing field `current`"},
      {R"({"current": null})", "invalid type: null, expected struct CurrentWeather"},
      {R"({"current": "now"})", "invalid type: string \"now\", expected struct CurrentWeather"},
      {R"({"current": {"temperature_2m": 4, "cloud_cover": 1, "precipitation": 0, "snowfall": 0}})",
       "missing field `rain`"},
      {R"({"current": {"cloud_cover": 1}})", "missing field `temperature_2m`"},
      {R"({"current": {"temperature_2m": null, "cloud_cover": 1, "precipitation": 0, "rain": 0, "snowfall": 0}})",
       "invalid type: null, expected f32"},
      {"{" + kCurrent + R"(, "cloud_cover": "50"}})", "duplicate field `cloud_cover`"},
      {R"({"current": {"temperature_2m": 1, "cloud_cover": "50", "precipitation": 0, "rain": 0, "snowfall": 0}})",
       "invalid type: string \"50\", expected f32"},
      {"{" + kCurrent + R"(}, "hourly": {"rain": [], "snowfall": []}})", "missing field `time`"},
      {"{" + kCurrent + R"(}, "hourly": {"time": [1.5], "rain": [], "snowfall": []}})",
       "invalid type: floating point `1.5`, expected i64"},
      {"{" + kCurrent +
           R"(}, "hourly": {"time": [18446744073709551615], "rain": [], "snowfall": []}})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"{" + kCurrent + R"(}, "current": {}})", "duplicate field `current`"},
      {"{" + kCurrent + "}} x", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = OpenMeteoResponse::deserialize(c.body);
    ASSERT_FALSE(r) << c.body;
    const std::string text = r.error().to_string();
    // Only the text before the position is compared; the next check still demands that a position
    // follows.
    EXPECT_EQ(text.substr(0, text.find(" at line")), c.message) << c.body;
    EXPECT_NE(text.find(" at line "), std::string::npos) << text;
  }
  EXPECT_FALSE(OpenMeteoResponse::deserialize("{\"current\": {"));
  EXPECT_FALSE(OpenMeteoResponse::deserialize(""));
}

}  // namespace
