// One live weather pass: the player's position, the forecast for it, the simulator's current
// weather, and a transition of the seven weather values in steps, reported in the shared
// status and ended by live_weather_updated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "engine/core/event_bus.hpp"
#include "engine/core/live_weather_status.hpp"
#include "engine/core/shared.hpp"
#include "engine/settings/settings.hpp"
#include "http/client.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sleeper.hpp"
#include "tsw_client/client.hpp"

namespace engine::live_weather {

using Status = core::AsyncLock<core::LiveWeatherStatus>;
using Position = std::pair<double, double>;  // latitude, longitude in degrees

// The forecast service's address; a pass asks "{base}/v1/forecast?...".
inline constexpr std::string_view kForecastBase = "https://api.open-meteo.com";
// The largest forecast answer read; a real one is a few kilobytes.
inline constexpr std::size_t kForecastBodyLimit = 1u << 20;

// The simulator's weather endpoints, in the order of LiveWeatherValues.
inline constexpr std::string_view kWeatherEndpoints[7] = {
    "WeatherManager.Temperature", "WeatherManager.Cloudiness", "WeatherManager.Precipitation",
    "WeatherManager.Wetness",     "WeatherManager.GroundSnow", "WeatherManager.PiledSnow",
    "WeatherManager.FogDensity"};

// What a pass needs besides the shared handles: the forecast client and address, and the
// clocks its waits and timestamps are taken from.
struct PassEnvironment {
  std::shared_ptr<http::Client> http;
  std::string forecast_base = std::string(kForecastBase);
  std::shared_ptr<runtime::Sleeper> sleeper;   // monotonic time and waits
  std::shared_ptr<const common::Clock> clock;  // wall time
  common::UtcTime now_utc() const;
};

// A failure with its chain of causes, each as its display text, the nearest cause first.
struct ErrorChain {
  std::string text;
  std::vector<std::string> causes;
};

struct PlayerLocationError {
  enum class Kind : std::uint8_t { Tsw, Invalid };
  Kind kind = Kind::Invalid;
  std::optional<tsw_client::TswError> tsw;  // Tsw
  std::string invalid;                      // Invalid: the whole message
  std::string message() const;
};

struct WeatherError {
  enum class Kind : std::uint8_t { Tsw, Other };
  Kind kind = Kind::Other;
  std::optional<tsw_client::TswError> tsw;  // Tsw: the position is not available yet
  ErrorChain other;                         // Other
  core::LiveWeatherErrorKind reason = core::LiveWeatherErrorKind::ForecastRequestFailed;  // Other
  std::string message() const;
};

// The shortest decimal text that reads back to the same double, never in exponent form
// (51.5, -0.1276, 7).
std::string plain_decimal(double value);
// "/v1/forecast?latitude=...&longitude=...&current=...": the request target of one position.
std::string forecast_target(double latitude, double longitude);

std::optional<float> parse_tsw_number(std::string_view endpoint, const nlohmann::json& reply);
runtime::Task<common::Result<float, ErrorChain>> read_tsw_number(
    std::shared_ptr<const tsw_client::TswClient> client, std::string_view endpoint);
runtime::Task<common::Result<Position, PlayerLocationError>> read_player_location(
    std::shared_ptr<const tsw_client::TswClient> client);

// Sets state and message under the write lock; every state but error also empties the error,
// disabled also next_retry_at and the transition fields.
runtime::Task<void> set_status(Status status, core::LiveWeatherState state, std::string message);

runtime::Task<common::Result<void, WeatherError>> fetch_and_apply(
    const PassEnvironment& env, std::shared_ptr<const tsw_client::TswClient> client,
    core::AsyncLock<settings::Settings> settings, core::EventBus bus, Status status,
    std::optional<Position> position, std::uint32_t transition_secs, bool route_change);

}  // namespace engine::live_weather
