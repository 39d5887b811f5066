// The YAML files of game sessions: session.yaml, the session game profile files and the
// export document of a profile. Each text is rendered whole in memory; files are written
// through a temporary sibling and a rename, so a failed write leaves the old file whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "codec/codec.hpp"
#include "common/result.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/records.hpp"

namespace game_sessions {

// ---- session.yaml ------------------------------------------------------------------------------

// "GameSession '{id}' field `device_calibration[0].axes[1].center` is not a finite number:
// .nan", or nothing. JSON cannot carry such a number, so a session holding one is not written.
std::optional<std::string> check_finite(const GameSession& session);

common::Result<std::string, codec::Error> session_yaml_text(const GameSession& session);
// The root of one YAML document (nesting limited to 128 levels). A calibration number that is
// not finite (.nan, .inf) fails with check_finite's message, as the writer does.
common::Result<GameSession, codec::Error> parse_session_yaml(std::string_view text);

// Creates the missing folders above the file, then writes it. Io with the folder's or the
// file's path, Yaml with the file's path, InvalidData for a number that is not finite or a text
// longer than kSessionFileReadLimit (the file is then left as it was).
common::Result<void, Error> write_session_yaml(const std::filesystem::path& path,
                                               const GameSession& session);
// The largest session or profile file that is read.
inline constexpr std::size_t kSessionFileReadLimit = 4u << 20;

// Io with the reader's reason when the file cannot be read (not a regular file, larger than
// the limit, not UTF-8), Yaml (with the path) when its text does not read.
common::Result<GameSession, Error> read_session_file(const std::filesystem::path& path);

// ---- Profile files -----------------------------------------------------------------------------

// "GameProfile '{id}' field `mapping_blueprint.tabs[0].x` is not a finite number: .nan", or
// nothing. The reader and the writer refuse such a profile, as they do a session.
std::optional<std::string> check_finite(const GameProfile& profile);

common::Result<std::string, codec::Error> profile_yaml_text(const GameProfile& profile);
common::Result<GameProfile, codec::Error> parse_profile_yaml(std::string_view text);
// InvalidData for a number that is not finite, otherwise as write_session_yaml.
common::Result<void, Error> write_profile_yaml(const std::filesystem::path& path,
                                               const GameProfile& profile);
// As write_profile_yaml for a new file, which never takes the place of anything at `path`: false,
// and nothing written, when the name is taken.
common::Result<bool, Error> write_new_profile_yaml(const std::filesystem::path& path,
                                                   const GameProfile& profile);
common::Result<GameProfile, Error> read_profile_file(const std::filesystem::path& path);

// ---- Export document ---------------------------------------------------------------------------

// The document of a profile of a session of `kind` with the chosen parts (at least one);
// a profile without a blueprint exports an empty mapping in its place.
GameProfileExport build_export(const GameProfile& profile, GameSessionKind kind,
                               bool include_control_profile, bool include_mapping_profile,
                               common::UtcTime exported_at);

common::Result<std::string, codec::Error> serialize_export_yaml(const GameProfileExport& document);
common::Result<GameProfileExport, codec::Error> deserialize_export_yaml(std::string_view text);

// The parts a document read carries: its own part, else the top-level fields when they hold
// something (controls not empty; bindings not null, [] or {}).
std::optional<GameControlProfileExport> control_part(const GameProfileExport& document);
std::optional<GameMappingProfileExport> mapping_part(const GameProfileExport& document);

}  // namespace game_sessions
