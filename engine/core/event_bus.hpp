// The engine's one event bus: a broadcast channel of EngineEvent with room for 256 events.
// Sending never waits; a receiver that falls behind is told how many events it lost and goes
// on with the oldest one still held. An event sent while nobody listens is discarded.
#pragma once

#include <cstddef>

#include "common/result.hpp"
#include "engine/core/events.hpp"
#include "runtime/broadcast.hpp"

namespace engine::core {

inline constexpr std::size_t kEventBusCapacity = 256;

using EventReceiver = runtime::broadcast::Receiver<EngineEvent>;

// The sending side of the bus. Copies are further senders of the same bus.
class EventBus {
 public:
  // A new bus; the receiving end that comes with the channel is dropped at once, so events
  // sent before the first subscribe reach nobody.
  static EventBus create(std::size_t capacity = kEventBusCapacity);

  // Offers the event to every receiver that exists now: the number reached, or the event back
  // when there is none. Producers ignore the outcome.
  common::Result<std::size_t, EngineEvent> send(EngineEvent event) const;
  // A receiver of the events sent after this call.
  EventReceiver subscribe() const { return tx_.subscribe(); }
  std::size_t receiver_count() const { return tx_.receiver_count(); }

 private:
  explicit EventBus(runtime::broadcast::Sender<EngineEvent> tx) : tx_(std::move(tx)) {}
  mutable runtime::broadcast::Sender<EngineEvent> tx_;
};

}  // namespace engine::core
