/*
 * Follows the connection to the game from one coroutine that calls the client's info request,
 * waits on the sleeper and broadcasts changes of state. The run loop probes once and then pings; a
 * failed first probe, or two failed pings in a row, hands control to reconnect, which returns only
 * after a successful probe. Each request is followed by an abort check before its result is used,
 * and that order must stay.
 */
#include "tsw_client/watchdog.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "logging/logging.hpp"

namespace tsw_client::watchdog {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "tsw_client::watchdog";

// An abort that arrives while a probe is under way makes the probe fail; that failure must
// not count as a failed ping.
asio::awaitable<void> throw_if_aborted() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

// Taking the shared_ptr by value puts it in the coroutine frame, so the watchdog outlives the run
// call that works on its raw this pointer.
asio::awaitable<void> run_task(std::shared_ptr<Watchdog> watchdog, AttemptHook on_attempt) {
  co_await watchdog->run(std::move(on_attempt));
}

}  // namespace

Watchdog::Watchdog(std::shared_ptr<const TswClient> client, std::shared_ptr<Sleeper> sleeper)
    : client_(std::move(client)),
      sleeper_(sleeper ? std::move(sleeper) : SteadySleeper::shared()),
      // The channel's first receiver is dropped: the watchdog keeps none of its own.
      statuses_(runtime::broadcast::channel<WatchdogStatus>(kStatusCapacity).first) {}

std::shared_ptr<Watchdog> Watchdog::create(std::shared_ptr<const TswClient> client,
                                           std::shared_ptr<Sleeper> sleeper) {
  return std::shared_ptr<Watchdog>(new Watchdog(std::move(client), std::move(sleeper)));
}

runtime::broadcast::Receiver<WatchdogStatus> Watchdog::subscribe() { return statuses_.subscribe(); }

void Watchdog::publish(const WatchdogStatus& status) { (void)statuses_.send(status); }

runtime::JoinHandle<void> Watchdog::spawn(runtime::Runtime& runtime,
                                          std::shared_ptr<Watchdog> watchdog,
                                          AttemptHook on_attempt) {
  return runtime.spawn(run_task(std::move(watchdog), std::move(on_attempt)));
}

asio::awaitable<void> Watchdog::run(AttemptHook on_attempt) {
  publish(Connecting{});
  auto first = co_await client_->info();
  co_await throw_if_aborted();
  if (first) {
    LOG_INFO(kTarget, "initial connection succeeded", {{"build", first->game_build_number}});
    publish(Connected{first->game_build_number, first->api_version});
  } else {
    // A failed first probe goes straight to reconnecting: Lost is not published, since no
    // connection had been made.
    co_await reconnect(std::move(first).error(), on_attempt);
  }

  std::uint32_t failed_pings = 0;
  for (;;) {
    co_await sleeper_->sleep_for(std::chrono::milliseconds(kPingIntervalMs));
    auto ping = co_await client_->info();
    co_await throw_if_aborted();
    if (ping) {
      failed_pings = 0;
      continue;
    }
    // One failure is forgiven: fail, success, fail leaves the count at 1, while fail, fail reaches
    // 2 and declares the loss.
    if (++failed_pings < 2) continue;
    const std::string error = ping.error().message();
    LOG_WARN(kTarget, "TSW6 ping failed \u2014 connection lost", {{"error", error}});
    publish(Lost{error, ping.error()});
    co_await reconnect(std::move(ping).error(), on_attempt);
    failed_pings = 0;
  }
}

asio::awaitable<void> Watchdog::reconnect(TswError failure, const AttemptHook& on_attempt) {
  // The counter stops at UINT32_MAX - 1, so the published attempt + 1 cannot wrap to 0.
  for (std::uint32_t attempt = 0;; attempt = attempt == UINT32_MAX - 1 ? attempt : attempt + 1) {
    // Attempts past the table reuse its last entry: attempt 0 waits 500 ms, attempt 4 and attempt
    // 9 both 8000 ms.
    const std::uint64_t delay = kBackoffMs[std::min<std::size_t>(attempt, kBackoffMs.size() - 1)];
    publish(Reconnecting{attempt + 1, static_cast<std::uint32_t>(delay), failure});
    if (on_attempt) on_attempt(failure);
    co_await sleeper_->sleep_for(std::chrono::milliseconds(delay));
    auto probe = co_await client_->info();
    co_await throw_if_aborted();
    if (probe) {
      LOG_INFO(kTarget, "connected to TSW6", {{"build", probe->game_build_number}});
      publish(Connected{probe->game_build_number, probe->api_version});
      co_return;
    }
    // The next round publishes this newer failure and passes it to the hook.
    failure = std::move(probe).error();
  }
}

}  // namespace tsw_client::watchdog
