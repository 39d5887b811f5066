// The one error value of the profiles component: five kinds, each with a fixed display text
// that the commands and the engine show unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "codec/error.hpp"
#include "common/atomic_file.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace profiles {

enum class ProfileErrorKind : std::uint8_t {
  Io,
  YamlParse,
  SchemaValidation,
  NotFound,
  IndexCorrupted
};

// "Io", "YamlParse", ...: the kind names, also those of the debug form.
std::string_view kind_name(ProfileErrorKind kind);

// The cause of an Io error: the operating system's error, or a reason of our own (a file whose
// bytes are not UTF-8) with an empty code.
struct IoSource {
  std::error_code code;
  std::string message;  // the system's own text, "No such file or directory"
  friend bool operator==(const IoSource&, const IoSource&) = default;
};

class ProfileError {
 public:
  static ProfileError io(std::filesystem::path path, std::error_code code);
  static ProfileError io(std::filesystem::path path, const common::IoError& error);
  static ProfileError io(std::filesystem::path path, IoSource source);
  static ProfileError yaml_parse(std::filesystem::path path, codec::Error source);
  static ProfileError schema_validation(std::string text);
  static ProfileError not_found(common::Uuid id);
  static ProfileError index_corrupted(std::string text);

  ProfileErrorKind kind() const { return kind_; }
  // Io, YamlParse: the file or folder the failed operation acted on.
  const std::filesystem::path& path() const { return path_; }
  const IoSource& io_source() const { return io_; }
  const codec::Error& yaml_source() const { return yaml_; }
  // SchemaValidation, IndexCorrupted.
  const std::string& text() const { return text_; }
  // NotFound.
  const common::Uuid& id() const { return id_; }

  // "IO error at <path>: <reason>", "YAML parse error in <path>: <reason>",
  // "Schema validation failed: <text>", "Profile <id> not found in library",
  // "Library index corrupted: <text>".
  std::string to_string() const;
  // `Io { path: "<path>", source: Os { code: 2, message: "..." } }`, `SchemaValidation("...")`,
  // `NotFound(<id>)`.
  std::string debug() const;

  friend bool operator==(const ProfileError&, const ProfileError&) = default;

 private:
  ProfileErrorKind kind_ = ProfileErrorKind::SchemaValidation;
  std::filesystem::path path_;
  IoSource io_;
  codec::Error yaml_;
  std::string text_;
  common::Uuid id_;
};

// For test output.
std::ostream& operator<<(std::ostream& os, const ProfileError& e);

// The largest profile file read; a real one is a few dozen KiB.
inline constexpr std::size_t kProfileFileMaxBytes = 4u << 20;
// The largest library.json read; thousands of entries take well under a MiB.
inline constexpr std::size_t kLibraryIndexMaxBytes = 8u << 20;

// The whole file as text: Io {path} when it cannot be read, is not a regular file, is larger
// than `max_bytes` or is not UTF-8. The file is left as it is.
common::Result<std::string, ProfileError> read_text_file(
    const std::filesystem::path& path, std::size_t max_bytes = kProfileFileMaxBytes);

}  // namespace profiles
