/*
 * Turns sessions, profiles and export documents into YAML text and back, and stores the first two
 * as files. A write checks for numbers that are not finite, renders the text, checks its encoding
 * and size, and only then touches the disk. A read goes the other way through a size limit, an
 * encoding check, the parser and the same finite check. Both directions share these rules so that
 * a written file can be read again. Export documents are only converted to and from text here;
 * their parts are chosen by small helpers at the end.
 */
#include "game_sessions/files.hpp"

#include <cmath>
#include <system_error>

#include "codec/read.hpp"
#include "common/atomic_file.hpp"
#include "common/unicode.hpp"
#include "profiles/finite.hpp"

namespace game_sessions {

namespace {

// The common last step of the text functions. The readers refuse bytes that are not UTF-8, so a
// record whose strings carry such bytes fails here as an Emit error instead of becoming a file
// that cannot be read back.
template <class T>
common::Result<std::string, codec::Error> yaml_text(const T& record) {
  auto text = codec::to_yaml(record);
  if (!text) return text;
  if (!common::is_valid_utf8(*text)) {
    return common::unexpected(
        codec::make_error(codec::ErrorKind::Emit, "the written text is not valid UTF-8"));
  }
  return text;
}

// Writes over what stands at `path`, or with `new_file` only where nothing does: false then, and
// nothing written, when the name is taken.
common::Result<bool, Error> write_text(const std::filesystem::path& path, std::string_view text,
                                       bool new_file = false) {
  // What the reader would refuse is not written: the next start would drop the file.
  if (text.size() > kSessionFileReadLimit) {
    return common::unexpected(Error::invalid_data(
        path.filename().string() + " would be " + std::to_string(text.size()) +
        " bytes, more than the " + std::to_string(kSessionFileReadLimit) + " that are read back"));
  }
  // A bare file name such as "a.yaml" has an empty parent, and asking for an empty folder to be
  // created would be an error.
  if (path.has_parent_path()) {
    std::error_code ec;
    // The result is judged by ec, not by the returned bool, which is also false when the folders
    // already exist.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return common::unexpected(Error::io(path.parent_path(), ec.message()));
  }
  auto w =
      new_file ? common::write_new_file_atomic(path, text) : common::write_file_atomic(path, text);
  // A taken name is an answer and not an error, so the caller can tell it from a failed write.
  // This must come before the general test, which would report it as Io.
  if (!w && new_file && w.error().code == std::errc::file_exists) return false;
  if (!w) return common::unexpected(Error::io(path, w.error().reason));
  return true;
}

// The shared path of both file readers; the parser is passed in. A failure to get valid text is
// Io, and a failure of the parser is Yaml, both with the file's path.
template <class T>
common::Result<T, Error> read_file_as(const std::filesystem::path& path,
                                      common::Result<T, codec::Error> (*parse)(std::string_view)) {
  auto text = common::read_file(path, kSessionFileReadLimit);
  if (!text) return common::unexpected(Error::io(path, text.error().reason));
  if (!common::is_valid_utf8(*text)) {
    return common::unexpected(Error::io(path, "stream did not contain valid UTF-8"));
  }
  auto record = parse(*text);
  if (!record) return common::unexpected(Error::yaml(path, record.error()));
  return std::move(*record);
}

}  // namespace

std::optional<std::string> check_finite(const GameSession& session) {
  profiles::finite::Finder f;
  for (std::size_t d = 0; d < session.device_calibration.size(); ++d) {
    // The returned scope has to live for the whole loop body, since it supplies the outer part of
    // the path. With d = 0 and a = 1, a bad center is named device_calibration[0].axes[1].center.
    auto entry = f.key(profiles::finite::Finder::item("device_calibration", d));
    const auto& axes = session.device_calibration[d].axes;
    for (std::size_t a = 0; a < axes.size(); ++a) {
      auto axis = f.key(profiles::finite::Finder::item("axes", a));
      f.number("min", axes[a].min);
      f.number("max", axes[a].max);
      f.number("center", axes[a].center);
      f.number("noise_floor", axes[a].noise_floor);
      f.number("deadzone", axes[a].deadzone);
    }
  }
  return f.message("GameSession '" + session.id.to_string() + "'");
}

common::Result<std::string, codec::Error> session_yaml_text(const GameSession& session) {
  return yaml_text(session);
}

common::Result<GameSession, codec::Error> parse_session_yaml(std::string_view text) {
  auto session = codec::from_yaml<GameSession>(text);
  if (!session) return session;
  // What the writer refuses is refused here too: library.json could not carry it.
  if (auto message = check_finite(*session)) {
    return common::unexpected(codec::make_error(codec::ErrorKind::InvalidValue, *message));
  }
  return session;
}

common::Result<void, Error> write_session_yaml(const std::filesystem::path& path,
                                               const GameSession& session) {
  // This comes before any rendering or folder creation, so a refused session leaves nothing behind
  // on disk.
  if (auto message = check_finite(session)) {
    return common::unexpected(Error::invalid_data(std::move(*message)));
  }
  auto text = session_yaml_text(session);
  if (!text) return common::unexpected(Error::yaml(path, text.error()));
  // The bool inside the result carries no news here: without new_file, write_text gives either
  // true or an error.
  if (auto w = write_text(path, *text); !w) return common::unexpected(std::move(w).error());
  return {};
}

common::Result<GameSession, Error> read_session_file(const std::filesystem::path& path) {
  return read_file_as<GameSession>(path, &parse_session_yaml);
}

namespace {

// The readers stop at the codec's depth bound, and so does this walk: the writer refuses a
// deeper value before any number under it would matter.
void find_non_finite(profiles::finite::Finder& f, const std::string& field, const nlohmann::json& v,
                     std::size_t depth) {
  // Numbers are tested before the depth, so one that sits exactly at the bound is still looked at;
  // only maps and lists there are not entered.
  if (v.is_number_float()) {
    f.number(field, v.get<double>());
  } else if (depth >= codec::kMaxDepth) {
    return;
  } else if (v.is_object()) {
    auto scope = f.key(field);
    for (const auto& [k, item] : v.items()) find_non_finite(f, k, item, depth + 1);
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      // A list opens no scope of its own; its index is joined to the field name instead. For
      // {"tabs": [{"x": ...}]} the walk passes mapping_blueprint at depth 0, tabs at 1, tabs[0] at
      // 2 and x at 3, which gives mapping_blueprint.tabs[0].x.
      find_non_finite(f, profiles::finite::Finder::item(field, i), v[i], depth + 1);
    }
  }
}

// The same walk over the blueprint as written: its reader makes JSON of it, which holds no .nan
// or .inf (they read as null), so the numbers are looked at before that.
void find_non_finite(profiles::finite::Finder& f, const std::string& field, const codec::Value& v,
                     std::size_t depth) {
  if (v.is_float()) {
    // The order of tests matches the JSON walk, so both reach the same depth.
    f.number(field, v.as_float());
  } else if (depth >= codec::kMaxDepth) {
    return;
  } else if (v.is_map()) {
    auto scope = f.key(field);
    for (std::size_t i = 0; i < v.size(); ++i) {
      find_non_finite(f, v.key(i).text(), v.value(i), depth + 1);
    }
  } else if (v.is_list()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      find_non_finite(f, profiles::finite::Finder::item(field, i), v.item(i), depth + 1);
    }
  }
}

