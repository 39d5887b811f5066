// The engine event forwarder: carries the engine's events to the page as the window event
// "engine_event". telemetry_changed never goes; dashboard_snapshot at most once a second and
// dmi_snapshot at most every 100 ms on the monotonic clock; every other kind at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/shell/shell.hpp"
#include "common/clock.hpp"
#include "engine/core/event_bus.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/dmi/sound_intent_carry.hpp"
#include "runtime/runtime.hpp"

namespace app {

inline constexpr std::string_view kEngineEventName = "engine_event";

// The forwarding decision, apart from the bus so that tests drive it with a fake clock.
class EventThrottle {
 public:
  static constexpr std::chrono::nanoseconds kDashboardInterval = std::chrono::seconds(1);
  static constexpr std::chrono::nanoseconds kDmiInterval = std::chrono::milliseconds(100);

  // Whether the event of variant index `kind`, taken at `now`, goes to the page. Only a
  // forwarded snapshot restarts its kind's interval.
  bool admit(std::size_t kind, common::MonoInstant now);

 private:
  static bool due(std::optional<common::MonoInstant>& last, common::MonoInstant now,
                  std::chrono::nanoseconds interval);
  std::optional<common::MonoInstant> last_dashboard_;
  std::optional<common::MonoInstant> last_dmi_;
};

// Runs until the bus closes. A receiver that fell behind logs how many events it lost.
runtime::Task<void> forward_engine_events(shell::Shell& shell, engine::core::EventReceiver receiver,
                                          const common::Clock& clock);

}  // namespace app
