// Pieces shared by the operations that add profiles to the library (opening, create, import).
#pragma once

#include <filesystem>
#include <string_view>

#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "profiles/library_index_json.hpp"
#include "profiles/profile.hpp"

namespace profiles::library::detail {

// "user/<slug>_<first 8 characters of the id>.yaml", relative to the library folder.
std::filesystem::path new_profile_file(std::string_view name, const common::Uuid& id);

// Whether an entry's file path would reach outside the library folder: empty, absolute, or
// holding a ".." part.
bool escapes_library(const std::filesystem::path& file_path);

// The entry of a profile new to the library: texts from the document, version "1.0.0" when the
// document has none, both times `now`, no tags, no based_on.
ProfileEntry entry_for(const Profile& document, const common::Uuid& id,
                       std::filesystem::path file_path, common::UtcTime now,
                       ProfileEntrySource source);

}  // namespace profiles::library::detail
