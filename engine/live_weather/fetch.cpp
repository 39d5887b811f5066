/*
 * Carries out one live weather pass: it finds the player's position, fetches the forecast for it,
 * reads the game's present weather and moves the game from one to the other in timed steps.
 * fetch_and_apply drives this in that order, and the helpers turn each failure into an error with
 * a reason and a chain of causes. Progress is published through the shared status, whose lock is
 * taken for short updates and not held across requests. The settings are read again before each
 * step, so switching live weather off ends a running transition. Failures are returned to the
 * caller and not written to the status here.
 */
#include "engine/live_weather/fetch.hpp"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <chrono>
#include <cmath>

#include "engine/core/events.hpp"
#include "engine/live_weather/forecast.hpp"
#include "engine/live_weather/mapping.hpp"

namespace engine::live_weather {

namespace {

using core::LiveWeatherErrorKind;
using core::LiveWeatherState;
using tsw_client::TswErrorKind;

ErrorChain chain(std::string text, std::vector<std::string> causes = {}) {
  return {std::move(text), std::move(causes)};
}

// Leaves the game error empty, so message() answers with the chain's text.
WeatherError other(LiveWeatherErrorKind reason, ErrorChain e) {
  return {WeatherError::Kind::Other, std::nullopt, std::move(e), reason};
}

// The position read's failures that mean the game has no position for us yet.
bool position_not_ready(TswErrorKind kind) {
  return kind == TswErrorKind::ConnectionRefused || kind == TswErrorKind::NullValue ||
         kind == TswErrorKind::NodeNotFound || kind == TswErrorKind::Timeout;
}

// These are failures to reach the game or get its answer in time. With other kinds a repeat is not
// attempted.
bool write_worth_retrying(TswErrorKind kind) {
  return kind == TswErrorKind::ConnectionRefused || kind == TswErrorKind::Timeout ||
         kind == TswErrorKind::Network;
}

std::string status_text(unsigned code) {
  namespace bhttp = boost::beast::http;
  // Codes that Beast does not know map to status::unknown: 429 gives "429 Too Many Requests",
  // while 799 gives "799 <unknown status code>".
  const auto status = bhttp::int_to_status(code);
  std::string reason = status == bhttp::status::unknown
                           ? std::string("<unknown status code>")
                           : std::string(bhttp::obsolete_reason(status));
  return std::to_string(code) + " " + reason;
}

std::chrono::milliseconds to_ms(std::chrono::nanoseconds d) {
  // Rounds up, so that a remainder of 0.4 ms waits 1 ms. Rounded down it would be 0, and the
  // transition loop would go round again without a pause. Negative durations become 0.
  return std::chrono::ceil<std::chrono::milliseconds>(std::max(d, std::chrono::nanoseconds(0)));
}

// Value i belongs to endpoint i of kWeatherEndpoints.
constexpr float core::LiveWeatherValues::*kValues[7] = {
    &core::LiveWeatherValues::temperature,   &core::LiveWeatherValues::cloudiness,
    &core::LiveWeatherValues::precipitation, &core::LiveWeatherValues::wetness,
    &core::LiveWeatherValues::ground_snow,   &core::LiveWeatherValues::piled_snow,
    &core::LiveWeatherValues::fog_density};

float& at(core::LiveWeatherValues& v, std::size_t i) { return v.*kValues[i]; }
float at(const core::LiveWeatherValues& v, std::size_t i) { return v.*kValues[i]; }

runtime::Task<bool> still_enabled(const core::AsyncLock<settings::Settings>& settings) {
  // Without settings, live weather counts as switched off.
  if (!settings) co_return false;
  auto guard = co_await settings->lock.read();
  co_return settings->value.live_weather.enabled;
}

// One endpoint's write with up to four attempts, 1.5 s apart, after unreachable-peer failures.
runtime::Task<common::Result<void, ErrorChain>> write_value(const PassEnvironment& env,
                                                            const tsw_client::TswClient& client,
                                                            std::string_view endpoint,
                                                            float value) {
  // JSON has no form for NaN or infinity, so such a value goes out as null.
  const nlohmann::json body =
      std::isfinite(value) ? nlohmann::json(static_cast<double>(value)) : nlohmann::json(nullptr);
  for (int attempt = 1;; ++attempt) {
    auto written = co_await client.set(tsw_client::EndpointPath(endpoint), body);
    if (written) co_return common::Result<void, ErrorChain>();
    // The fourth failure is final, so there are at most three pauses, 4.5 s in all besides the
    // requests themselves.
    if (attempt >= 4 || !write_worth_retrying(written.error().kind())) {
      co_return common::unexpected(
          chain("PATCH " + std::string(endpoint) + " failed: " + written.error().message()));
    }
    co_await env.sleeper->sleep_for(std::chrono::milliseconds(1500));
  }
}

runtime::Task<common::Result<OpenMeteoResponse, WeatherError>> fetch_forecast(
    const PassEnvironment& env, const Position& position) {
  http::Request request;
  request.url = env.forecast_base + forecast_target(position.first, position.second);
  request.body_limit = kForecastBodyLimit;
  auto response = co_await env.http->send(std::move(request));
  // A failure to send and a failure while reading the body share one reason. A status outside 200
  // to 299, redirects included, and a body that does not decode have reasons of their own.
  if (!response) {
    co_return common::unexpected(
        other(LiveWeatherErrorKind::ForecastRequestFailed, chain(response.error().message)));
  }
  const unsigned code = response->status();
  if (code < 200 || code > 299) {
    co_return common::unexpected(other(LiveWeatherErrorKind::ForecastRefused,
                                       chain("Open-Meteo returned HTTP " + status_text(code))));
  }
  auto body = co_await response->read_body();
  if (!body) {
    co_return common::unexpected(
        other(LiveWeatherErrorKind::ForecastRequestFailed, chain(body.error().message)));
  }
  auto decoded = OpenMeteoResponse::deserialize(*body);
  // The decoder's own message goes in as a cause, which keeps the main text the same for each
  // unreadable body.
  if (!decoded) {
    co_return common::unexpected(
        other(LiveWeatherErrorKind::ForecastUnreadable,
              chain("error decoding response body", {decoded.error().to_string()})));
  }
  co_return std::move(*decoded);
}

}  // namespace

common::UtcTime PassEnvironment::now_utc() const {
  return common::UtcTime(std::chrono::milliseconds(clock->now_ms()));
}

std::string PlayerLocationError::message() const {
  if (kind == Kind::Tsw && tsw) return "TSW6 get DriverAid.PlayerInfo failed: " + tsw->message();
  return invalid;
}

std::string WeatherError::message() const {
  if (kind == Kind::Tsw && tsw) return tsw->message();
  return other.text;
}

std::string plain_decimal(double value) {
  char buf[400];
  // Fixed notation keeps exponents out of the URL: 0.00001 stays as it is and does not become
  // 1e-05. Even the smallest doubles need fewer than 400 characters this way. to_chars adds no
  // terminator, hence the string is built from the two pointers.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  return std::string(buf, end);
}

// For 51.5 and -0.12 the target starts "/v1/forecast?latitude=51.5&longitude=-0.12". It asks for
// times in Unix seconds, the unit in which fetch_and_apply passes the present time.
std::string forecast_target(double latitude, double longitude) {
  std::string out = "/v1/forecast?latitude=";
  out += plain_decimal(latitude);
  out += "&longitude=";
  out += plain_decimal(longitude);
  out +=
      "&current=temperature_2m,cloud_cover,precipitation,rain,snowfall,snow_depth,visibility"
      "&hourly=rain,snowfall&past_hours=24&wind_speed_unit=ms&timeformat=unixtime";
  return out;
}

// Tries the most specific reading first: a bare number, then the field named like the endpoint,
// then the usual value names, and last a lone numeric field. Gives nothing when no reading fits.
std::optional<float> parse_tsw_number(std::string_view endpoint, const nlohmann::json& reply) {
  if (reply.is_number()) return static_cast<float>(reply.get<double>());
  if (!reply.is_object()) return std::nullopt;
  // The part after the last dot or slash is the property's own name: "A/B.C" gives "C". An
  // endpoint with neither is used whole.
  const std::size_t cut = endpoint.find_last_of("./");
  const std::string own(cut == std::string_view::npos ? endpoint : endpoint.substr(cut + 1));
  for (const std::string_view key :
       {std::string_view(own), std::string_view("Value"), std::string_view("ReturnValue"),
        std::string_view("CurrentValue"), std::string_view("InputValue"),
        std::string_view("OutputValue")}) {
    auto it = reply.find(key);
    // A key that is present but not numeric does not end the search; the next name is tried.
    if (it != reply.end() && it->is_number()) return static_cast<float>(it->get<double>());
  }
  std::optional<float> only;
  for (const auto& [name, value] : reply.items()) {
    if (!value.is_number()) continue;
    // Two numeric fields leave no way to choose: {"X": 0.5, "Note": "ok"} gives 0.5, {"X": 0.5,
    // "Y": 1} gives nothing.
    if (only) return std::nullopt;
    only = static_cast<float>(value.get<double>());
  }
  return only;
}

// The client is taken by value, so the coroutine keeps it alive while suspended. The endpoint is
// only a view, and its text must outlast the task.
runtime::Task<common::Result<float, ErrorChain>> read_tsw_number(
    std::shared_ptr<const tsw_client::TswClient> client, std::string_view endpoint) {
  auto reply = co_await client->get(tsw_client::EndpointPath(endpoint));
  if (!reply) co_return common::unexpected(chain(reply.error().message()));
  if (auto number = parse_tsw_number(endpoint, *reply)) co_return *number;
  co_return common::unexpected(chain("GET " + std::string(endpoint) +
                                     " did not return a numeric weather value: " + reply->dump()));
}

runtime::Task<common::Result<Position, PlayerLocationError>> read_player_location(
    std::shared_ptr<const tsw_client::TswClient> client) {
  using E = PlayerLocationError;
  auto reply = co_await client->get(tsw_client::EndpointPath("DriverAid.PlayerInfo"));
  if (!reply) co_return common::unexpected(E{E::Kind::Tsw, reply.error(), {}});
  const nlohmann::json& answer = *reply;
  // Both pointers lead into reply, which stays in the coroutine's frame until the end. They remain
  // null when a field is missing or not a number, so one check covers each of these cases.
  const nlohmann::json* lat = nullptr;
  const nlohmann::json* lon = nullptr;
  if (answer.is_object()) {
    auto geo = answer.find("geoLocation");
    if (geo != answer.end() && geo->is_object()) {
      auto a = geo->find("latitude");
      auto o = geo->find("longitude");
      if (a != geo->end() && a->is_number()) lat = &*a;
      if (o != geo->end() && o->is_number()) lon = &*o;
    }
  }
  if (!lat || !lon) {
    co_return common::unexpected(
        E{E::Kind::Invalid, std::nullopt,
          "geoLocation not found in DriverAid.PlayerInfo response: " + answer.dump()});
  }
  const double latitude = lat->get<double>();
  const double longitude = lon->get<double>();
  // NaN compares false with either limit, so the finite check is needed beside the ranges. The
  // limits themselves, 90 and 180, are accepted.
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::abs(longitude) > 180.0 ||
      std::abs(latitude) > 90.0) {
    co_return common::unexpected(E{E::Kind::Invalid, std::nullopt,
                                   "invalid geoLocation in DriverAid.PlayerInfo response: " +
                                       plain_decimal(latitude) + ", " + plain_decimal(longitude)});
  }
  co_return Position{latitude, longitude};
}

