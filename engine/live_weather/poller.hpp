// The weather poller: one task per Train Sim World session that decides when a live weather
// pass runs, watches the player's position for jumps to another place, and reports each
// pass's outcome in the shared live weather status. Started by the session runtime, stopped
// only by aborting its task.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/core/event_bus.hpp"
#include "engine/core/live_weather_status.hpp"
#include "engine/core/shared.hpp"
#include "engine/live_weather/fetch.hpp"
#include "engine/settings/settings.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"

namespace engine::live_weather {

using ClientSlot = core::AsyncLock<std::shared_ptr<tsw_client::TswClient>>;

// Where the poller asks and what it trusts; tests point it at a local HTTPS fake with clocks
// of their own.
struct PollerOptions {
  std::string forecast_base = std::string(kForecastBase);
  // PEM roots for the forecast service; empty: the system's certificate store.
  std::string tls_roots_pem;
  std::shared_ptr<runtime::Sleeper> sleeper;   // null: real time
  std::shared_ptr<const common::Clock> clock;  // null: the system clock
};

// What the engine keeps for the pollers of its sessions: the wake-up that the enable command
// notifies so that a pass starts at once, and the options each new poller starts with.
struct WeatherPollerState {
  runtime::Notify refresh;
  PollerOptions options;
};

// Great-circle distance in metres on a sphere of 12,742 km diameter.
double distance_m(const Position& a, const Position& b);

runtime::Task<void> poll_loop(ClientSlot client_slot, core::AsyncLock<settings::Settings> settings,
                              core::EventBus bus, Status status,
                              std::shared_ptr<live_weather::WeatherPollerState> refresh,
                              PollerOptions options);

// Starts poll_loop on the runtime and hands back its handle at once.
runtime::JoinHandle<void> spawn(runtime::Runtime& rt, ClientSlot client_slot,
                                core::AsyncLock<settings::Settings> settings, core::EventBus bus,
                                Status status,
                                std::shared_ptr<live_weather::WeatherPollerState> refresh,
                                PollerOptions options = {});

}  // namespace engine::live_weather
