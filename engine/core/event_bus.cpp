/*
 * Creates the channel behind the bus and publishes through its sender, turning the channel's send
 * failure into the bus's own result.
 */
#include "engine/core/event_bus.hpp"

namespace engine::core {

EventBus EventBus::create(std::size_t capacity) {
  auto [tx, rx] = runtime::broadcast::channel<EngineEvent>(capacity);
  { auto dropped = std::move(rx); }
  return EventBus(std::move(tx));
}

common::Result<std::size_t, EngineEvent> EventBus::send(EngineEvent event) const {
  auto r = tx_.send(std::move(event));
  // The undelivered event sits inside the channel's error and is moved out to the caller.
  if (!r) return common::unexpected(std::move(r.error().value));
  return *r;
}

}  // namespace engine::core
