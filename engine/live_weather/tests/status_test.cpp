/*
 * Checks the live weather status in two respects: how it is written as JSON and what a change of
 * state clears. The first test compares the direct text form with the form built through a JSON
 * value, which differ in member order and in the digits of floats. The second fills a status
 * completely, applies set_status for three states and looks at what is left.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "codec/write.hpp"
#include "engine/core/live_weather_json.hpp"
#include "engine/live_weather/fetch.hpp"
#include "testing/fake_tsw/block_on.hpp"

namespace {

using namespace std::chrono_literals;
using engine::core::LiveWeatherState;
using engine::core::LiveWeatherStatus;

common::UtcTime at(std::int64_t unix_ms) {
  return common::UtcTime(std::chrono::milliseconds(unix_ms));
}

TEST(LiveWeatherStatusForms, TextAndValueFormsWriteEveryMemberInTheirOrder) {
  // An empty status still writes all its members, the unset ones as null, so a reader can rely on
  // each key being there.
  EXPECT_EQ(
      codec::to_json_text(LiveWeatherStatus{}),
      R"({"enabled":false,"state":"disabled","message":null,"last_attempt_at":null,"next_retry_at":null,"last_poll_at":null,"last_lat":null,"last_lon":null,"last_applied":null,"transition_started_at":null,"transition_ends_at":null,"transition_progress":null,"last_error":null,"last_error_kind":null})");

  LiveWeatherStatus s;
  s.enabled = true;
  s.state = LiveWeatherState::Transitioning;
  // The two times differ by 250 ms to show both forms: a whole second is written without a
  // fraction, the other with `.250`.
  s.last_attempt_at = at(1'736'928'005'000);
  s.next_retry_at = at(1'736'928'005'250);
  s.transition_progress = 0.05f;
  s.last_lat = 51.5;
  // JSON has no NaN, so the wetness given here must come out as null in both forms.
  s.last_applied = engine::core::LiveWeatherValues{4.5f, 0.75f, 0, NAN, 0, 0, 0.05f};
  // Sets the error text and its kind together; both appear in the expected output.
  s.fail(engine::core::LiveWeatherErrorKind::ForecastRefused, "HTTP 503");
  EXPECT_EQ(
      codec::to_json_text(s),
      R"({"enabled":true,"state":"transitioning","message":null,"last_attempt_at":"2025-01-15T08:00:05+00:00","next_retry_at":"2025-01-15T08:00:05.250+00:00","last_poll_at":null,"last_lat":51.5,"last_lon":null,"last_applied":{"temperature":4.5,"cloudiness":0.75,"precipitation":0.0,"wetness":null,"ground_snow":0.0,"piled_snow":0.0,"fog_density":0.05},"transition_started_at":null,"transition_ends_at":null,"transition_progress":0.05,"last_error":"HTTP 503","last_error_kind":"forecast_refused"})");
  // Here the keys are sorted by name and floats are widened to double, so 0.05f appears as
  // 0.05000000074505806 where the direct text has 0.05.
  const auto value = codec::to_json_value(s);
  EXPECT_EQ(
      value.dump(),
      R"({"enabled":true,"last_applied":{"cloudiness":0.75,"fog_density":0.05000000074505806,"ground_snow":0.0,"piled_snow":0.0,"precipitation":0.0,"temperature":4.5,"wetness":null},"last_attempt_at":"2025-01-15T08:00:05+00:00","last_error":"HTTP 503","last_error_kind":"forecast_refused","last_lat":51.5,"last_lon":null,"last_poll_at":null,"message":null,"next_retry_at":"2025-01-15T08:00:05.250+00:00","state":"transitioning","transition_ends_at":null,"transition_progress":0.05000000074505806,"transition_started_at":null})");
}

TEST(LiveWeatherStatusForms, SetStatusEmptiesWhatItsStateLeavesBehind) {
  struct Case {
    LiveWeatherState state;
    bool keeps_error, keeps_retry, keeps_transition;
  };
  // Waiting drops only the error, Error keeps everything, and Disabled also drops the retry time
  // and the transition, as nothing is scheduled any more.
  const std::vector<Case> cases = {
      {LiveWeatherState::WaitingForLocation, false, true, true},
      {LiveWeatherState::Error, true, true, true},
      {LiveWeatherState::Disabled, false, false, false},
  };
  for (const auto& c : cases) {
    auto status = engine::core::make_async_lock<LiveWeatherStatus>();
    auto& s = status->value;
    // Every group is filled first, so an empty member afterwards must have been cleared by
    // set_status.
    s.state = LiveWeatherState::Error;
    s.fail(engine::core::LiveWeatherErrorKind::ForecastRequestFailed, "before");
    s.next_retry_at = at(1);
    s.transition_started_at = s.transition_ends_at = at(2);
    s.transition_progress = 0.5f;
    s.last_applied = engine::core::LiveWeatherValues{};
    s.last_poll_at = at(3);
    s.last_lat = 1;
    s.last_lon = 2;
    boost::asio::io_context io;
    // set_status is a coroutine and needs something to drive it. The lambda captures by reference
    // and lives until the end of this statement, so block_on must finish the task within it.
    fake_tsw::block_on(io, [&]() -> runtime::Task<int> {
      co_await engine::live_weather::set_status(status, c.state, "now");
      co_return 0;
    }());
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.message, "now");
    EXPECT_EQ(s.last_error.has_value(), c.keeps_error);
    EXPECT_EQ(s.last_error_kind.has_value(), c.keeps_error);
    EXPECT_EQ(s.next_retry_at.has_value(), c.keeps_retry);
    EXPECT_EQ(s.transition_started_at.has_value(), c.keeps_transition);
    EXPECT_EQ(s.transition_ends_at.has_value(), c.keeps_transition);
    EXPECT_EQ(s.transition_progress.has_value(), c.keeps_transition);
    // The last applied values, poll time and position survive all three states, Disabled included.
    EXPECT_TRUE(s.last_applied && s.last_poll_at && s.last_lat && s.last_lon);
  }
}

}  // namespace
