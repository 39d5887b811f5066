/*
 * Runs the reset of the live weather status on a small runtime, once for each pairing of the
 * enabled setting with a stopping session, and checks which members are rewritten and which
 * survive.
 */
#include "engine/session_runtime/live_weather_reset.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"

namespace {

using engine::core::LiveWeatherState;
using engine::core::LiveWeatherStatus;

struct ResetCase {
  bool enabled;
  bool stopping;
  LiveWeatherState state;
};

TEST(LiveWeatherReset, SetsEnabledStateAndMessageFromTheSettingsAndKeepsTheRest) {
  // Waiting needs both an enabled setting and a session that is not stopping; the other three
  // pairings give Disabled.
  const ResetCase cases[] = {
      {true, false, LiveWeatherState::Waiting},
      {true, true, LiveWeatherState::Disabled},
      {false, false, LiveWeatherState::Disabled},
      {false, true, LiveWeatherState::Disabled},
  };
  auto rt = std::move(*runtime::Runtime::create(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "enabled " << c.enabled << ", stopping " << c.stopping);
    auto settings = engine::core::make_async_lock<engine::settings::Settings>();
    settings->value.live_weather.enabled = c.enabled;
    auto status = engine::core::make_async_lock<LiveWeatherStatus>();
    const auto polled = common::UtcTime(std::chrono::seconds(1'736'928'005));
    // Starts from values that no case expects, the opposite flag, the Error state and a message,
    // so a reset that skipped one of them would fail.
    status->value.enabled = !c.enabled;
    status->value.state = LiveWeatherState::Error;
    status->value.message = "forecast unavailable";
    status->value.last_error = "http error";
    status->value.last_poll_at = polled;
    status->value.last_lat = 51.5;
    status->value.transition_progress = 0.25F;

    // The status is read below without its lock, which is sound only once this task has finished.
    ASSERT_TRUE(
        rt->spawn(engine::session_runtime::reset_live_weather_status(settings, status, c.stopping))
            .wait());

    const auto& s = status->value;
    // Follows the setting even while stopping: the second case ends enabled, yet in the Disabled
    // state.
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(s.state, c.state);
    EXPECT_FALSE(s.message.has_value());
    EXPECT_EQ(s.last_error, "http error");
    EXPECT_EQ(s.last_poll_at, polled);
    EXPECT_EQ(s.last_lat, 51.5);
    EXPECT_EQ(s.transition_progress, 0.25F);
  }
}

}  // namespace
