// What the profile library tells the rest of the program, one event per stored change. The
// engine's library bridge turns each into the engine event of the same meaning.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "common/uuid.hpp"
#include "profiles/library_index_json.hpp"

namespace profiles {

namespace library_event {

struct ProfileAdded {
  library::ProfileEntry entry;
  friend bool operator==(const ProfileAdded&, const ProfileAdded&) = default;
};

struct ProfileRemoved {
  common::Uuid id;
  friend bool operator==(const ProfileRemoved&, const ProfileRemoved&) = default;
};

// The entry as it is after the change.
struct ProfileModified {
  library::ProfileEntry entry;
  friend bool operator==(const ProfileModified&, const ProfileModified&) = default;
};

// Absent: the active profile was cleared.
struct ActiveProfileChanged {
  std::optional<common::Uuid> id;
  friend bool operator==(const ActiveProfileChanged&, const ActiveProfileChanged&) = default;
};

// A message for the user ("Profile upgraded" after a migration).
struct Notification {
  std::string title;
  std::string message;
  friend bool operator==(const Notification&, const Notification&) = default;
};
// The older name, kept for the migration code and its tests.
using Notice = Notification;

}  // namespace library_event

using LibraryEvent = std::variant<library_event::ProfileAdded, library_event::ProfileRemoved,
                                  library_event::ProfileModified,
                                  library_event::ActiveProfileChanged, library_event::Notification>;

// Publishes one event; never blocks, and a send nobody receives is dropped.
using LibraryEventSender = std::function<void(LibraryEvent)>;

namespace library {
using profiles::LibraryEvent;
using profiles::LibraryEventSender;
namespace library_event = profiles::library_event;
}  // namespace library

}  // namespace profiles