// A null status makes this a no-op.
runtime::Task<void> set_status(Status status, core::LiveWeatherState state, std::string message) {
  if (!status) co_return;
  auto guard = co_await status->lock.write();
  auto& s = status->value;
  s.state = state;
  s.message = std::move(message);
  // Error details survive only while the state is Error. Disabled also drops the retry time and
  // the transition, which other states leave as they are.
  if (state != core::LiveWeatherState::Error) s.clear_error();
  if (state == core::LiveWeatherState::Disabled) {
    s.next_retry_at.reset();
    s.transition_started_at.reset();
    s.transition_ends_at.reset();
    s.transition_progress.reset();
  }
}

// Success does not mean that weather was applied: the task also ends without an error when live
// weather is off. Off at the start leaves the status untouched; off during the transition sets it
// to Disabled.
runtime::Task<common::Result<void, WeatherError>> fetch_and_apply(
    const PassEnvironment& env, std::shared_ptr<const tsw_client::TswClient> client,
    core::AsyncLock<settings::Settings> settings, core::EventBus bus, Status status,
    std::optional<Position> position, std::uint32_t transition_secs, bool route_change) {
  using Done = common::Result<void, WeatherError>;
  if (!co_await still_enabled(settings)) co_return Done();
  {
    // The block ends the write guard before the requests below, so readers of the status need not
    // wait for the network.
    auto guard = co_await status->lock.write();
    auto& s = status->value;
    s.state = core::LiveWeatherState::Fetching;
    s.message = "Fetching live weather";
    s.last_attempt_at = env.now_utc();
    s.clear_error();
    s.transition_started_at.reset();
    s.transition_ends_at.reset();
    s.transition_progress.reset();
  }

  // A position handed in by the caller spares the read from the game.
  if (!position) {
    auto read = co_await read_player_location(client);
    if (!read) {
      const PlayerLocationError& e = read.error();
      // When the game has no position yet, its own error is passed on as Kind::Tsw, so the caller
      // can tell this from a position that could not be read.
      if (e.kind == PlayerLocationError::Kind::Tsw && e.tsw && position_not_ready(e.tsw->kind())) {
        co_return common::unexpected(WeatherError{WeatherError::Kind::Tsw, e.tsw, {}});
      }
      std::vector<std::string> causes;
      if (e.tsw) causes.push_back(e.tsw->message());
      co_return common::unexpected(
          other(LiveWeatherErrorKind::PositionUnreadable, chain(e.message(), std::move(causes))));
    }
    position = *read;
  }

  auto forecast = co_await fetch_forecast(env, *position);
  if (!forecast) co_return common::unexpected(std::move(forecast).error());
  const std::int64_t now_s = env.clock->now_ms() / 1000;
  const core::LiveWeatherConditions conditions = conditions_from_forecast(*forecast, now_s);
  const core::LiveWeatherValues to = values_from_conditions(conditions);

  // All seven present values are read before the first write, so a failed read leaves the game's
  // weather as it was.
  core::LiveWeatherValues from;
  for (std::size_t i = 0; i < 7; ++i) {
    auto value = co_await read_tsw_number(client, kWeatherEndpoints[i]);
    if (!value) {
      const std::string_view before =
          route_change ? "could not read current TSW6 weather before route-change live weather "
                         "transition: "
                       : "could not read current TSW6 weather before starting live weather "
                         "transition: ";
      co_return common::unexpected(other(LiveWeatherErrorKind::GameWeatherUnreadable,
                                         chain(std::string(before) + value.error().text)));
    }
    at(from, i) = *value;
  }

  // At least one second, because the progress below divides by this duration.
  const std::chrono::seconds duration(std::max<std::uint32_t>(transition_secs, 1));
  // Progress runs on the monotonic time, so setting the system clock does not disturb the
  // transition. The UTC times are only reported in the status.
  const common::MonoInstant started = env.sleeper->now();
  const common::UtcTime started_at = env.now_utc();
  const common::UtcTime ends_at = env.now_utc() + duration;
  // Steps are at most 5 s apart. A 12 s transition whose writes took no time would step at 0, 5,
  // 10 and 12 s, one of 3 s at 0 and 3 s.
  const std::chrono::nanoseconds step =
      std::min<std::chrono::nanoseconds>(duration, std::chrono::seconds(5));
  const std::string moving =
      "Transitioning live weather over " + std::to_string(duration.count()) + "s";
  core::LiveWeatherValues current = from;
  for (;;) {
    if (!co_await still_enabled(settings)) {
      co_await set_status(status, core::LiveWeatherState::Disabled,
                          "Live weather was disabled during transition");
      co_return Done();
    }
    const std::chrono::nanoseconds elapsed = env.sleeper->now() - started;
    // Derived from the time that has passed and not from a count of steps, so slow writes or
    // retries make the next step larger and do not stretch the ramp. The cap at 1 keeps a late
    // step from overshooting. From 10 to 20, a progress of 0.25 gives 12.5.
    const float progress =
        std::min(1.0f, static_cast<float>(std::chrono::duration<double>(elapsed).count()) /
                           static_cast<float>(duration.count()));
    for (std::size_t i = 0; i < 7; ++i)
      at(current, i) = at(from, i) + (at(to, i) - at(from, i)) * progress;
    for (std::size_t i = 0; i < 7; ++i) {
      auto written = co_await write_value(env, *client, kWeatherEndpoints[i], at(current, i));
      // Values written before the failing one stay in the game; nothing is rolled back.
      if (!written) {
        co_return common::unexpected(
            other(LiveWeatherErrorKind::GameWeatherNotWritten, std::move(written).error()));
      }
    }
    {
      // Reached only after all seven writes succeeded, so last_applied is a complete set from one
      // step.
      auto guard = co_await status->lock.write();
      auto& s = status->value;
      s.state = core::LiveWeatherState::Transitioning;
      s.message = moving;
      s.transition_started_at = started_at;
      s.transition_ends_at = ends_at;
      s.transition_progress = progress;
      s.last_applied = current;
      s.clear_error();
    }
    // Tested after the writes, so the loop does not finish before a step at full progress has been
    // written.
    if (progress >= 1.0f) break;
    // Measured again after the writes, which may have used up the step. With nothing left, the
    // loop goes straight on to the final step.
    const std::chrono::nanoseconds left = duration - (env.sleeper->now() - started);
    if (left > std::chrono::nanoseconds(0))
      co_await env.sleeper->sleep_for(to_ms(std::min(step, left)));
  }

  {
    // The transition fields are cleared together with the change to Live, under one lock, so a
    // reader does not see a finished pass with leftover progress. The block closes before the
    // event is sent, so a receiver can read the status at once.
    const common::UtcTime done_at = env.now_utc();
    auto guard = co_await status->lock.write();
    auto& s = status->value;
    s.state = core::LiveWeatherState::Live;
    s.message = "Live weather applied";
    s.last_poll_at = done_at;
    s.last_lat = position->first;
    s.last_lon = position->second;
    s.last_applied = current;
    s.transition_started_at.reset();
    s.transition_ends_at.reset();
    s.transition_progress.reset();
    s.clear_error();
  }
  (void)bus.send(
      core::events::LiveWeatherUpdated{position->first, position->second, conditions, current});
  co_return Done();
}

}  // namespace engine::live_weather
