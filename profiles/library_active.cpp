// The active profile and the active hardware layout.
#include "profiles/library.hpp"

namespace profiles::library {

common::Result<void, ProfileError> ProfileLibrary::set_active_profile(
    std::optional<common::Uuid> id) {
  // An absent id skips the lookup, so clearing the active profile cannot fail as not found.
  if (id && !find_profile_entry(*id)) return common::unexpected(ProfileError::not_found(*id));
  auto changed = change_index([&](LibraryIndex& index) -> common::Result<void, ProfileError> {
    index.active_profile_id = id;
    return {};
  });
  if (!changed) return changed;
  // Reached only after change_index has succeeded, so receivers hear nothing of a change that
  // failed.
  publish(library_event::ActiveProfileChanged{id});
  return {};
}

// Takes a plain id, so unlike set_active_profile it cannot clear the value, and it publishes no
// event of its own. The id is looked up among the same entries as a profile's.
common::Result<void, ProfileError> ProfileLibrary::set_active_hardware_layout(
    const common::Uuid& id) {
  if (!find_profile_entry(id)) return common::unexpected(ProfileError::not_found(id));
  return change_index([&](LibraryIndex& index) -> common::Result<void, ProfileError> {
    index.active_hardware_layout_id = id;
    return {};
  });
}

// Returns a copy made under the shared lock, so the caller's value stays as it was when the index
// changes later.
std::optional<common::Uuid> ProfileLibrary::get_active_profile_id() const {
  std::shared_lock lock(mu_);
  return index_.active_profile_id;
}

std::optional<common::Uuid> ProfileLibrary::get_default_profile_id() const {
  std::shared_lock lock(mu_);
  return index_.default_profile_id;
}

std::optional<common::Uuid> ProfileLibrary::get_active_hardware_layout_id() const {
  std::shared_lock lock(mu_);
  return index_.active_hardware_layout_id;
}

}  // namespace profiles::library
