// The plug-in library pushes nothing: one task per connection asks it at a fixed period
// whether the locomotive changed (then reads its name and controller list) and reads the
// telemetry, and broadcasts what it finds. It runs until aborted.
//
//   auto [events, rx, task] = tsc_client::poller::spawn_poller(rt, client, 250);
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/broadcast.hpp"
#include "runtime/runtime.hpp"
#include "tsc_client/lib.hpp"

namespace tsc_client::poller {

struct LocoChanged {
  std::string name;                     // empty when reading it failed
  std::vector<TscController> controls;  // empty when reading them failed
  friend bool operator==(const LocoChanged&, const LocoChanged&) = default;
};

struct PollError {
  std::string text;  // the error's display text
  friend bool operator==(const PollError&, const PollError&) = default;
};

using TscPollEvent = std::variant<LocoChanged, TscTelemetry, PollError>;

inline constexpr std::size_t kEventCapacity = 128;

// One tick: at most one LocoChanged or PollError for the change query, then exactly one
// TscTelemetry or PollError.
void poll_step(const TscClient& client, runtime::broadcast::Sender<TscPollEvent>& events);

struct SpawnedPoller {
  runtime::broadcast::Sender<TscPollEvent> events;
  // Subscribed before the first poll, so that the first locomotive change is never missed.
  runtime::broadcast::Receiver<TscPollEvent> receiver;
  runtime::JoinHandle<void> task;
};

// Starts the task on `rt` with a period of `period_ms` (above 0); the first poll is at once and
// a late tick moves the schedule. Further receivers come from subscribing on `events`.
SpawnedPoller spawn_poller(runtime::Runtime& rt, TscClient client, std::uint64_t period_ms);

}  // namespace tsc_client::poller
