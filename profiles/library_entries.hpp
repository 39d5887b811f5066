// Pieces shared by the operations that add profiles to the library (opening, create, import).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "profiles/library_index_json.hpp"
#include "profiles/profile.hpp"
#include "profiles/profile_error.hpp"

namespace profiles::library::detail {

// "user/<slug>_<first 8 characters of the id>.yaml", relative to the library folder; a long slug
// is cut so that the file name fits.
std::filesystem::path new_profile_file(std::string_view name, const common::Uuid& id);

// Where write_new_profile_file put a profile: its new id and new_profile_file of it.
struct NewProfileFile {
  common::Uuid id;
  std::filesystem::path relative;
};

// Writes `text` to a new file at new_profile_file(name, id) below `root`, through a temporary
// sibling. An existing file's place is never taken: while something stands at the name, the next
// id of `new_id` is tried, a few times. Io with the path when it cannot be written.
common::Result<NewProfileFile, ProfileError> write_new_profile_file(
    const std::filesystem::path& root, std::string_view name, std::string_view text,
    const common::Uuid& id, const std::function<common::Uuid()>& new_id);
// The document's text written so, under the document's name; YamlParse with the path of `id`
// when the text cannot be produced (nothing is written).
common::Result<NewProfileFile, ProfileError> write_new_profile_document(
    const std::filesystem::path& root, const Profile& document, const common::Uuid& id,
    const std::function<common::Uuid()>& new_id);

// Whether an entry's file path would reach outside the library folder: empty, absolute, or
// holding a ".." part.
bool escapes_library(const std::filesystem::path& file_path);

// The entry of a profile new to the library: texts from the document, version "1.0.0" when the
// document has none, both times `now`, no tags, no based_on.
ProfileEntry entry_for(const Profile& document, const common::Uuid& id,
                       std::filesystem::path file_path, common::UtcTime now,
                       ProfileEntrySource source);

}  // namespace profiles::library::detail
