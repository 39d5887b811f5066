// The library index `library.json`: which profiles the library holds (identity, file name,
// source and timestamps that the documents do not carry) and which are default and active.
// Written in the indented JSON rendering, in one piece.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codec/codec.hpp"
#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "profiles/profile_error.hpp"

namespace profiles::library {

enum class ProfileEntrySource : std::uint8_t { User, Imported };
const codec::Enum<ProfileEntrySource>& codec_describe(const ProfileEntrySource*);

// One profile's entry; absent texts are written as null.
struct ProfileEntry {
  common::Uuid id;
  std::string name;
  std::optional<std::string> group;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::string version;
  ProfileEntrySource source = ProfileEntrySource::User;
  // Relative to the library folder.
  std::filesystem::path file_path;
  common::UtcTime created_at;
  common::UtcTime modified_at;
  std::optional<std::string> based_on;
  std::vector<std::string> tags;
  friend bool operator==(const ProfileEntry&, const ProfileEntry&) = default;
};
const codec::Record<ProfileEntry>& codec_describe(const ProfileEntry*);

// Absent ids are written as null; the overrides are written sorted by object class. A
// default-constructed index has auto_select_by_loco false; new_library_index() is the index
// that a library starts from.
struct LibraryIndex {
  std::uint32_t schema_version = 1;
  std::optional<common::Uuid> default_profile_id;
  std::optional<common::Uuid> active_profile_id;
  std::optional<common::Uuid> active_hardware_layout_id;
  bool auto_select_by_loco = false;
  // Train object class -> profile id; a class given twice keeps its later id.
  std::unordered_map<std::string, common::Uuid> object_class_overrides;
  std::vector<ProfileEntry> profiles;
  friend bool operator==(const LibraryIndex&, const LibraryIndex&) = default;
};
const codec::Record<LibraryIndex>& codec_describe(const LibraryIndex*);

// The index of a library made from nothing: schema_version 1, no ids, auto_select_by_loco true,
// no overrides, no entries.
LibraryIndex new_library_index();

// The index text, or IndexCorrupted("path contains invalid UTF-8 characters") for an entry
// whose file_path has no JSON text.
common::Result<std::string, ProfileError> library_index_json_text(const LibraryIndex& index);

// IndexCorrupted("library.json parse error: " + the JSON reader's text). A missing
// auto_select_by_loco reads as true; an entry's `source` is read leniently (only "imported" is
// imported, any other text or null is user); "\" in a file_path is read as "/", so an index
// written on Windows keeps matching its files.
common::Result<LibraryIndex, ProfileError> parse_library_index(std::string_view text);

// Through a temporary sibling and a rename: a failed write leaves the old index whole.
common::Result<void, ProfileError> write_library_index(const std::filesystem::path& file,
                                                       const LibraryIndex& index);

}  // namespace profiles::library
