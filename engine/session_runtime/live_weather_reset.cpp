/*
 * Copies one flag out of the settings under a read lock, then rewrites the status under its own
 * write lock.
 */
#include "engine/session_runtime/live_weather_reset.hpp"

namespace engine::session_runtime {

runtime::Task<void> reset_live_weather_status(core::AsyncLock<settings::Settings> settings,
                                              core::AsyncLock<core::LiveWeatherStatus> status,
                                              bool stopping) {
  bool enabled = false;
  {
    // The block ends this guard before the status lock is awaited; only the copied flag goes on.
    auto guard = co_await settings->lock.read();
    enabled = settings->value.live_weather.enabled;
  }
  auto guard = co_await status->lock.write();
  status->value.enabled = enabled;
  status->value.state =
      enabled && !stopping ? core::LiveWeatherState::Waiting : core::LiveWeatherState::Disabled;
  status->value.message.reset();
}

}  // namespace engine::session_runtime
