/*
 * Turns an error into its text: the kind picks the wording, `detail` completes all but the empty
 * chord, and an unlisted kind gives `detail` alone.
 */
#include "input_keyboard/error.hpp"

namespace input_keyboard {

std::string Error::message() const {
  switch (kind) {
    case Kind::EmptyKeyChord:
      return "empty key chord";
    case Kind::UnknownKey:
      return "unknown keyboard key '" + detail + "'";
    case Kind::InvalidCatalog:
      return "invalid control catalog: " + detail;
    case Kind::TrackerSpawnFailed:
      return "failed to spawn tsw-window-tracker thread: " + detail;
  }
  return detail;
}

}  // namespace input_keyboard
