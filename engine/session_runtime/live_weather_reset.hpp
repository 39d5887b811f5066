// Brings the live weather status back to its starting point from the settings: when the Train
// Sim World runtime starts (waiting, when live weather is on) and when it is reset at a stop
// (disabled). Only `enabled`, `state` and `message` change.
#pragma once

#include "engine/core/live_weather_status.hpp"
#include "engine/core/shared.hpp"
#include "engine/settings/settings.hpp"
#include "runtime/runtime.hpp"

namespace engine::session_runtime {

// Takes the settings' lock, then the status's, never both at once.
runtime::Task<void> reset_live_weather_status(core::AsyncLock<settings::Settings> settings,
                                              core::AsyncLock<core::LiveWeatherStatus> status,
                                              bool stopping);

}  // namespace engine::session_runtime
