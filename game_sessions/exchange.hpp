// Carrying a session game profile from one session to another: the export text and the
// decisions of an import over a read document, a receiving profile and the session's kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/records.hpp"
#include "game_sessions/store.hpp"

namespace game_sessions {

struct GameProfileExportOptions {
  bool include_control_profile = false;
  bool include_mapping_profile = false;
};

struct GameProfileImportOptions {
  bool import_control_profile = false;
  bool import_mapping_profile = false;
  // The profile whose parts are replaced; without one a new profile is made.
  std::optional<common::Uuid> target_profile_id;
  // Drop the endpoints the session's catalog does not offer instead of refusing the import.
  bool clear_unsupported_endpoints = false;
};

// The export text of a profile of a session of `kind`. InvalidData without a part; Yaml at
// "<export>" when the text cannot be written.
common::Result<std::string, Error> export_text(const GameProfile& profile, GameSessionKind kind,
                                               const GameProfileExportOptions& options,
                                               common::UtcTime exported_at);

// InvalidData when the options take neither part.
common::Result<void, Error> check_import_options(const GameProfileImportOptions& options);

// The one document of an import text, made for `session_kind`. Import refusals: invalid for
// bytes that are not UTF-8, a text that does not read as one document or another schema
// version; game_kind_mismatch for a document of another game.
common::Result<GameProfileExport, Error> read_import(std::string_view bytes,
                                                     GameSessionKind session_kind);

// The profile that receives the parts when the import names no target: an empty one, or with
// `base` a copy of that profile's content based on it. Named by the document, trimmed.
GameProfile new_import_profile(const GameProfileExport& document, const common::Uuid& session_id,
                               const GameProfile* base, common::UtcTime now);

// Takes the asked-for parts of the document into `profile`; refused as a whole (nothing
// changed) when a part is missing or, for the control part, when a control's endpoint is not
// in the session's catalog and clearing was not asked for.
common::Result<void, Error> take_import_parts(const GameProfileExport& document,
                                              const GameProfileImportOptions& options,
                                              EndpointCatalogKind catalog, GameProfile& profile);

// ---- Through the store
// ---------------------------------------------------------------------------

// The export text of a profile as its file holds it now. Changes nothing.
common::Result<std::string, Error> export_profile(const GameSessionStore& store,
                                                  const common::Uuid& session_id,
                                                  const common::Uuid& profile_id,
                                                  const GameProfileExportOptions& options);

// Imports a document into a session: into the target profile, or as a new profile file.
// Writes at most one file, then reloads; returns the profile as the reloaded library lists it.
common::Result<GameProfileSummary, Error> import_profile(GameSessionStore& store,
                                                         const common::Uuid& session_id,
                                                         std::string_view bytes,
                                                         const GameProfileImportOptions& options);

}  // namespace game_sessions
