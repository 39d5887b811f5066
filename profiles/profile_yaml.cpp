/*
 * Turns profiles into YAML text and back through the codec, and saves them to disk. Saving goes
 * through profile_yaml_text, so the whole text exists and has passed its encoding check before the
 * file is written.
 */
#include "profiles/profile_yaml.hpp"

#include "common/atomic_file.hpp"
#include "common/unicode.hpp"

namespace profiles::library {

common::Result<Profile, codec::Error> parse_profile_yaml(std::string_view text) {
  return codec::from_yaml<Profile>(text);
}

common::Result<Profile, codec::Error> parse_profile_yaml_root(const codec::Value& root) {
  return codec::from_yaml_root<Profile>(root);
}

common::Result<std::string, codec::Error> profile_yaml_text(const Profile& profile) {
  auto text = codec::to_yaml(profile);
  if (!text) return text;
  // A std::string can hold any bytes, so successful emitting alone does not prove the text is
  // UTF-8.
  if (!common::is_valid_utf8(*text)) {
    return common::unexpected(
        codec::make_error(codec::ErrorKind::Emit, "the written text is not valid UTF-8"));
  }
  return text;
}

common::Result<void, ProfileError> write_profile_yaml(const std::filesystem::path& path,
                                                      const Profile& profile) {
  auto text = profile_yaml_text(profile);
  // Both emitter and encoding failures arrive here as codec::Error and gain the path on the way
  // out.
  if (!text) return common::unexpected(ProfileError::yaml_parse(path, std::move(text).error()));
  if (auto w = common::write_file_atomic(path, *text); !w) {
    return common::unexpected(ProfileError::io(path, w.error()));
  }
  return {};
}

}  // namespace profiles::library
