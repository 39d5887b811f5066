/*
 * Runs the weather poller against a fake game server and a fake forecast service, with a clock and
 * sleeper that the tests control. Each fixture test prepares settings, slot or servers, calls
 * start(), and then watches the shared status, the logs and the recorded requests. Two kinds of
 * waiting matter: settles() leaves the clock alone, while advance_until() moves it, so a test can
 * tell work done at once from work done after a delay. The last test checks the distance function
 * that the jump detection thresholds are stated in.
 */
#include "engine/live_weather/poller.hpp"

#include <gtest/gtest.h>

#include "engine/live_weather/tests/weather_fixture.hpp"
#include "testing/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace engine::live_weather;
using engine::core::LiveWeatherErrorKind;
using engine::core::LiveWeatherState;
using nlohmann::json;

// Owns what the poller shares with a test: the client slot, the refresh signal and the task
// handle. Settings and slot must be prepared before start(), because the poller may begin its
// first pass immediately.
class WeatherPoller : public weather_test::WeatherTest {
 protected:
  WeatherPoller() {
    // With no transition time a pass reaches Live directly; the transition test sets its own 30
    // seconds.
    settings->value.live_weather.transition_secs = 0;
    EXPECT_TRUE(run(store_client()));
  }
  // The task is aborted here, before the members and the base fixture it works with are destroyed.
  ~WeatherPoller() override {
    if (poller) poller->abort();
  }
  // The slot is filled under its write lock, which has to be awaited, hence a coroutine run from
  // the constructor.
  runtime::Task<void> store_client() {
    auto guard = co_await slot->lock.write();
    slot->value = std::const_pointer_cast<tsw_client::TswClient>(client);
  }

  void start(PollerOptions options = {}) {
    options.forecast_base = forecast.base_url();
    // The test certificate is only a default: a test that passes its own text, such as an invalid
    // one, keeps it.
    if (options.tls_roots_pem.empty()) options.tls_roots_pem = ca.certificate_pem();
    options.sleeper = sleeper;
    options.clock = clock;
    poller = spawn(*rt, slot, settings, bus, status, refresh, std::move(options));
  }

  // Waits, without moving the clock, until the poller sleeps and the condition holds.
  bool settles(const std::function<bool()>& condition) {
    // A sleeping poller has finished its current round, so the status checked afterwards is not
    // about to change. The 10 s are a limit on waiting, not a move of the clock.
    return eventually([&] { return !sleeper->pending().empty() && condition(); }, 10s);
  }
  std::size_t position_reads() const { return count_requests("GET", "/get/DriverAid.PlayerInfo"); }
  void place_player(double lat, double lon) {
    server.set_value("DriverAid.PlayerInfo",
                     json{{"geoLocation", {{"latitude", lat}, {"longitude", lon}}}});
  }
  // One wake-up of the poller: the clock moves to its deadline and it reads the position once.
  void wake_once() {
    // The count is taken before the clock moves, so a read from an earlier round cannot pass for
    // the new one. Waiting for the next sleep then lets the round finish, including any forecast
    // request.
    const auto reads = position_reads();
    ASSERT_TRUE(advance_until([&] { return position_reads() > reads; }));
    ASSERT_TRUE(settles([] { return true; }));
  }

  ClientSlot slot = engine::core::make_async_lock<std::shared_ptr<tsw_client::TswClient>>();
  std::shared_ptr<engine::live_weather::WeatherPollerState> refresh =
      std::make_shared<engine::live_weather::WeatherPollerState>();
  std::optional<runtime::JoinHandle<void>> poller;
};

TEST_F(WeatherPoller, RunsAPassAtOnceAndAJumpOfFiveKilometresForcesTheNext) {
  testing_support::LogCapture logs;
  place_player(50, 8);
  start();
  ASSERT_TRUE(advance_until([&] { return status_now().state == LiveWeatherState::Live; }));
  ASSERT_TRUE(settles([&] { return status_now().next_retry_at.has_value(); }));
  EXPECT_EQ(forecast_requests().size(), 1u);
  EXPECT_EQ(status_now().last_lat, 50.0);
  EXPECT_EQ(*status_now().next_retry_at, status_now().last_attempt_at.value() + 600s);

  // 4993 m between two readings: no pass.
  place_player(50.0449, 8);
  wake_once();
  EXPECT_EQ(forecast_requests().size(), 1u);
  // Back, then 5004 m from the last reading: a pass at once, long before the interval.
  place_player(50, 8);
  wake_once();
  place_player(50.045, 8);
  const auto before = clock->now_mono();
  ASSERT_TRUE(advance_until([&] { return forecast_requests().size() == 2; }));
  // The next regular pass would be 600 s after the first, so a request within 10 s can only come
  // from the jump.
  EXPECT_LE(clock->now_mono() - before, 10s);
  ASSERT_TRUE(advance_until([&] { return status_now().last_lat == 50.045; }));
  EXPECT_TRUE(logs.contains("detected route/location change; forcing live weather refresh"));
  // rfind with position 0 tests for a prefix; the rest of the query is left open.
  EXPECT_EQ(forecast_requests()[1].target.rfind("/v1/forecast?latitude=50.045&longitude=8&", 0),
            0u);
}

