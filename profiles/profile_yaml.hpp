// Profile files: one YAML document per profile, read by the codec's YAML road and written by the
// one writer, whose key order and omissions are those of the Profile record and its parts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "codec/codec.hpp"
#include "common/result.hpp"
#include "profiles/profile.hpp"
#include "profiles/profile_error.hpp"

namespace profiles::library {

// Exactly one YAML document holding a profile. Reads nothing else and migrates nothing.
common::Result<Profile, codec::Error> parse_profile_yaml(std::string_view text);
// The same on the root of a parsed document, for a caller that has parsed the text already.
common::Result<Profile, codec::Error> parse_profile_yaml_root(const codec::Value& root);

// The file's whole text: block style, 2-space indentation, no document markers, ending in a
// line feed; the emitter's error, or a text that is not UTF-8, fails.
common::Result<std::string, codec::Error> profile_yaml_text(const Profile& profile);

// Writes the profile file through a temporary sibling and a rename, so that a failure leaves
// the old file whole. YamlParse {path} when the text cannot be produced (the file is not
// touched); Io {path} when it cannot be written.
common::Result<void, ProfileError> write_profile_yaml(const std::filesystem::path& path,
                                                      const Profile& profile);

}  // namespace profiles::library
