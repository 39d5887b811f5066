// The error of keyboard output: one kind per failure, each with a fixed message text.
#pragma once

#include <string>

namespace input_keyboard {

struct Error {
  enum class Kind {
    // A key hint with no key in it.
    EmptyKeyChord,
    // A key hint naming no known key; `detail` is the piece as trimmed.
    UnknownKey,
    // A control catalog document that the reader refuses; `detail` says why.
    InvalidCatalog,
    // The window tracker thread could not be started; `detail` is the system's error.
    TrackerSpawnFailed,
  };

  Kind kind;
  std::string detail;

  // "empty key chord", "unknown keyboard key 'X'", ...
  std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace input_keyboard
