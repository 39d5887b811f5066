// The controller profile commands over the profile library. The library announces every change
// itself (its events become profile_added, profile_modified and profile_removed); a change to
// the profile that is the active hardware layout rebuilds the running mapper before the answer.
#pragma once

#include <optional>
#include <string>

#include "common/uuid.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/game/parts.hpp"
#include "profiles/profile.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::game {

runtime::Task<Answer> list_profiles(ProfileCommandParts engine);
// The document, or null when no entry has the id.
runtime::Task<Answer> get_profile(ProfileCommandParts engine, common::Uuid id);
runtime::Task<Answer> create_profile(ProfileCommandParts engine, std::string name,
                                     std::optional<common::Uuid> base);
runtime::Task<Answer> duplicate_profile(ProfileCommandParts engine, common::Uuid source,
                                        std::string name);
runtime::Task<Answer> rename_profile(ProfileCommandParts engine, common::Uuid id, std::string name);
runtime::Task<Answer> update_profile(ProfileCommandParts engine, common::Uuid id,
                                     profiles::Profile profile);
runtime::Task<Answer> delete_profile(ProfileCommandParts engine, common::Uuid id);
runtime::Task<Answer> import_profile(ProfileCommandParts engine, std::string file_path);
runtime::Task<Answer> export_profile(ProfileCommandParts engine, common::Uuid id,
                                     std::string file_path);

// Rebuilds the running mapper from the library's active hardware layout, for the identified
// train; empty when no layout is active. While a game session runs, its own profile's map stays
// and nothing is rebuilt. The failure is the layout's profile error text.
runtime::Task<Answer> refresh_after_layout_change(ProfileCommandParts engine);

}  // namespace engine::commands::game
