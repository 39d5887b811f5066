/*
 * Turns an error into log text: a fixed phrase picked by kind, to which to_string adds the lag
 * count or the detail.
 */
#include "runtime/error.hpp"

namespace runtime {

// Each view refers to a string literal, so it outlives the Error it came from.
std::string_view message(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Aborted:
      return "task was aborted";
    case ErrorKind::Panicked:
      return "task failed with an exception";
    case ErrorKind::AlreadyJoined:
      return "task result was already taken";
    case ErrorKind::Closed:
      return "channel closed";
    case ErrorKind::Full:
      return "channel full";
    case ErrorKind::Empty:
      return "channel empty";
    case ErrorKind::Lagged:
      return "receiver lagged behind";
    case ErrorKind::Timeout:
      return "timed out";
    case ErrorKind::InvalidPeriod:
      return "interval period must be above zero";
    case ErrorKind::SpawnFailed:
      return "failed to spawn thread";
  }
  // Reached only by a value that matches no enumerator.
  return "unknown runtime error";
}

// The qualification is needed: a plain message(kind) would find this member, which takes no
// argument.
std::string_view Error::message() const noexcept { return runtime::message(kind); }

std::string Error::to_string() const {
  std::string text(message());
  // Lagged ignores detail; a count of 3 gives "receiver lagged behind by 3 events".
  if (kind == ErrorKind::Lagged) {
    text += " by ";
    text += std::to_string(lagged);
    text += " events";
  } else if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

}  // namespace runtime
