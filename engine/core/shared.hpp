// The member kinds of the engine handle: a value behind an asynchronous reader-writer lock or
// mutex (guards may be held across a co_await), and task slots. Each member is a shared
// pointer that never changes; what is replaced at run time is the value inside the lock.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace engine::core {

// `value` is read under `lock.read()` and written under `lock.write()`.
template <class T>
struct Locked {
  template <class... A>
  explicit Locked(A&&... args) : value(std::forward<A>(args)...) {}
  runtime::RwLock lock;
  T value;
};

// `value` is used under `mutex.lock()`.
template <class T>
struct Guarded {
  template <class... A>
  explicit Guarded(A&&... args) : value(std::forward<A>(args)...) {}
  runtime::Mutex mutex;
  T value;
};

template <class T>
using AsyncLock = std::shared_ptr<Locked<T>>;
template <class T>
using AsyncMutex = std::shared_ptr<Guarded<T>>;

template <class T, class... A>
AsyncLock<T> make_async_lock(A&&... args) {
  return std::make_shared<Locked<T>>(std::forward<A>(args)...);
}
template <class T, class... A>
AsyncMutex<T> make_async_mutex(A&&... args) {
  return std::make_shared<Guarded<T>>(std::forward<A>(args)...);
}

// An optional task handle: the code that starts a task stores its handle here, the code that
// stops it takes the handle out and aborts the task.
using TaskSlot = AsyncMutex<std::optional<runtime::JoinHandle<void>>>;
inline TaskSlot make_task_slot() {
  return make_async_mutex<std::optional<runtime::JoinHandle<void>>>();
}

}  // namespace engine::core
