// The shared state behind the handles of one connection (internal to the link).
#pragma once

#include <cstdint>
#include <mutex>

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
  std::mutex mutex;
  bool poisoned = false;
  std::vector<TscController> controllers;
  NameIndex name_index;

  // The list and its index from the library, replaced together. Under the lock.
  void refresh_controllers();
};

// Runs `op` on the state under its lock; LockPoisoned when poisoned, and an exception that
// leaves `op` poisons the lock.
template <class T, class Op>
common::Result<T, TscError> with_state(TscClient::State& state, Op&& op) {
  std::lock_guard lock(state.mutex);
  if (state.poisoned) return common::unexpected(TscError{TscErrorKind::LockPoisoned});
  try {
    return op(state);
  } catch (...) {
    state.poisoned = true;
    return common::unexpected(TscError{TscErrorKind::LockPoisoned});
  }
}

}  // namespace tsc_client