TEST_F(WeatherPoller, AGameThatRefusesConnectionsIsWaitedForAndTriedAgainAMinuteLater) {
  // The server must be down before the poller starts, since the first pass runs at once.
  server.stop_listening();
  start();
  ASSERT_TRUE(settles([&] {
    return status_now().state == LiveWeatherState::WaitingForLocation &&
           status_now().next_retry_at.has_value();
  }));
  const auto waiting = status_now();
  EXPECT_EQ(waiting.message, "Waiting for TSW player location");
  EXPECT_FALSE(waiting.last_error);
  EXPECT_EQ(*waiting.next_retry_at, *waiting.last_attempt_at + 60s);
  EXPECT_TRUE(forecast_requests().empty());

  server.start_listening();
  // settles() did not move the clock, so the whole 60 s retry delay still lies ahead and can be
  // compared exactly.
  const auto from = clock->now_mono();
  ASSERT_TRUE(advance_until([&] { return forecast_requests().size() == 1; }));
  EXPECT_EQ(clock->now_mono() - from, 60s);
  ASSERT_TRUE(advance_until([&] { return status_now().state == LiveWeatherState::Live; }));
}

TEST_F(WeatherPoller, AFailedPassIsShownAsAnErrorAndTriedAgain) {
  testing_support::LogCapture logs;
  answer_forecast(503, "");
  start();
  ASSERT_TRUE(settles(
      [&] { return status_now().state == LiveWeatherState::Error && status_now().next_retry_at; }));
  const auto failed = status_now();
  EXPECT_EQ(failed.message, "Weather poll failed; retrying");
  EXPECT_EQ(failed.last_error, "Open-Meteo returned HTTP 503 Service Unavailable");
  EXPECT_EQ(failed.last_error_kind, LiveWeatherErrorKind::ForecastRefused);
  // Without this flag the loop would pass even if no matching record had been logged.
  bool warned = false;
  for (const auto& r : logs.records()) {
    if (r.target == "weather_poller" && r.message == "weather poll failed") {
      warned = true;
      EXPECT_EQ(r.field("cause"), "");
    }
  }
  EXPECT_TRUE(warned);

  answer_forecast(200, weather_test::kForecast);
  ASSERT_TRUE(advance_until([&] { return status_now().state == LiveWeatherState::Live; }));
  // One refused request and one retry; the success must also clear both error members.
  EXPECT_EQ(forecast_requests().size(), 2u);
  EXPECT_FALSE(status_now().last_error);
  EXPECT_FALSE(status_now().last_error_kind);
}

TEST_F(WeatherPoller, SwitchedOffItShowsDisabledAndSwitchedOnWithTheSignalItPassesAtOnce) {
  settings->value.live_weather.enabled = false;
  start();
  ASSERT_TRUE(settles([&] { return status_now().state == LiveWeatherState::Disabled; }));
  EXPECT_EQ(status_now().message, "Live weather is disabled");
  EXPECT_FALSE(status_now().next_retry_at);
  // While switched off, the poller does not even ask the game for the position.
  EXPECT_EQ(position_reads(), 0u);

  // The setting changes before the signal; the other way round the poller could wake, still find
  // itself disabled and go back to sleep.
  enable(true);
  refresh->refresh.notify_one();
  // No time moves: the signal alone starts the pass.
  ASSERT_TRUE(eventually([&] { return forecast_requests().size() == 1; }, 10s));
  ASSERT_TRUE(advance_until([&] { return status_now().state == LiveWeatherState::Live; }));
}

TEST_F(WeatherPoller, SwitchedOffDuringATransitionItKeepsNoRetryTime) {
  settings->value.live_weather.transition_secs = 30;
  start();
  ASSERT_TRUE(advance_until([&] { return status_now().state == LiveWeatherState::Transitioning; }));
  enable(false);
  ASSERT_TRUE(advance_until([&] {
    return status_now().message ==
           std::optional<std::string>("Live weather was disabled during transition");
  }));
  // Waits for the poller to sleep again, because a retry time could otherwise still be written
  // after the message appeared.
  ASSERT_TRUE(settles([] { return true; }));
  EXPECT_EQ(status_now().state, LiveWeatherState::Disabled);
  EXPECT_FALSE(status_now().next_retry_at);
}

TEST_F(WeatherPoller, WithoutAnHttpClientItSaysWhyAndStops) {
  testing_support::LogCapture logs;
  PollerOptions options;
  options.tls_roots_pem = "not a certificate";
  start(options);
  // The task has to end by itself here, unlike in the other tests, where it runs until aborted.
  ASSERT_TRUE(poller->wait_for(10s));
  const auto s = status_now();
  EXPECT_EQ(s.state, LiveWeatherState::Error);
  ASSERT_TRUE(s.last_error);
  EXPECT_NE(s.last_error->find("TLS"), std::string::npos) << *s.last_error;
  EXPECT_EQ(s.last_error_kind, LiveWeatherErrorKind::NoHttpClient);
  EXPECT_TRUE(logs.contains("failed to build HTTP client; weather poller will not run"));
  EXPECT_EQ(position_reads(), 0u);
}

TEST_F(WeatherPoller, WithoutAGameClientItWaitsInsteadOfSpinning) {
  // Replaces the slot the constructor filled; start() hands over whichever slot is current, so
  // this must come first.
  slot = engine::core::make_async_lock<std::shared_ptr<tsw_client::TswClient>>();
  start();
  ASSERT_TRUE(settles([] { return true; }));
  // Exactly one sleep of 10 s is pending, which shows that the loop pauses between looks at the
  // empty slot.
  EXPECT_EQ(sleeper->pending(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(10)});
  EXPECT_EQ(position_reads(), 0u);
}

TEST(WeatherDistance, GreatCircleOnTheProgramsEarth) {
  // These are the two steps of the jump test, 7 m below and 4 m above the 5000 m limit.
  EXPECT_NEAR(distance_m({50, 8}, {50.0449, 8}), 4993, 1);
  EXPECT_NEAR(distance_m({50, 8}, {50.045, 8}), 5004, 1);
  EXPECT_NEAR(distance_m({51.5, -0.1}, {48.85, 2.35}), 342'000, 1500);
  EXPECT_EQ(distance_m({10, 20}, {10, 20}), 0.0);
}

}  // namespace
