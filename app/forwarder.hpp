// The engine event forwarder: carries the engine's events to the page as the window event
// "engine_event". telemetry_changed never goes; dashboard_snapshot at most once a second and
// dmi_snapshot at most every 100 ms on the monotonic clock; every other kind at once.
#pragma once

#include <chrono>
#include <memory>
#include <vector>
#include <optional>

#include "app/shell/shell.hpp"
#include "common/clock.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/event_bus.hpp"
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

// Keeps the sound intents of DMI snapshots that the throttle drops and hands them to the next
// snapshot that goes to the page, so that no one-shot sound is lost between two forwarded
// snapshots. Intents already carried (same kind and time) are not repeated.
class SoundIntentCarry {
 public:
  static constexpr std::size_t kMaxPending = 64;

  void keep(const engine::DmiSnapshot& dropped);
  // The snapshot to send: `forwarded` itself when nothing waits, else a copy with the kept
  // intents first.
  std::shared_ptr<const engine::DmiSnapshot> carry(std::shared_ptr<const engine::DmiSnapshot> forwarded);

 private:
  std::vector<engine::dmi::SoundIntent> pending_;
};

// Runs until the bus closes. A receiver that fell behind logs how many events it lost.
runtime::Task<void> forward_engine_events(shell::Shell& shell, engine::EventReceiver receiver,
                                          const common::Clock& clock);

}  // namespace app
