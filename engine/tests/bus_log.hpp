// What tests saw on the engine's event bus: every event since the log was made, kept, and
// picked out by kind; and a bounded wait for a condition.
#pragma once

#include <chrono>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/event_bus.hpp"
#include "testing/eventually.hpp"

namespace engine_test {

// The tests' bounded wait, with the engine tests' longer limit.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  return testing_support::eventually(std::forward<F>(condition), limit);
}

class BusLog {
 public:
  explicit BusLog(engine::core::EventReceiver rx) : rx_(std::move(rx)) {}

  template <class E>
  std::vector<E> published() {
    for (;;) {
      auto r = rx_.try_recv();
      if (!r && r.error().kind == runtime::ErrorKind::Empty) break;
      if (r) seen_.push_back(std::move(*r));
    }
    std::vector<E> out;
    for (const auto& e : seen_)
      if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
    return out;
  }

 private:
  engine::core::EventReceiver rx_;
  std::vector<engine::core::EngineEvent> seen_;
};

}  // namespace engine_test
