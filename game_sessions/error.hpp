// The error of the game session formats and their library: one kind per failure with a fixed
// display text.
#pragma once

#include <filesystem>
#include <string>

#include "codec/error.hpp"

namespace game_sessions {

struct Error {
  enum class Kind {
    // "io error at {path}: {detail}"
    Io,
    // "yaml error at {path}: {detail}"
    Yaml,
    // "json error at {path}: {detail}"
    Json,
    // "invalid data: {detail}"
    InvalidData,
  };

  Kind kind = Kind::InvalidData;
  std::filesystem::path path;
  std::string detail;

  static Error io(std::filesystem::path path, std::string detail);
  static Error yaml(std::filesystem::path path, const codec::Error& error);
  static Error json(std::filesystem::path path, std::string detail);
  static Error invalid_data(std::string message);

  std::string to_string() const;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace game_sessions
