/*
 * Runs live weather passes in an endless loop that wakes at least every ten seconds while idle.
 * Each turn reads the settings, takes the current client, looks up the player's position, and then
 * either goes back to waiting or runs fetch_and_apply. A pass runs when next_poll is reached, when
 * the refresh signal or a switch to enabled pulls next_poll forward, or when the position has
 * jumped. The outcome of the pass sets the next due time, which is kept in monotonic time and
 * published in the status as wall time.
 */
#include "engine/live_weather/poller.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cmath>
#include <numbers>

#include "logging/logging.hpp"

namespace engine::live_weather {

namespace {

using namespace std::chrono_literals;
using core::LiveWeatherState;
using Instant = common::MonoInstant;

// Upper bound on one idle wait. It sets how soon a changed setting or a position jump is noticed
// between two passes.
constexpr auto kLongestWait = 10s;
// Floor for the configured interval: a setting of 10 seconds still polls once a minute.
constexpr auto kShortestInterval = 60s;
constexpr auto kRetryDelay = 60s;
constexpr auto kHttpTimeout = 15s;
constexpr double kRouteChangeM = 5000.0;
constexpr std::string_view kTarget = "weather_poller";

// True when the refresh signal ended the wait.
runtime::Task<bool> wait_until(runtime::Sleeper& sleeper, Instant deadline,
                               live_weather::WeatherPollerState* refresh) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Rounded up to whole milliseconds, so that the wait does not end a fraction before the deadline
  // and make the caller loop again for the rest.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - sleeper.now());
  if (left <= 0ms) co_return false;
  if (!refresh) {
    co_await sleeper.sleep_for(left);
    co_return false;
  }
  // The operator finishes with whichever side ends first and cancels the other; index 1 is the
  // notification.
  auto outcome = co_await (sleeper.sleep_for(left) || refresh->refresh.notified());
  co_return outcome.index() == 1;
}

std::string joined(const std::vector<std::string>& causes) {
  std::string out;
  for (const auto& c : causes) {
    if (!out.empty()) out += ": ";
    out += c;
  }
  return out;
}

// The defaults stand when there is no settings handle, so without settings live weather counts as
// disabled.
struct LiveWeatherCopy {
  bool enabled = false;
  std::uint32_t interval = 600;
  std::uint32_t transition = 60;
};

runtime::Task<LiveWeatherCopy> read_settings(const core::AsyncLock<settings::Settings>& settings) {
  LiveWeatherCopy out;
  if (!settings) co_return out;
  // The lock is held just for the copy. The loop works on that copy for the rest of its turn, so
  // the values it uses belong together.
  auto guard = co_await settings->lock.read();
  const auto& lw = settings->value.live_weather;
  out = {lw.enabled, lw.poll_interval_secs, lw.transition_secs};
  co_return out;
}

}  // namespace

// Haversine formula. One degree of latitude comes to about 111.2 km, so a jump of 0.05 degrees
// (5.6 km) passes the route change limit and one of 0.04 degrees (4.4 km) does not. The squared
// sine makes the result right across the 180 degree meridian without wrapping the longitudes.
double distance_m(const Position& a, const Position& b) {
  constexpr double kRad = std::numbers::pi / 180.0;
  const double p1 = a.first * kRad;
  const double p2 = b.first * kRad;
  const double dp = p2 - p1;
  const double dl = (b.second - a.second) * kRad;
  const double h = std::sin(dp / 2) * std::sin(dp / 2) +
                   std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 12'742'000.0 * std::asin(std::sqrt(h));
}

