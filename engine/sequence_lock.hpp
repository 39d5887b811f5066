// The lock that orders the game session start, stop and activation steps. The engine handle
// holds one, and every session context made from the handle shares it, so two commands never
// interleave their sequences.
#pragma once

#include <atomic>

#include "runtime/sync.hpp"

namespace engine {

struct SequenceLock {
  runtime::Mutex mutex;
  // Set when an activation begins and cleared by the stop that undoes it, so that a stop after
  // an activation cut short still tears down what it had started.
  std::atomic<bool> activation_begun{false};
};

}  // namespace engine
