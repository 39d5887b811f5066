// The small background task that engine start-up starts on its own: the health task, which
// publishes a health snapshot at once and then every five seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "engine/core/event_bus.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sleeper.hpp"
#include "runtime/timer.hpp"

namespace engine::startup {

inline constexpr runtime::Duration kHealthPeriod = std::chrono::seconds(5);

// The mean round-trip time of the simulator client in force at the moment of the call (the
// client may be replaced while the engine runs); 0 without samples. Must not wait for the
// client's samples.
using RttReader = std::function<runtime::Task<std::uint32_t>()>;

// Never returns. Each tick publishes health_snapshot with rtt_ms from `current_rtt_ms`; the
// other three figures are not measured and stay zero. Missed ticks fire back to back. Time is
// the sleeper's (real time without one).
runtime::Task<void> health_task(core::EventBus bus, RttReader current_rtt_ms,
                                runtime::Duration period = kHealthPeriod,
                                std::shared_ptr<runtime::Sleeper> sleeper = nullptr);

}  // namespace engine::startup
