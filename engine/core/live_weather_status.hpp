// The status through which live weather reports what it is doing. The engine creates it at
// start-up and holds it behind a reader-writer lock; the session runtime brings it back to its
// starting point whenever the Train Sim World runtime starts or is reset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
};

}  // namespace engine::core
