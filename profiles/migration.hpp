// Upgrading stored profile files of schema versions 0 to 3 to the current version, on every
// load and before the text is read into a Profile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "codec/value.hpp"
#include "common/result.hpp"
#include "profiles/library_event.hpp"
#include "profiles/profile_error.hpp"

namespace profiles::migrate {

// The text to read: a copy of `text` when its schema_version is 4 or more, absent or not an
// unsigned integer (nothing is written); otherwise the upgraded text, after the text as read
// was saved beside the file ("<stem>.v<version>.bak"), the file was replaced with the upgraded
// text, and a "Profile upgraded" notice was published.
//
// The upgrade changes only the root's schema_version and adds empty `virtual_inputs` and
// `input_rules` where they are missing: every other scalar keeps its text, quoting and tag, and
// keys keep their order; comments, anchors and flow layout are not kept. A schema_version
// beyond 32 bits is refused (YamlParse), not cut to its low bits.
common::Result<std::string, ProfileError> migrate_profile(std::string_view text,
                                                          const std::filesystem::path& path,
                                                          const LibraryEventSender& events);

// The same on the text's parsed document `root` (what codec::parse_yaml made of `text`): no
// value when the text is current as it is; else the upgraded text, `root` having been upgraded
// on the way.
common::Result<std::optional<std::string>, ProfileError> migrate_parsed_profile(
    std::string_view text, codec::Value& root, const std::filesystem::path& path,
    const LibraryEventSender& events);

// The backup copy's path: beside the file (or in "." when it has no folder).
std::filesystem::path backup_path(const std::filesystem::path& path, std::uint32_t version);

}  // namespace profiles::migrate
