/*
 * Asks one connection for news at a fixed period and broadcasts the answers. spawn_poller creates
 * the channel and starts poll_task, which runs poll_step on each tick. Failures are sent as events
 * and do not end the loop.
 */
#include "tsc_client/poller.hpp"

#include <boost/asio/this_coro.hpp>

#include "runtime/timer.hpp"

namespace tsc_client::poller {

namespace {

// The parameters are taken by value because the coroutine outlives the call that starts it.
runtime::Task<void> poll_task(TscClient client, runtime::broadcast::Sender<TscPollEvent> events,
                              std::uint64_t period_ms) {
  auto interval = runtime::Interval::create(co_await boost::asio::this_coro::executor,
                                            std::chrono::milliseconds(period_ms),
                                            runtime::MissedTickBehavior::Delay);
  // Without a timer the task ends having sent no event.
  if (!interval) co_return;
  for (;;) {
    co_await interval->tick();
    poll_step(client, events);
  }
}

}  // namespace

void poll_step(const TscClient& client, runtime::broadcast::Sender<TscPollEvent>& events) {
  // A send with nobody listening is dropped; the polling goes on.
  auto changed = client.loco_changed();
  if (!changed) {
    (void)events.send(PollError{changed.error().message()});
  } else if (*changed) {
    auto name = client.loco_name();
    auto controls = client.controller_list();
    (void)events.send(LocoChanged{name ? std::move(*name) : std::string(),
                                  controls ? std::move(*controls) : std::vector<TscController>()});
  }
  // Read even when the change query failed, so a lasting fault sends two PollErrors per tick.
  auto telemetry = client.read_telemetry();
  if (telemetry) {
    (void)events.send(*telemetry);
  } else {
    (void)events.send(PollError{telemetry.error().message()});
  }
}

SpawnedPoller spawn_poller(runtime::Runtime& rt, TscClient client, std::uint64_t period_ms) {
  auto [events, receiver] = runtime::broadcast::channel<TscPollEvent>(kEventCapacity);
  // The task gets a copy of the sender; the original goes to the caller.
  auto task = rt.spawn(poll_task(std::move(client), events, period_ms));
  return {std::move(events), std::move(receiver), std::move(task)};
}

}  // namespace tsc_client::poller
