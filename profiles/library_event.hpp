// What the profile library tells the rest of the program; the engine bridge republishes a
// notice to the interface as a notification.
#pragma once

#include <functional>
#include <string>
#include <variant>

namespace profiles {

namespace library_event {
struct Notice {
  std::string title;
  std::string message;
  friend bool operator==(const Notice&, const Notice&) = default;
};
}  // namespace library_event

using LibraryEvent = std::variant<library_event::Notice>;

// Publishes one event; never blocks, and a send nobody receives is dropped.
using LibraryEventSender = std::function<void(LibraryEvent)>;

}  // namespace profiles