// The handles are taken by value because they must live in the coroutine's frame: the task goes on
// after the caller has returned, and the waits use the refresh state through a raw pointer.
runtime::Task<void> poll_loop(ClientSlot client_slot, core::AsyncLock<settings::Settings> settings,
                              core::EventBus bus, Status status,
                              std::shared_ptr<live_weather::WeatherPollerState> refresh,
                              PollerOptions options) {
  PassEnvironment env;
  env.forecast_base = options.forecast_base;
  env.sleeper = options.sleeper ? options.sleeper : runtime::SteadySleeper::shared();
  // The system clock is a singleton that nobody here owns, hence the deleter that does nothing.
  env.clock = options.clock ? options.clock
                            : std::shared_ptr<const common::Clock>(&common::SystemClock::instance(),
                                                                   [](const common::Clock*) {});
  {
    http::ClientOptions http_options;
    http_options.timeout = kHttpTimeout;
    http_options.tls_roots_pem = options.tls_roots_pem;
    auto executor = co_await boost::asio::this_coro::executor;
    auto built = http::Client::create(executor, std::move(http_options));
    if (!built) {
      LOG_ERROR(kTarget, "failed to build HTTP client; weather poller will not run",
                {{"error", built.error().message}});
      // Shown to the user, who would otherwise see live weather waiting for ever.
      if (status) {
        auto guard = co_await status->lock.write();
        status->value.state = core::LiveWeatherState::Error;
        status->value.message = "Live weather cannot run: no HTTP client";
        status->value.fail(core::LiveWeatherErrorKind::NoHttpClient, built.error().message);
        status->value.next_retry_at.reset();
      }
      co_return;
    }
    env.http = std::move(*built);
  }
  runtime::Sleeper& sleeper = *env.sleeper;

  // Due at once, so an enabled poller runs its first pass without waiting for an interval.
  Instant next_poll = sleeper.now();
  Instant pass_started = next_poll;
  std::optional<Position> last_position;
  bool was_enabled = (co_await read_settings(settings)).enabled;

  for (;;) {
    const Instant deadline = std::min(next_poll, sleeper.now() + kLongestWait);
    // A refresh signal makes the pass due now; the checks for enabled, client and position below
    // still apply.
    if (co_await wait_until(sleeper, deadline, refresh.get())) next_poll = sleeper.now();

    const LiveWeatherCopy config = co_await read_settings(settings);
    if (!config.enabled) {
      was_enabled = false;
      // Forgotten so that the first position after live weather is enabled again is not compared
      // with one from before.
      last_position.reset();
      next_poll = sleeper.now() + kLongestWait;
      co_await set_status(status, core::LiveWeatherState::Disabled, "Live weather is disabled");
      continue;
    }
    if (!was_enabled) {
      was_enabled = true;
      next_poll = sleeper.now();
    }

    std::shared_ptr<const tsw_client::TswClient> client;
    // The pointer is copied under the lock and the lock released, so the pass keeps its client
    // alive without blocking whoever replaces the one in the slot.
    if (client_slot) {
      auto guard = co_await client_slot->lock.read();
      client = client_slot->value;
    }
    if (!client) {
      // Nothing to ask yet: a full wait, so that a due pass does not spin.
      if (co_await wait_until(sleeper, sleeper.now() + kLongestWait, refresh.get()))
        next_poll = sleeper.now();
      continue;
    }

    std::optional<Position> position;
    bool route_change = false;
    // A failed read is not an error here. The position stays empty, which leaves the reading to
    // the pass, and last_position is kept, so a jump is still seen at the next successful read.
    if (auto read = co_await read_player_location(client)) {
      // Compared with the previous read and not with the place of the last pass, so distance
      // covered gradually does not add up to a route change.
      if (last_position && distance_m(*last_position, *read) >= kRouteChangeM) {
        LOG_INFO(kTarget, "detected route/location change; forcing live weather refresh",
                 {{"previous_lat", last_position->first},
                  {"previous_lon", last_position->second},
                  {"current_lat", read->first},
                  {"current_lon", read->second}});
        route_change = true;
      }
      last_position = *read;
      position = *read;
    }
    if (!route_change && sleeper.now() < next_poll) continue;

    // The next pass is counted from here, so the transition is part of the interval: with 600 s
    // and a pass of 65 s, 535 s remain.
    pass_started = sleeper.now();
    auto result = co_await fetch_and_apply(env, client, settings, bus, status, position,
                                           config.transition, route_change);
    std::chrono::nanoseconds delay = kRetryDelay;
    if (result) {
      delay = std::max<std::chrono::nanoseconds>(std::chrono::seconds(config.interval),
                                                 kShortestInterval);
    } else if (result.error().kind == WeatherError::Kind::Tsw) {
      co_await set_status(status, core::LiveWeatherState::WaitingForLocation,
                          "Waiting for TSW player location");
    } else {
      const ErrorChain& e = result.error().other;
      LOG_WARN(kTarget, "weather poll failed", {{"error", e.text}, {"cause", joined(e.causes)}});
      // This guard ends with the branch. It has to, because the write lock is taken again below.
      auto guard = co_await status->lock.write();
      status->value.state = core::LiveWeatherState::Error;
      status->value.message = "Weather poll failed; retrying";
      status->value.fail(result.error().reason, e.text);
    }
    next_poll = pass_started + delay;

    // Monotonic time cannot be shown to the user, so the time left is added to the wall clock. It
    // is held at 0 for a pass that took longer than its delay.
    const auto until_next = std::max<std::chrono::nanoseconds>(next_poll - sleeper.now(), 0ns);
    const common::UtcTime next_at =
        env.now_utc() + std::chrono::duration_cast<common::UtcTime::duration>(until_next);
    auto guard = co_await status->lock.write();
    // A pass that found live weather switched off leaves no retry time behind.
    if (status->value.state != core::LiveWeatherState::Disabled)
      status->value.next_retry_at = next_at;
  }
}

runtime::JoinHandle<void> spawn(runtime::Runtime& rt, ClientSlot client_slot,
                                core::AsyncLock<settings::Settings> settings, core::EventBus bus,
                                Status status,
                                std::shared_ptr<live_weather::WeatherPollerState> refresh,
                                PollerOptions options) {
  return rt.spawn(poll_loop(std::move(client_slot), std::move(settings), std::move(bus),
                            std::move(status), std::move(refresh), std::move(options)));
}

}  // namespace engine::live_weather
