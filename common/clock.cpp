/*
 * Reads the system's wall clock in whole milliseconds and shares one clock, built on first use.
 */
#include "common/clock.hpp"

namespace common {

std::int64_t SystemClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace common
