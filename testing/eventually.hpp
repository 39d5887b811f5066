// A bounded wait for what another thread or task makes true. The limit is generous: it costs
// time only when the test fails.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Polls every `pace` until the condition holds; false after `limit`.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds pace = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pace);
  }
  return true;
}

}  // namespace testing_support
