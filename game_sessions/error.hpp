// The error of the game session formats and their library: one kind per failure with a fixed
// display text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "codec/error.hpp"
#include "common/uuid.hpp"
#include "game_sessions/records.hpp"

namespace game_sessions {

struct Error {
  enum class Kind {
    // "io error at {path}: {detail}"
    Io,
    // "yaml error at {path}: {detail}"
    Yaml,
    // "json error at {path}: {detail}"
    Json,
    // "game session not found: {id}"
    SessionNotFound,
    // "game profile not found: {id}"
    ProfileNotFound,
    // "stock item required"
    StockItemRequired,
    // "custom item required"
    CustomItemRequired,
    // "invalid data: {detail}"
    InvalidData,
    // "game kind mismatch", "unsupported endpoints" or "invalid import: {message}"
    Import,
  };

  Kind kind = Kind::InvalidData;
  std::filesystem::path path;
  std::string detail;
  // Import only.
  std::optional<GameProfileImportIssue> issue;

  static Error io(std::filesystem::path path, std::string detail);
  static Error yaml(std::filesystem::path path, const codec::Error& error);
  static Error json(std::filesystem::path path, std::string detail);
  static Error invalid_data(std::string message);
  static Error session_not_found(const common::Uuid& id);
  static Error profile_not_found(const common::Uuid& id);
  static Error stock_item_required();
  static Error custom_item_required();
  static Error import_refused(GameProfileImportIssue issue);

  std::string to_string() const;
  // What a command answers: an import refusal as its compact JSON form, so that the interface
  // can tell the refusals apart; any other error as its text.
  std::string command_text() const;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace game_sessions
