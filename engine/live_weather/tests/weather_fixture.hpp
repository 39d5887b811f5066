// What the live weather suites share: the fake game, a local HTTPS forecast service with a
// certificate authority of the test's own, a hand-moved clock, and the shared handles.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/event_bus.hpp"
#include "engine/live_weather/fetch.hpp"
#include "engine/settings/settings.hpp"
#include "runtime/sleeper.hpp"
#include "testing/fake_tsw/test_fixture.hpp"
#include "testing/tls_fake/tls_fake.hpp"

namespace weather_test {

inline const std::string kForecast = R"({"latitude": 50.1, "longitude": 8.7,
  "current": {"time": 1700000000, "temperature_2m": 4.5, "cloud_cover": 75, "precipitation": 1.0,
              "rain": 1.0, "snowfall": 0, "snow_depth": 0.1, "visibility": 5000},
  "hourly": {"time": [1699996400], "rain": [2.0], "snowfall": [0.5]}})";

class WeatherTest : public fake_tsw::FakeGameTest {
 protected:
  WeatherTest() {
    settings->value.live_weather.enabled = true;
    env.http = make_http(ca.certificate_pem());
    env.forecast_base = forecast.base_url();
    env.sleeper = sleeper;
    env.clock = clock;
  }

  std::shared_ptr<http::Client> make_http(const std::string& roots) {
    http::ClientOptions options;
    options.timeout = std::chrono::seconds(5);
    options.tls_roots_pem = roots;
    return http::Client::create(rt->executor(), options).value();
  }

  void answer_forecast(unsigned status, std::string body) {
    std::lock_guard lock(reply_mutex);
    reply = {status, std::move(body)};
  }
  std::vector<tls_fake::HttpsRequest> forecast_requests() const { return forecast.requests(); }

  engine::core::LiveWeatherStatus status_now() {
    auto guard = run(status_copy());
    return *guard;
  }
  runtime::Task<engine::core::LiveWeatherStatus> status_copy() {
    auto guard = co_await status->lock.read();
    co_return status->value;
  }
  void enable(bool on) { EXPECT_TRUE(run(set_enabled(on))); }
  runtime::Task<void> set_enabled(bool on) {
    auto guard = co_await settings->lock.write();
    settings->value.live_weather.enabled = on;
  }

  // Moves the hand clock by each sleep that begins until the condition holds, calling
  // `at_each_sleep` before each move; false when it still fails after 20 s.
  bool advance_until(const std::function<bool()>& condition,
                     const std::function<void()>& at_each_sleep = {}) {
    return eventually(
        [&] {
          // The sleeps are taken before the check: a sleep that began before it cannot hide
          // what happened before that sleep.
          const auto pending = sleeper->pending();
          if (condition()) return true;
          if (!pending.empty()) {
            if (at_each_sleep) at_each_sleep();
            sleeper->advance(pending.front());
          }
          return false;
        },
        std::chrono::seconds(20));
  }

  // Runs the task, moving the hand clock by each sleep that it starts, until it ends.
  template <class T>
  common::Result<T, runtime::Error> run_moving_time(runtime::Task<T> task,
                                                    std::function<void()> at_each_sleep = {}) {
    auto handle = rt->spawn(std::move(task));
    advance_until([&] { return handle.is_finished(); }, at_each_sleep);
    auto result = handle.wait_for(std::chrono::seconds(10));
    if (!result) handle.abort();
    return result;
  }

  tls_fake::Authority ca = tls_fake::Authority::create();
  std::mutex reply_mutex;
  tls_fake::HttpsReply reply{200, kForecast};
  tls_fake::HttpsServer forecast{ca.issue("IP:127.0.0.1"), [this](const tls_fake::HttpsRequest&) {
                                   std::lock_guard lock(reply_mutex);
                                   return reply;
                                 }};
  std::shared_ptr<runtime::ManualSleeper> sleeper = std::make_shared<runtime::ManualSleeper>(clock);
  engine::live_weather::PassEnvironment env;
  engine::core::AsyncLock<engine::settings::Settings> settings =
      engine::core::make_async_lock<engine::settings::Settings>();
  engine::live_weather::Status status =
      engine::core::make_async_lock<engine::core::LiveWeatherStatus>();
  engine::core::EventBus bus = engine::core::EventBus::create();
};

}  // namespace weather_test
