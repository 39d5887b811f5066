#include "engine/startup/startup_tasks.hpp"

#include <algorithm>
#include <chrono>

namespace engine::startup {

runtime::Task<void> health_task(core::EventBus bus, RttReader current_rtt_ms,
                                runtime::Duration period,
                                std::shared_ptr<runtime::Sleeper> sleeper) {
  if (period <= runtime::Duration::zero()) co_return;
  if (!sleeper) sleeper = runtime::SteadySleeper::shared();
  for (auto scheduled = sleeper->now();;) {
    // Even a tick that is already due sleeps (for nothing), so that a task that has fallen
    // behind still yields to other tasks and can be aborted.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(scheduled - sleeper->now());
    co_await sleeper->sleep_for(std::max(wait, std::chrono::milliseconds::zero()));
    core::HealthSnapshot health;
    health.rtt_ms = current_rtt_ms ? co_await current_rtt_ms() : 0;
    (void)bus.send(core::events::HealthSnapshot{health});
    scheduled = runtime::next_tick_deadline(scheduled, period, sleeper->now(),
                                            runtime::MissedTickBehavior::Burst);
  }
}

}  // namespace engine::startup
