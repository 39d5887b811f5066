/*
 * Gives the game commands one way to read a UUID, to word a store error and to publish the session
 * list after a change. An import error that carries an issue becomes a JSON object, and other
 * errors use their own text.
 */
#include "engine/commands/game/conventions.hpp"

#include <variant>

#include "codec/codec.hpp"
#include "engine/session_runtime/sequences.hpp"

namespace engine::commands::game {

namespace {

namespace issue = game_sessions::import_issue;

// {"kind": name, then the issue's own fields in order}
std::string issue_text(const game_sessions::GameProfileImportIssue& found) {
  codec::JsonTextWriter w;
  w.begin_map();
  w.key("kind");
  std::visit(
      [&w](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        // V has lost its const and reference; without that neither comparison could match.
        if constexpr (std::is_same_v<V, issue::GameKindMismatch>) {
          w.text("game_kind_mismatch");
          w.key("file_kind");
          codec::encode(w, variant.file_kind);
          w.key("session_kind");
          codec::encode(w, variant.session_kind);
        } else if constexpr (std::is_same_v<V, issue::UnsupportedEndpoints>) {
          w.text("unsupported_endpoints");
          w.key("controls");
          codec::encode(w, variant.controls);
        } else {
          // Takes whatever alternative is left, which must have a message member to compile.
          w.text("invalid");
          w.key("message");
          w.text(variant.message);
        }
      },
      found);
  w.end_map();
  return w.take();
}

}  // namespace

common::Result<common::Uuid, std::string> parse_uuid(std::string_view text) {
  return common::Uuid::parse(text);
}

std::string game_profile_error_text(const game_sessions::Error& error) {
  // An import error may come without an issue, hence the second test before the dereference.
  if (error.kind == game_sessions::Error::Kind::Import && error.issue) {
    return issue_text(*error.issue);
  }
  return error.to_string();
}

Answer announce_stored_change(GameCommandParts e, Answer answer) {
  // The answer passes through unchanged, whether success or failure.
  session_runtime::publish_session_list(e.event_tx, *e.game_session_library);
  return answer;
}

}  // namespace engine::commands::game
