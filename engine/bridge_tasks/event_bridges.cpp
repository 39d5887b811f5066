/*
 * Turns what the dispatcher and the watchdog broadcast into events on the bus the rest of the
 * engine listens to. Two long-running tasks each drain one broadcast receiver through
 * next_or_closed, so a lag only skips values and a closed channel ends the task. For a watchdog
 * status, connection_info_of builds the whole record as a plain function, and the bridge then
 * stores it under the mutex before it sends the same record as an event. On a loss, outputs are
 * released and the direct input map is emptied before either of these happens.
 */
#include "engine/bridge_tasks/event_bridges.hpp"

#include <utility>

#include "common/unicode.hpp"

namespace engine::bridge_tasks {

namespace {

// Every failure of the client has a kind the page can word. A key that is missing, unreadable or
// refused holds until the user acts; the others are the game's or the network's. The probe is a
// plain read of /info, so a verdict about a node or a subscription is an answer that is not the
// game's.
core::ConnectionErrorKind connection_error_kind(const tsw_client::TswError& failure) {
  using tsw_client::TswErrorKind;
  // The switch has no default, so each kind is listed; those that break out share the answer after
  // it.
  switch (failure.kind()) {
    case TswErrorKind::ApiKeyMissing:
      return core::ConnectionErrorKind::KeyFileMissing;
    case TswErrorKind::ApiKeyUnreadable:
      return core::ConnectionErrorKind::KeyFileUnreadable;
    case TswErrorKind::Unauthorised:
      return core::ConnectionErrorKind::KeyRefused;
    case TswErrorKind::ConnectionRefused:
      return core::ConnectionErrorKind::ConnectionRefused;
    case TswErrorKind::Timeout:
      return core::ConnectionErrorKind::Timeout;
    case TswErrorKind::Network:
      return core::ConnectionErrorKind::Network;
    case TswErrorKind::HttpStatus:
      return core::ConnectionErrorKind::HttpStatus;
    case TswErrorKind::Decode:
    case TswErrorKind::NullValue:
    case TswErrorKind::NoSuchSubscription:
    case TswErrorKind::NodeNotFound:
      break;
  }
  return core::ConnectionErrorKind::UnexpectedAnswer;
}

// The kinds that make connection_info_of name the key file.
bool is_key_failure(core::ConnectionErrorKind kind) {
  return kind == core::ConnectionErrorKind::KeyFileMissing ||
         kind == core::ConnectionErrorKind::KeyFileUnreadable ||
         kind == core::ConnectionErrorKind::KeyRefused;
}

core::KeyFileFault key_file_fault_of(tsw_client::KeyFileFault fault) {
  switch (fault) {
    case tsw_client::KeyFileFault::AccessDenied:
      return core::KeyFileFault::AccessDenied;
    case tsw_client::KeyFileFault::NotAFile:
      return core::KeyFileFault::NotAFile;
    case tsw_client::KeyFileFault::TooLarge:
      return core::KeyFileFault::TooLarge;
    case tsw_client::KeyFileFault::NotUtf8:
      return core::KeyFileFault::NotUtf8;
    case tsw_client::KeyFileFault::ControlCharacter:
      return core::KeyFileFault::ControlCharacter;
    case tsw_client::KeyFileFault::ReadFailed:
      break;
  }
  // Also the answer for a value outside the enumerators above.
  return core::KeyFileFault::ReadFailed;
}

}  // namespace

// Starts from Connecting and changes only what the status proves, so a status that matches no
// branch is reported as Connecting without an error.
core::ConnectionInfo connection_info_of(const tsw_client::watchdog::WatchdogStatus& status,
                                        const std::string& host, std::uint16_t port,
                                        const std::filesystem::path& key_file) {
  namespace wd = tsw_client::watchdog;
  core::ConnectionInfo info{core::ConnectionStatus::Connecting, host, port, std::nullopt};
  // Points into `status`, so it must not outlive this call. It stays null when no typed failure
  // came with the status.
  const tsw_client::TswError* failure = nullptr;
  if (std::holds_alternative<wd::Connected>(status)) {
    info.status = core::ConnectionStatus::Connected;
  } else if (const auto* reconnecting = std::get_if<wd::Reconnecting>(&status)) {
    info.status = core::ConnectionStatus::Reconnecting;
    // Why the last attempt failed is said while the attempts last: a game that is not running,
    // a name that does not resolve and a refused key alike.
    if (reconnecting->failure) {
      failure = &*reconnecting->failure;
      info.error = failure->message();
    }
  } else if (const auto* lost = std::get_if<wd::Lost>(&status)) {
    info.status = core::ConnectionStatus::Disconnected;
    // The text is kept even when the loss has no typed failure; the record then leaves below with
    // an error but no kind.
    info.error = lost->error;
    if (lost->failure) failure = &*lost->failure;
  }
  if (!failure) return info;
  const core::ConnectionErrorKind kind = connection_error_kind(*failure);
  info.error_kind = kind;
  if (kind == core::ConnectionErrorKind::KeyFileUnreadable)
    info.key_file_fault = key_file_fault_of(failure->key_file_fault());
  // An HttpStatus failure with status 503 gives http_status 503 and no key file; an Unauthorised
  // one gives KeyRefused and the key file, but no http_status.
  if (kind == core::ConnectionErrorKind::HttpStatus) info.http_status = failure->status();
  // Every failure of the key is about the one file the client's key came from.
  if (is_key_failure(kind) && !key_file.empty())
    info.key_file = common::from_utf8_lossy(key_file.string());
  return info;
}

runtime::Task<void> dispatcher_event_bridge(
    runtime::broadcast::Receiver<dispatcher::DispatcherEvent> events, core::EventBus bus) {
  while (auto next = co_await next_or_closed(events, "dispatcher event bridge lagged")) {
    (void)bus.send(core::events::KeyActionSent{std::move(next->output), next->value});
  }
}

runtime::JoinHandle<void> spawn_dispatcher_bridge(runtime::Runtime& rt,
                                                  const dispatcher::Dispatcher& dispatcher,
                                                  core::EventBus bus) {
  // The subscription is made during this call, not when the task first runs, so events reported in
  // between are not missed. The task keeps only the receiver and the bus, not the reference to the
  // dispatcher.
  return rt.spawn(dispatcher_event_bridge(dispatcher.subscribe(), std::move(bus)));
}

runtime::Task<void> connection_event_bridge(
    runtime::broadcast::Receiver<tsw_client::watchdog::WatchdogStatus> statuses,
    ConnectionBridgeHandles h) {
  while (auto status = co_await next_or_closed(statuses, "connection event bridge lagged")) {
    // Reconnecting does not come here: held outputs and the map are left alone until the watchdog
    // reports a loss.
    if (std::holds_alternative<tsw_client::watchdog::Lost>(*status)) {
      h.dispatcher->release_outputs();
      co_await h.direct_input->release_all_interacting();
      // Waits until the map's readers are done. The guard lives to the end of this block, so the
      // map lock is free again before the connection mutex is taken.
      auto guard = co_await h.direct_input_map->lock.write();
      h.direct_input_map->value = dispatcher::DirectInputMap{};
    }
    core::ConnectionInfo info = connection_info_of(*status, h.host, h.port, h.key_file);
    {
      // Locked for the assignment only, and a copy is stored because the event below takes `info`
      // itself. A listener that reads the record on receiving the event finds this status or a
      // later one.
      auto guard = co_await h.connection->mutex.lock();
      h.connection->value = info;
    }
    (void)h.events.send(core::events::Connection{std::move(info)});
  }
}

runtime::JoinHandle<void> spawn_connection_bridge(runtime::Runtime& rt,
                                                  tsw_client::watchdog::Watchdog& watchdog,
                                                  ConnectionBridgeHandles handles) {
  // The handles move into the task, whose shared pointers keep the dispatcher and the direct
  // writer alive until the watchdog's channel closes or the task is dropped.
  return rt.spawn(connection_event_bridge(watchdog.subscribe(), std::move(handles)));
}

}  // namespace engine::bridge_tasks
