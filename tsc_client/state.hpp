// The shared state behind the handles of one connection (internal to the link).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/dynamic_library.hpp"
#include "tsc_client/lib.hpp"

namespace tsc_client {

struct Exports {
  void (*set_rail_sim_connected)(std::uint8_t) = nullptr;
  void (*set_rail_driver_connected)(std::uint8_t) = nullptr;
  std::uint8_t (*get_rail_sim_loco_changed)() = nullptr;
  const char* (*get_loco_name)() = nullptr;
  const char* (*get_controller_list)() = nullptr;
  float (*get_controller_value)(std::int32_t, std::int32_t) = nullptr;
  void (*set_controller_value)(std::int32_t, float) = nullptr;
};

struct TscClient::State {
  State(platform::DynamicLibrary library, Exports exports)
      : library(std::move(library)), exports(exports) {}
  // The last handle is gone: tell the game, unless a fault left the state unknown.
  ~State();

  // Declared first, so the library is freed after everything else.
  platform::DynamicLibrary library;
  Exports exports;
  std::timed_mutex mutex;
  bool poisoned = false;
  std::vector<TscController> controllers;
  NameIndex name_index;
  // When the operation holding the lock began (steady clock, ns), 0 when none: a waiter reads it
  // without the lock to know how long the library has been busy.
  std::atomic<std::int64_t> busy_since_ns{0};
  // One log line per stall, not one per refused operation.
  std::atomic<bool> stall_logged{false};

  // The list and its index from the library, replaced together. Under the lock.
  void refresh_controllers();
};

// Logs that the library has held its lock past the deadline (once per stall).
void report_stall(TscClient::State& state, std::string_view operation);
// Logs a call that threw; the caller poisons the lock.
void report_fault(std::string_view operation, std::string_view what);

std::int64_t steady_now_ns();

// Runs `op` on the state under its lock; LockPoisoned when poisoned, Timeout when the lock is
// not free within kCallDeadline of the busy operation's start, and an exception that leaves
// `op` poisons the lock.
template <class T, class Op>
common::Result<T, TscError> with_state(TscClient::State& state, std::string_view operation,
                                       Op&& op) {
  std::unique_lock lock(state.mutex, std::try_to_lock);
  if (!lock) {
    const std::int64_t now = steady_now_ns();
    const std::int64_t since = state.busy_since_ns.load(std::memory_order_acquire);
    const std::int64_t deadline_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kCallDeadline).count();
    const std::int64_t until = (since != 0 ? since : now) + deadline_ns;
    const bool acquired =
        until > now &&
        lock.try_lock_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)));
    if (!acquired) {
      report_stall(state, operation);
      return common::unexpected(TscError{TscErrorKind::Timeout});
    }
  }
  if (state.poisoned) return common::unexpected(TscError{TscErrorKind::LockPoisoned});
  state.busy_since_ns.store(steady_now_ns(), std::memory_order_release);
  struct Done {
    TscClient::State& s;
    ~Done() {
      s.busy_since_ns.store(0, std::memory_order_release);
      s.stall_logged.store(false, std::memory_order_relaxed);
    }
  } done{state};
  try {
    return op(state);
  } catch (const std::exception& e) {
    report_fault(operation, e.what());
  } catch (...) {
    report_fault(operation, "unknown exception");
  }
  state.poisoned = true;
  return common::unexpected(TscError{TscErrorKind::LockPoisoned});
}

}  // namespace tsc_client
