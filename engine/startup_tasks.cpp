/*
 * Coroutine bodies for background work: one loops on a timer, reading a figure and sending it to
 * the bus, the other awaits one call and swallows its failure after logging.
 */
#include "engine/startup_tasks.hpp"

#include <boost/asio/this_coro.hpp>

#include "logging/logging.hpp"

namespace engine {

runtime::Task<void> health_task(EventBus bus, RttReader current_rtt_ms, runtime::Duration period) {
  auto interval = runtime::Interval::create(co_await boost::asio::this_coro::executor, period,
                                            runtime::MissedTickBehavior::Burst);
  if (!interval) co_return;  // only a non-positive period fails
  for (;;) {
    co_await interval->tick();
    HealthSnapshot health;
    // An empty reader is allowed and gives 0; a slow one holds up the loop, so this snapshot goes
    // out late.
    health.rtt_ms = current_rtt_ms ? co_await current_rtt_ms() : 0;
    (void)bus.send(events::HealthSnapshot{health});
  }
}

runtime::Task<void> companion_autostart_task(CompanionStarter start_server) {
  auto started = co_await start_server();
  if (!started) {
    LOG_WARN("companion_display", "failed to auto-start companion display",
             {{"error", started.error()}});
  }
}

}  // namespace engine
