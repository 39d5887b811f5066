/*
 * Builds the errors of the game session code and turns them into text. The factories fill the
 * fields that their kind uses and leave the others empty, and to_string picks its wording by kind.
 * An id or a message travels in the detail field, so equality of two errors compares that text.
 * command_text builds on to_string and departs from it when an import refusal carries its issue.
 */
#include "game_sessions/error.hpp"

#include "game_sessions/json_forms.hpp"

namespace game_sessions {

Error Error::io(std::filesystem::path path, std::string detail) {
  return Error{Kind::Io, std::move(path), std::move(detail), {}};
}

// The codec error is rendered to text here, so the result keeps its message but not its kind as a
// separate value.
Error Error::yaml(std::filesystem::path path, const codec::Error& error) {
  return Error{Kind::Yaml, std::move(path), error.to_string(), {}};
}

Error Error::json(std::filesystem::path path, std::string detail) {
  return Error{Kind::Json, std::move(path), std::move(detail), {}};
}

Error Error::invalid_data(std::string message) {
  return Error{Kind::InvalidData, {}, std::move(message), {}};
}

Error Error::session_not_found(const common::Uuid& id) {
  return Error{Kind::SessionNotFound, {}, id.to_string(), {}};
}

Error Error::profile_not_found(const common::Uuid& id) {
  return Error{Kind::ProfileNotFound, {}, id.to_string(), {}};
}

Error Error::stock_item_required() { return Error{Kind::StockItemRequired, {}, {}, {}}; }

Error Error::custom_item_required() { return Error{Kind::CustomItemRequired, {}, {}, {}}; }

Error Error::import_refused(GameProfileImportIssue issue) {
  return Error{Kind::Import, {}, {}, std::move(issue)};
}

std::string Error::to_string() const {
  switch (kind) {
    case Kind::Io:
      return "io error at " + path.string() + ": " + detail;
    case Kind::Yaml:
      return "yaml error at " + path.string() + ": " + detail;
    case Kind::Json:
      return "json error at " + path.string() + ": " + detail;
    case Kind::SessionNotFound:
      return "game session not found: " + detail;
    case Kind::ProfileNotFound:
      return "game profile not found: " + detail;
    case Kind::StockItemRequired:
      return "stock item required";
    case Kind::CustomItemRequired:
      return "custom item required";
    case Kind::InvalidData:
      return "invalid data: " + detail;
    case Kind::Import:
      // An Import error built by hand may lack an issue; this test keeps the dereferences below
      // valid.
      if (!issue) return "invalid import: ";
      if (std::holds_alternative<import_issue::GameKindMismatch>(*issue)) {
        return "game kind mismatch";
      }
      if (std::holds_alternative<import_issue::UnsupportedEndpoints>(*issue)) {
        return "unsupported endpoints";
      }
      // std::get throws for any alternative but Invalid, so a new kind of issue needs its own
      // branch above.
      return "invalid import: " + std::get<import_issue::Invalid>(*issue).message;
  }
  return detail;
}

std::string Error::command_text() const {
  if (kind == Kind::Import && issue) return import_issue_json_text(*issue);
  return to_string();
}

}  // namespace game_sessions
