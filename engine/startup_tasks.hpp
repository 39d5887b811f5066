// The two small background tasks that engine start-up starts on its own: the health task,
// which publishes a health snapshot at once and then every five seconds, and the companion
// auto-start task, which tries once to start the companion display server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "engine/event_bus.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sleeper.hpp"
#include "runtime/timer.hpp"

namespace engine {

inline constexpr runtime::Duration kHealthPeriod = std::chrono::seconds(5);

// The mean round-trip time of the simulator client in force at the moment of the call (the
// client may be replaced while the engine runs); 0 without samples. Must not wait for the
// client's samples.
using RttReader = std::function<runtime::Task<std::uint32_t>()>;

// Never returns. Each tick publishes health_snapshot with rtt_ms from `current_rtt_ms`; the
// other three figures are not measured and stay zero. Missed ticks fire back to back. Time is
// the sleeper's (real time without one).
runtime::Task<void> health_task(EventBus bus, RttReader current_rtt_ms,
                                runtime::Duration period = kHealthPeriod,
                                std::shared_ptr<runtime::Sleeper> sleeper = nullptr);

// Starts the companion display server; the failure's text on error.
using CompanionStarter = std::function<runtime::Task<common::Result<void, std::string>>()>;

// One attempt; a failure is logged as a warning with target companion_display.
runtime::Task<void> companion_autostart_task(CompanionStarter start_server);

}  // namespace engine
