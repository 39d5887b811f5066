#include "app/forwarder.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/crash_report.hpp"
#include "logging/logging.hpp"

namespace app {

bool EventThrottle::due(std::optional<common::MonoInstant>& last, common::MonoInstant now,
                        std::chrono::nanoseconds interval) {
  // An earlier reading later than this one cannot be measured against: drop.
  if (last && (now < *last || now - *last < interval)) return false;
  last = now;
  return true;
}

bool EventThrottle::admit(std::size_t kind, common::MonoInstant now) {
  switch (kind) {
    case engine::kTelemetryChangedIndex:
      return false;
    case engine::kDashboardSnapshotIndex:
      return due(last_dashboard_, now, kDashboardInterval);
    case engine::kDmiSnapshotIndex:
      return due(last_dmi_, now, kDmiInterval);
    default:
      return true;
  }
}

namespace {
bool same_intent(const engine::dmi::SoundIntent& a, const engine::dmi::SoundIntent& b) {
  return a.kind == b.kind && a.timestamp_ms == b.timestamp_ms;
}
}  // namespace

void SoundIntentCarry::keep(const engine::DmiSnapshot& dropped) {
  for (const auto& intent : dropped.sound_intents) {
    if (std::any_of(pending_.begin(), pending_.end(),
                    [&](const auto& p) { return same_intent(p, intent); })) {
      continue;
    }
    // A page that cannot keep up loses the oldest sounds first.
    if (pending_.size() == kMaxPending) pending_.erase(pending_.begin());
    pending_.push_back(intent);
  }
}

std::shared_ptr<const engine::DmiSnapshot> SoundIntentCarry::carry(
    std::shared_ptr<const engine::DmiSnapshot> forwarded) {
  if (pending_.empty() || !forwarded) return forwarded;
  auto copy = std::make_shared<engine::DmiSnapshot>(*forwarded);
  std::vector<engine::dmi::SoundIntent> intents = std::move(pending_);
  pending_.clear();
  for (const auto& intent : forwarded->sound_intents) {
    if (std::none_of(intents.begin(), intents.end(),
                     [&](const auto& p) { return same_intent(p, intent); })) {
      intents.push_back(intent);
    }
  }
  copy->sound_intents = std::move(intents);
  return copy;
}

runtime::Task<void> forward_engine_events(shell::Shell& shell, engine::EventReceiver receiver,
                                          const common::Clock& clock) {
  EventThrottle throttle;
  SoundIntentCarry sounds;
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
    auto* dmi = std::get_if<engine::events::DmiSnapshot>(&*next);
    if (!throttle.admit(next->index(), clock.now_mono())) {
      if (dmi && dmi->snapshot) sounds.keep(*dmi->snapshot);
      continue;
    }
    if (dmi) dmi->snapshot = sounds.carry(std::move(dmi->snapshot));
    try {
      shell.emit(kEngineEventName, engine::serialize_engine_event(*next));
    } catch (...) {
      // An event that cannot be written is lost; the forwarder goes on.
      (void)report_caught(std::current_exception());
    }
  }
}

}  // namespace app
