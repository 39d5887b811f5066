// Keeps watch over the connection to the game while a TSW session runs: one probe at the
// start, a ping every 2000 ms, two failed pings in a row declare the connection lost, then
// reconnect attempts after 500, 1000, 2000, 4000 and then 8000 ms until a probe succeeds.
// Every change of state is published as a WatchdogStatus.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "runtime/broadcast.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/client.hpp"
#include "tsw_client/sleeper.hpp"

namespace tsw_client::watchdog {

struct Connecting {
  bool operator==(const Connecting&) const = default;
};
struct Connected {
  std::uint32_t build = 0;
  std::uint32_t api_version = 0;
  bool operator==(const Connected&) const = default;
};
struct Reconnecting {
  std::uint32_t attempt = 0;  // 1 for the first attempt of a reconnect
  std::uint32_t delay_ms = 0;
  // The failure of the probe or ping that made this attempt needed.
  std::optional<TswError> failure;
  bool operator==(const Reconnecting&) const = default;
};
struct Lost {
  std::string error;  // the display text of the second failed ping's error
  // That error itself, so that a loss for the key can say which file and why.
  std::optional<TswError> failure = std::nullopt;
  bool operator==(const Lost&) const = default;
};

using WatchdogStatus = std::variant<Connecting, Connected, Reconnecting, Lost>;

// Called at each reconnect attempt, as it is published and before its wait, with the failure of
// the probe or ping that made it needed. It runs on the watchdog's task and must not wait.
using AttemptHook = std::function<void(const TswError& failure)>;

inline constexpr std::size_t kStatusCapacity = 128;
inline constexpr std::array<std::uint64_t, 5> kBackoffMs{500, 1000, 2000, 4000, 8000};
inline constexpr std::uint64_t kPingIntervalMs = 2000;

class Watchdog {
 public:
  // Starts nothing. The sleeper times pings and back-off (real time when null).
  static std::shared_ptr<Watchdog> create(std::shared_ptr<const TswClient> client,
                                          std::shared_ptr<Sleeper> sleeper = nullptr);

  // Receives every status published after the call.
  runtime::broadcast::Receiver<WatchdogStatus> subscribe();
  // Without receivers the status is dropped.
  void publish(const WatchdogStatus& status);

  // Starts `run` as a task of the runtime; the task keeps the watchdog alive. Aborting the
  // handle ends the task at whatever it waits for, and nothing more is published.
  static runtime::JoinHandle<void> spawn(runtime::Runtime& runtime,
                                         std::shared_ptr<Watchdog> watchdog,
                                         AttemptHook on_attempt = {});
  // Never completes on its own.
  boost::asio::awaitable<void> run(AttemptHook on_attempt = {});
  // Completes when a probe succeeds, and only then; `failure` made it needed.
  boost::asio::awaitable<void> reconnect(TswError failure, const AttemptHook& on_attempt = {});

  const std::shared_ptr<const TswClient>& client() const { return client_; }
  const std::array<std::uint64_t, 5>& backoff_ms() const { return kBackoffMs; }
  std::uint64_t ping_interval_ms() const { return kPingIntervalMs; }

 private:
  Watchdog(std::shared_ptr<const TswClient> client, std::shared_ptr<Sleeper> sleeper);
  std::shared_ptr<const TswClient> client_;
  std::shared_ptr<Sleeper> sleeper_;
  runtime::broadcast::Sender<WatchdogStatus> statuses_;
};

}  // namespace tsw_client::watchdog
