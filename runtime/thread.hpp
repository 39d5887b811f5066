// Named plain threads, for the few jobs that must not run on the runtime's workers (device
// readers, the window tracker, the library watcher). Linux keeps at most 15 bytes of a thread's
// name, so the operating system gets a shortened name while the thread keeps its full name for
// logs.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/result.hpp"
#include "runtime/error.hpp"
#include "runtime/panic.hpp"

namespace runtime {

// The longest thread name, in bytes, that the operating system keeps.
inline constexpr std::size_t kOsThreadNameMax = 15;

// `name` cut to kOsThreadNameMax bytes, never inside a UTF-8 sequence.
std::string os_thread_name(std::string_view name);

// The full name of the calling thread as given to spawn_thread; empty for other threads.
const std::string& current_thread_name() noexcept;

namespace detail {
// Names the calling thread: the shortened name for the OS, the full one for current_thread_name.
void name_this_thread(std::string name);
}  // namespace detail

// Starts a std::thread that takes `name` and runs `body`. The caller joins or detaches it.
// An exception that escapes `body` is reported (report_panic) and ends this thread only.
// Fails with SpawnFailed, carrying the system's reason, when no thread can be created.
template <class F>
common::Result<std::thread, Error> spawn_thread(std::string name, F&& body) {
  try {
    return std::thread([name = std::move(name), body = std::forward<F>(body)]() mutable {
      detail::name_this_thread(name);
      try {
        std::invoke(body);
      } catch (...) {
        report_panic(std::current_exception(), "the thread " + name);
      }
    });
  } catch (const std::exception& e) {
    return common::unexpected(Error{ErrorKind::SpawnFailed, 0, e.what()});
  }
}

}  // namespace runtime
