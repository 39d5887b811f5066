/*
 * Builds the component's error values and renders them as text. Each factory sets the kind and
 * just the fields that kind uses, and both renderings choose by kind which fields to print:
 * to_string for display, debug for the structured form. The file reader at the end turns a failed
 * read, or bytes that are not UTF-8, into the same Io kind, so its callers handle one error type.
 */
#include "profiles/profile_error.hpp"

#include "common/unicode.hpp"

namespace profiles {

namespace {

std::string io_debug(const IoSource& s) {
  // An error_code tests true when its value is not zero. A reason of our own has an empty code and
  // so prints as Custom, without a number.
  if (s.code) {
    return "Os { code: " + std::to_string(s.code.value()) +
           ", message: " + common::debug_quoted(s.message) + " }";
  }
  return "Custom { message: " + common::debug_quoted(s.message) + " }";
}

}  // namespace

std::string_view kind_name(ProfileErrorKind kind) {
  switch (kind) {
    case ProfileErrorKind::Io:
      return "Io";
    case ProfileErrorKind::YamlParse:
      return "YamlParse";
    case ProfileErrorKind::SchemaValidation:
      return "SchemaValidation";
    case ProfileErrorKind::NotFound:
      return "NotFound";
    case ProfileErrorKind::IndexCorrupted:
      return "IndexCorrupted";
  }
  // Reached only by a value outside the enumeration; with no default label, the compiler can warn
  // when a new kind has no case.
  return "";
}

ProfileError ProfileError::io(std::filesystem::path path, std::error_code code) {
  return io(std::move(path), IoSource{code, code.message()});
}

ProfileError ProfileError::io(std::filesystem::path path, const common::IoError& error) {
  // Without a reason of its own the error takes the system's message for its code; otherwise the
  // reason replaces that message and the code is kept.
  if (error.reason.empty()) return io(std::move(path), error.code);
  return io(std::move(path), IoSource{error.code, error.reason});
}

ProfileError ProfileError::io(std::filesystem::path path, IoSource source) {
  // Fields that the kind does not use stay at their defaults. The defaulted comparison looks at
  // all of them, so a stray value would make equal errors differ.
  ProfileError e;
  e.kind_ = ProfileErrorKind::Io;
  e.path_ = std::move(path);
  e.io_ = std::move(source);
  return e;
}

ProfileError ProfileError::yaml_parse(std::filesystem::path path, codec::Error source) {
  ProfileError e;
  e.kind_ = ProfileErrorKind::YamlParse;
  e.path_ = std::move(path);
  e.yaml_ = std::move(source);
  return e;
}

ProfileError ProfileError::schema_validation(std::string text) {
  ProfileError e;
  e.kind_ = ProfileErrorKind::SchemaValidation;
  e.text_ = std::move(text);
  return e;
}

ProfileError ProfileError::not_found(common::Uuid id) {
  ProfileError e;
  e.kind_ = ProfileErrorKind::NotFound;
  e.id_ = id;
  return e;
}

ProfileError ProfileError::index_corrupted(std::string text) {
  ProfileError e;
  e.kind_ = ProfileErrorKind::IndexCorrupted;
  e.text_ = std::move(text);
  return e;
}

std::string ProfileError::to_string() const {
  switch (kind_) {
    case ProfileErrorKind::Io:
      return "IO error at " + path_.string() + ": " + io_.message;
    case ProfileErrorKind::YamlParse:
      return "YAML parse error in " + path_.string() + ": " + yaml_.to_string();
    case ProfileErrorKind::SchemaValidation:
      return "Schema validation failed: " + text_;
    case ProfileErrorKind::NotFound:
      return "Profile " + id_.to_string() + " not found in library";
    case ProfileErrorKind::IndexCorrupted:
      return "Library index corrupted: " + text_;
  }
  return {};
}

std::string ProfileError::debug() const {
  const std::string name(kind_name(kind_));
  switch (kind_) {
    case ProfileErrorKind::Io:
      return name + " { path: " + common::debug_quoted(path_.string()) +
             ", source: " + io_debug(io_) + " }";
    case ProfileErrorKind::YamlParse:
      return name + " { path: " + common::debug_quoted(path_.string()) + ", source: Error(" +
             common::debug_quoted(yaml_.to_string()) + ") }";
    case ProfileErrorKind::SchemaValidation:
    case ProfileErrorKind::IndexCorrupted:
      return name + "(" + common::debug_quoted(text_) + ")";
    case ProfileErrorKind::NotFound:
      return name + "(" + id_.to_string() + ")";
  }
  return name;
}

std::ostream& operator<<(std::ostream& os, const ProfileError& e) { return os << e.debug(); }

common::Result<std::string, ProfileError> read_text_file(const std::filesystem::path& path,
                                                         std::size_t max_bytes) {
  auto text = common::read_file(path, max_bytes);
  if (!text) return common::unexpected(ProfileError::io(path, text.error()));
  if (!common::is_valid_utf8(*text)) {
    return common::unexpected(
        ProfileError::io(path, IoSource{{}, "stream did not contain valid UTF-8"}));
  }
  // Both failures have returned by now, so the text is moved out instead of copying up to
  // max_bytes.
  return std::move(*text);
}

}  // namespace profiles
