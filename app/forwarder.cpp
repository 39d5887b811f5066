/*
 * Drains the engine's event bus in a coroutine and emits the events that pass the throttle to the
 * shell as JSON. Sound intents of refused DMI snapshots are handed to a carry, which is applied to
 * the next snapshot let through. Lag, refusal and a failed write each end the handling of one
 * receive but not the loop; another receive error ends it.
 */
#include "app/forwarder.hpp"

#include <fmt/format.h>

#include "app/crash_report.hpp"
#include "engine/event_json/event_json.hpp"
#include "logging/logging.hpp"

namespace app {

// An empty last passes at once. With a 100 ms interval, arrivals at 0, 60 and 120 ms pass, fail
// and pass, and the next is due at 220 ms.
bool EventThrottle::due(std::optional<common::MonoInstant>& last, common::MonoInstant now,
                        std::chrono::nanoseconds interval) {
  // An earlier reading later than this one cannot be measured against: drop.
  if (last && (now < *last || now - *last < interval)) return false;
  last = now;
  return true;
}

bool EventThrottle::admit(std::size_t kind, common::MonoInstant now) {
  switch (kind) {
    case engine::core::kTelemetryChangedIndex:
      return false;
    case engine::core::kDashboardSnapshotIndex:
      return due(last_dashboard_, now, kDashboardInterval);
    case engine::core::kDmiSnapshotIndex:
      return due(last_dmi_, now, kDmiInterval);
    default:
      return true;
  }
}

runtime::Task<void> forward_engine_events(shell::Shell& shell, engine::core::EventReceiver receiver,
                                          const common::Clock& clock) {
  EventThrottle throttle;
  engine::dmi::SoundIntentCarry sounds;
  for (;;) {
    auto next = co_await receiver.recv();
    if (!next) {
      if (next.error().kind == runtime::ErrorKind::Lagged) {
        const std::uint64_t dropped = next.error().lagged;
        LOG_WARN("Kestrelink_app",
                 fmt::format("engine event bus lagged; {} event(s) dropped", dropped),
                 {{"dropped", dropped}});
        continue;
      }
      co_return;  // closed
    }
    auto* dmi = std::get_if<engine::core::events::DmiSnapshot>(&*next);
    if (!throttle.admit(next->index(), clock.now_mono())) {
      // Has to come before the skip, because this snapshot itself is never emitted.
      if (dmi && dmi->snapshot) sounds.keep(*dmi->snapshot);
      continue;
    }
    // dmi points into next, so this changes the event that is serialized below.
    if (dmi) dmi->snapshot = sounds.carry(std::move(dmi->snapshot));
    try {
      shell.emit(kEngineEventName, engine::event_json::serialize_engine_event(*next));
    } catch (...) {
      // An event that cannot be written is lost; the forwarder goes on.
      (void)report_caught(std::current_exception());
    }
  }
}

}  // namespace app
