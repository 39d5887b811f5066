// The runtime's one error type: what went wrong with a task, a channel, a timer or a thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

enum class ErrorKind {
  Aborted,        // the task was aborted before it finished
  Panicked,       // the task ended with an exception
  AlreadyJoined,  // the task's result was already taken
  Closed,         // the other side of the channel is gone
  Full,           // the channel has no room
  Empty,          // nothing to receive yet
  Lagged,         // the receiver fell behind and lost events
  Timeout,        // the time-out ran out first
  InvalidPeriod,  // an interval needs a period above zero
  SpawnFailed,    // the operating system refused to start a thread
};

struct Error {
  ErrorKind kind;
  // Lagged: how many events the receiver lost.
  std::uint64_t lagged = 0;
  // Panicked and SpawnFailed: the text of the underlying exception.
  std::string detail = {};

  // The fixed text of the kind.
  std::string_view message() const noexcept;
  // The text for logs: the message, then the lag count or the detail when there is one.
  std::string to_string() const;

  friend bool operator==(const Error& a, const Error& b) = default;
};

// The fixed text of each kind.
std::string_view message(ErrorKind kind) noexcept;

// A value that could not be sent, given back with the reason.
template <class T>
struct SendError {
  Error error;
  T value;
};

}  // namespace runtime