// Whether the walks above find a number, looked for without making any field's path: the
// walks, which name the first one, run only for a tree that holds one.
bool has_non_finite(const nlohmann::json& v, std::size_t depth) {
  // As in the walks, a number is judged before the depth bound. If this search stopped earlier
  // than they do, a number they would name could go unreported.
  if (v.is_number_float()) return !std::isfinite(v.get<double>());
  if (depth >= codec::kMaxDepth || !v.is_structured()) return false;
  // Iterating a JSON object yields its values, so one loop serves objects and arrays; keys are not
  // needed for a yes or no.
  for (const auto& item : v) {
    if (has_non_finite(item, depth + 1)) return true;
  }
  return false;
}

// The search over the tree as parsed. It has to visit the same nodes as the walk over
// codec::Value, because that walk runs only after this one answers true.
bool has_non_finite(const codec::Value& v, std::size_t depth) {
  if (v.is_float()) return !std::isfinite(v.as_float());
  if (depth >= codec::kMaxDepth) return false;
  if (v.is_map()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (has_non_finite(v.value(i), depth + 1)) return true;
    }
  } else if (v.is_list()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (has_non_finite(v.item(i), depth + 1)) return true;
    }
  }
  return false;
}

std::string profile_record_name(const GameProfile& profile) {
  return "GameProfile '" + profile.id.to_string() + "'";
}

}  // namespace

std::optional<std::string> check_finite(const GameProfile& profile) {
  // A profile without a blueprint passes, and so does a finite one, without a path being built for
  // any of its fields.
  if (!profile.mapping_blueprint || !has_non_finite(*profile.mapping_blueprint, 0)) {
    return std::nullopt;
  }
  profiles::finite::Finder f;
  find_non_finite(f, "mapping_blueprint", *profile.mapping_blueprint, 0);
  return f.message(profile_record_name(profile));
}

common::Result<std::string, codec::Error> profile_yaml_text(const GameProfile& profile) {
  return yaml_text(profile);
}

