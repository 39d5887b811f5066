// Small forwarding tasks: dispatcher reports become key_action_sent; watchdog statuses update
// the connection record and become connection events, a lost connection first making every
// held output safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "dispatcher/direct_writer.hpp"
#include "dispatcher/dispatcher.hpp"
#include "engine/bridge_tasks/tick_loop.hpp"
#include "engine/core/event_bus.hpp"
#include "engine/core/events.hpp"
#include "engine/core/shared.hpp"
#include "logging/logging.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/watchdog.hpp"

namespace engine::bridge_tasks {

inline constexpr std::string_view kTarget = "engine::bridge_tasks";

// The connection record of a watchdog status: a loss carries its error, a reconnect attempt the
// failure before it when that is the key's. A failure of the key also gives its kind and
// `key_file`, the file the client's key came from (left out when empty).
core::ConnectionInfo connection_info_of(const tsw_client::watchdog::WatchdogStatus& status,
                                        const std::string& host, std::uint16_t port,
                                        const std::filesystem::path& key_file);

runtime::Task<void> dispatcher_event_bridge(
    runtime::broadcast::Receiver<dispatcher::DispatcherEvent> events, core::EventBus bus);
// Subscribes now and starts the bridge.
runtime::JoinHandle<void> spawn_dispatcher_bridge(runtime::Runtime& rt,
                                                  const dispatcher::Dispatcher& dispatcher,
                                                  core::EventBus bus);

struct ConnectionBridgeHandles {
  core::EventBus events;
  core::AsyncMutex<core::ConnectionInfo> connection;
  std::string host;
  std::uint16_t port = 0;
  std::filesystem::path key_file;
  std::shared_ptr<dispatcher::Dispatcher> dispatcher;
  DirectInputMapLock direct_input_map;
  std::shared_ptr<dispatcher::DirectInputWriter> direct_input;
};

runtime::Task<void> connection_event_bridge(
    runtime::broadcast::Receiver<tsw_client::watchdog::WatchdogStatus> statuses,
    ConnectionBridgeHandles handles);
// Subscribes to the watchdog now (statuses sent before are not seen) and starts the bridge.
runtime::JoinHandle<void> spawn_connection_bridge(runtime::Runtime& rt,
                                                  tsw_client::watchdog::Watchdog& watchdog,
                                                  ConnectionBridgeHandles handles);

// For a failed receive: a lag is logged with its count under `lag_message` and the caller goes
// on (true); a closed channel ends the caller (false).
inline bool goes_on_after(const runtime::Error& error, std::string_view lag_message) {
  if (error.kind != runtime::ErrorKind::Lagged) return false;
  LOG_WARN(kTarget, std::string(lag_message), {{"n", error.lagged}});
  return true;
}

// Waits for the next value; a lag is logged with its count under `lag_message` and skipped.
// Empty when the channel closed.
template <class T>
runtime::Task<std::optional<T>> next_or_closed(runtime::broadcast::Receiver<T>& rx,
                                               std::string_view lag_message) {
  for (;;) {
    auto next = co_await rx.recv();
    if (next) co_return std::move(*next);
    if (!goes_on_after(next.error(), lag_message)) co_return std::nullopt;
  }
}

}  // namespace engine::bridge_tasks
