// The status through which live weather reports what it is doing. The engine creates it at
// start-up and holds it behind a reader-writer lock; the session runtime brings it back to its
// starting point whenever the Train Sim World runtime starts or is reset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/timestamp.hpp"

namespace engine::core {

// The seven values written to the simulator's weather endpoints.
struct LiveWeatherValues {
  float temperature = 0.0f;  // degrees Celsius
  float cloudiness = 0.0f;
  float precipitation = 0.0f;
  float wetness = 0.0f;
  float ground_snow = 0.0f;
  float piled_snow = 0.0f;
  float fog_density = 0.0f;
};

enum class LiveWeatherState : std::uint8_t {
  Disabled,
  Waiting,
  WaitingForLocation,
  Fetching,
  Transitioning,
  Live,
  Retrying,
  Error,
};

// What the last failure was, for the interface to say in the user's language; the English text
// beside it goes to the log.
enum class LiveWeatherErrorKind : std::uint8_t {
  NoHttpClient,           // the forecast client could not be built
  ForecastRequestFailed,  // the forecast request failed on its way: no connection, TLS, time-out
  ForecastRefused,        // the forecast service answered with a status other than success
  ForecastUnreadable,     // the forecast answer could not be read
  PositionUnreadable,     // the game's player position was not what a position is
  GameWeatherUnreadable,  // the game's current weather could not be read
  GameWeatherNotWritten,  // the game took no weather value
};

struct LiveWeatherStatus {
  bool enabled = false;
  LiveWeatherState state = LiveWeatherState::Disabled;
  std::optional<std::string> message;
  std::optional<common::UtcTime> last_attempt_at;
  std::optional<common::UtcTime> next_retry_at;
  std::optional<common::UtcTime> last_poll_at;
  std::optional<double> last_lat;
  std::optional<double> last_lon;
  std::optional<LiveWeatherValues> last_applied;
  std::optional<common::UtcTime> transition_started_at;
  std::optional<common::UtcTime> transition_ends_at;
  std::optional<float> transition_progress;
  std::optional<std::string> last_error;
  std::optional<LiveWeatherErrorKind> last_error_kind;

  void fail(LiveWeatherErrorKind kind, std::string text) {
    last_error = std::move(text);
    last_error_kind = kind;
  }
  void clear_error() {
    last_error.reset();
    last_error_kind.reset();
  }
};

}  // namespace engine::core