common::Result<GameProfile, codec::Error> parse_profile_yaml(std::string_view text) {
  // The document is parsed in one step and the record read from its root in another, because the
  // root is needed again below for the numbers as they were written.
  auto document = codec::parse_yaml_document(text);
  if (!document) return common::unexpected(std::move(document).error());
  auto profile = codec::from_yaml_root<GameProfile>(document->root);
  if (!profile) return profile;
  // An error found after the root is held back until the record has been read, so a fault in the
  // record itself is reported first.
  if (document->after) return common::unexpected(*document->after);
  if (profile->mapping_blueprint) {
    const codec::Value& root = document->root;
    // The lookup is made only on a map, and a null pointer stands for a missing blueprint.
    const codec::Value* blueprint = root.is_map() ? root.find("mapping_blueprint") : nullptr;
    // The parsed tree is searched and not the profile: a .nan is already null in the profile's
    // JSON, and would otherwise be accepted with its value silently lost.
    if (blueprint && has_non_finite(*blueprint, 0)) {
      profiles::finite::Finder f;
      find_non_finite(f, "mapping_blueprint", *blueprint, 0);
      if (auto message = f.message(profile_record_name(*profile))) {
        return common::unexpected(codec::make_error(codec::ErrorKind::InvalidValue, *message));
      }
    }
  }
  // The writer's own check runs last on the finished record, so a profile returned from here also
  // passes the finite check of write_profile.
  if (auto message = check_finite(*profile)) {
    return common::unexpected(codec::make_error(codec::ErrorKind::InvalidValue, *message));
  }
  return profile;
}

namespace {

// Both public profile writers go through here and differ in new_file alone. The bool is that of
// write_text: false means the name was taken and nothing was written.
common::Result<bool, Error> write_profile(const std::filesystem::path& path,
                                          const GameProfile& profile, bool new_file) {
  if (auto message = check_finite(profile)) {
    return common::unexpected(Error::invalid_data(std::move(*message)));
  }
  auto text = profile_yaml_text(profile);
  if (!text) return common::unexpected(Error::yaml(path, text.error()));
  return write_text(path, *text, new_file);
}

}  // namespace

common::Result<void, Error> write_profile_yaml(const std::filesystem::path& path,
                                               const GameProfile& profile) {
  // With new_file false the answer is never false, so only the error needs to be passed on.
  if (auto w = write_profile(path, profile, false); !w) return common::unexpected(w.error());
  return {};
}

common::Result<bool, Error> write_new_profile_yaml(const std::filesystem::path& path,
                                                   const GameProfile& profile) {
  // The caller has to look at the bool as well as the error: a result without an error can still
  // mean that no file was made.
  return write_profile(path, profile, true);
}

common::Result<GameProfile, Error> read_profile_file(const std::filesystem::path& path) {
  return read_file_as<GameProfile>(path, &parse_profile_yaml);
}

GameProfileExport build_export(const GameProfile& profile, GameSessionKind kind,
                               bool include_control_profile, bool include_mapping_profile,
                               common::UtcTime exported_at) {
  GameProfileExport doc;
  doc.schema_version = 1;
  // Both parts give Bundle and controls alone ControlProfile. Anything else falls to
  // MappingProfile, even when neither flag is set, so the caller must make sure that at least one
  // is.
  doc.export_kind = include_control_profile && include_mapping_profile ? ExportKind::Bundle
                    : include_control_profile                          ? ExportKind::ControlProfile
                                                                       : ExportKind::MappingProfile;
  doc.game_session_kind = kind;
  doc.profile_name = profile.name;
  doc.exported_at = exported_at;
  // The parts go into their own members, which control_part and mapping_part look at first; the
  // top-level fields are not filled here.
  if (include_control_profile) {
    doc.control_profile = GameControlProfileExport{
        profile.controls, profile.mapping_blueprint.value_or(nlohmann::json::object())};
  }
  if (include_mapping_profile) doc.mapping_profile = GameMappingProfileExport{profile.bindings};
  return doc;
}

common::Result<std::string, codec::Error> serialize_export_yaml(const GameProfileExport& document) {
  return yaml_text(document);
}

// This tests neither the schema version nor the game kind; read_import does that on the result.
common::Result<GameProfileExport, codec::Error> deserialize_export_yaml(std::string_view text) {
  return codec::from_yaml<GameProfileExport>(text);
}

std::optional<GameControlProfileExport> control_part(const GameProfileExport& document) {
  // The document's own part wins even if its list of controls is empty; the top-level fields are
  // then not consulted.
  if (document.control_profile) return document.control_profile;
  // Controls decide whether the top-level fields count as a part: a blueprint beside an empty list
  // of controls yields nothing.
  if (!document.controls.empty()) {
    return GameControlProfileExport{document.controls, document.mapping_blueprint};
  }
  return std::nullopt;
}

std::optional<GameMappingProfileExport> mapping_part(const GameProfileExport& document) {
  if (document.mapping_profile) return document.mapping_profile;
  const nlohmann::json& b = document.bindings;
  // Only null and empty containers count as absent. [] and {} give no part, while [{}] gives one,
  // and so does a scalar such as 0 or false, since the test for emptiness applies to arrays and
  // objects alone.
  if (b.is_null() || ((b.is_array() || b.is_object()) && b.empty())) return std::nullopt;
  return GameMappingProfileExport{b};
}

}  // namespace game_sessions
