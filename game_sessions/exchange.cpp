/*
 * Moves a game profile between sessions as YAML text. Export loads a profile through the store,
 * builds a document with the chosen parts and renders it. Import checks the options, takes the
 * store's write lock, reads the document against the session's kind, picks a receiving profile,
 * moves the parts into it and only then saves. The receiving profile is a local copy until that
 * save, so a refusal on the way leaves the stored profile as it was.
 */
#include "game_sessions/exchange.hpp"

#include <set>

#include "common/unicode.hpp"
#include "game_sessions/endpoints.hpp"
#include "game_sessions/files.hpp"

namespace game_sessions {

namespace {

Error invalid_import(std::string message) {
  return Error::import_refused(import_issue::Invalid{std::move(message)});
}

}  // namespace

common::Result<std::string, Error> export_text(const GameProfile& profile, GameSessionKind kind,
                                               const GameProfileExportOptions& options,
                                               common::UtcTime exported_at) {
  // build_export labels a document without parts as a mapping profile, so an empty choice has to
  // be refused before it is called.
  if (!options.include_control_profile && !options.include_mapping_profile) {
    return common::unexpected(Error::invalid_data("export must include at least one profile part"));
  }
  auto text = serialize_export_yaml(build_export(profile, kind, options.include_control_profile,
                                                 options.include_mapping_profile, exported_at));
  // The text has no file behind it, so "<export>" stands where the error expects a path.
  if (!text) return common::unexpected(Error::yaml("<export>", text.error()));
  return std::move(*text);
}

common::Result<void, Error> check_import_options(const GameProfileImportOptions& options) {
  if (!options.import_control_profile && !options.import_mapping_profile) {
    return common::unexpected(Error::invalid_data("import must include at least one profile part"));
  }
  return {};
}

common::Result<GameProfileExport, Error> read_import(std::string_view bytes,
                                                     GameSessionKind session_kind) {
  // The bytes are checked before the YAML reader sees them, so an encoding fault is reported with
  // its position. With five valid bytes and then a sequence cut off by the end, length is 0 and
  // the message says "incomplete utf-8 byte sequence from index 5".
  if (auto fault = common::find_utf8_fault(bytes)) {
    const std::string at = std::to_string(fault->valid_up_to);
    return common::unexpected(invalid_import(
        fault->length == 0 ? "incomplete utf-8 byte sequence from index " + at
                           : "invalid utf-8 sequence of " + std::to_string(fault->length) +
                                 " bytes from index " + at));
  }
  auto document = deserialize_export_yaml(bytes);
  if (!document) return common::unexpected(invalid_import(document.error().to_string()));
  // The version is tested before the game kind: a document that fails both is refused as
  // unsupported, not as a mismatch.
  if (document->schema_version != 1) {
    return common::unexpected(invalid_import("unsupported game profile export"));
  }
  // The issue holds the document's kind first and the session's second.
  if (document->game_session_kind != session_kind) {
    return common::unexpected(Error::import_refused(
        import_issue::GameKindMismatch{document->game_session_kind, session_kind}));
  }
  return std::move(*document);
}

GameProfile new_import_profile(const GameProfileExport& document, const common::Uuid& session_id,
                               const GameProfile* base, common::UtcTime now) {
  GameProfile profile;
  // A fresh id, even when a base is given: the base is copied from and named in based_on, but its
  // identity and its creation time are not taken over.
  profile.id = common::Uuid::new_v4();
  profile.session_id = session_id;
  profile.name = std::string(common::trim_white_space(document.profile_name));
  if (base) {
    profile.controls = base->controls;
    profile.bindings = base->bindings;
    profile.mapping_blueprint = base->mapping_blueprint;
    profile.based_on = base->id.to_string();
  } else {
    // Bindings become an empty array and the blueprint an empty object, so both hold a value of
    // the usual shape when the import later replaces only one part.
    profile.bindings = nlohmann::json::array();
    profile.mapping_blueprint = nlohmann::json::object();
  }
  profile.created_at = now;
  profile.modified_at = now;
  return profile;
}

common::Result<void, Error> take_import_parts(const GameProfileExport& document,
                                              const GameProfileImportOptions& options,
                                              EndpointCatalogKind catalog, GameProfile& profile) {
  // Both parts are gathered in locals first, and the profile is touched after the last possible
  // refusal. Writing the controls as soon as they pass would leave a half-changed profile when the
  // mapping part turns out to be missing.
  std::optional<GameControlProfileExport> controls;
  if (options.import_control_profile) {
    // control_part returns a copy, so clearing endpoints below changes neither the document nor
    // what a later call would read from it.
    controls = control_part(document);
    if (!controls) return common::unexpected(invalid_import("export has no control profile"));
    auto names = endpoint_names(catalog);
    if (!names) return common::unexpected(std::move(names.error()));
    auto unsupported = unsupported_control_ids(controls->controls, *names);
    if (!unsupported.empty()) {
      // Without the clearing option the whole list of unsupported ids goes into the refusal, not
      // just the first.
      if (!options.clear_unsupported_endpoints) {
        return common::unexpected(
            Error::import_refused(import_issue::UnsupportedEndpoints{std::move(unsupported)}));
      }
      // The blueprint keeps its endpoint members: it describes the source, not the bindings.
      for (auto& control : controls->controls) {
        // Only the endpoint is dropped and the control itself stays. With a catalog of {a, b}, a
        // control on c remains in the list without an endpoint, while one on a is unchanged.
        if (control.endpoint && !names->contains(*control.endpoint)) control.endpoint.reset();
      }
    }
  }
  std::optional<GameMappingProfileExport> mapping;
  if (options.import_mapping_profile) {
    mapping = mapping_part(document);
    if (!mapping) return common::unexpected(invalid_import("export has no mapping profile"));
  }
  // The blueprint travels with the controls: a mapping-only import keeps the one the profile
  // already has.
  if (controls) {
    profile.controls = std::move(controls->controls);
    profile.mapping_blueprint = std::move(controls->mapping_blueprint);
  }
  if (mapping) profile.bindings = std::move(mapping->bindings);
  return {};
}

common::Result<std::string, Error> export_profile(const GameSessionStore& store,
                                                  const common::Uuid& session_id,
                                                  const common::Uuid& profile_id,
                                                  const GameProfileExportOptions& options) {
  // The call is made for its error alone: with neither part chosen, export_text refuses before it
  // looks at the empty profile or the kind. Doing this first means bad options are reported even
  // when the session does not exist.
  if (!options.include_control_profile && !options.include_mapping_profile) {
    return export_text({}, GameSessionKind::Custom, options, {});
  }
  auto session = get_session(store, session_id);
  if (!session) return common::unexpected(Error::session_not_found(session_id));
  auto profile = load_profile(store, session_id, profile_id);
  if (!profile) return common::unexpected(std::move(profile.error()));
  return export_text(*profile, session->session.kind, options, common::now_utc());
}

common::Result<GameProfileSummary, Error> import_profile(GameSessionStore& store,
                                                         const common::Uuid& session_id,
                                                         std::string_view bytes,
                                                         const GameProfileImportOptions& options) {
  // The options are checked before the lock is taken, so a request that can do nothing does not
  // hold up other writers.
  if (auto checked = check_import_options(options); !checked) {
    return common::unexpected(std::move(checked.error()));
  }
  // From the first read of a profile to the end of the reload, so that an overlapping edit of
  // the target can neither be lost nor lose this import.
  auto writing = store.lock_writes();
  auto session = get_session(store, session_id);
  if (!session) return common::unexpected(Error::session_not_found(session_id));
  auto document = read_import(bytes, session->session.kind);
  if (!document) return common::unexpected(std::move(document.error()));

  const common::UtcTime now = common::now_utc();
  GameProfile profile;
  // A target is loaded whole, so the part that is not imported keeps its present content when the
  // profile is saved again.
  if (options.target_profile_id) {
    auto target = load_profile(store, session_id, *options.target_profile_id);
    if (!target) return common::unexpected(std::move(target.error()));
    profile = std::move(*target);
  } else if (options.import_control_profile) {
    // Controls can start from an empty profile, since the import supplies them; bindings are
    // filled too if both parts were asked for.
    profile = new_import_profile(*document, session_id, nullptr, now);
  } else {
    // Bindings alone would give a profile without controls, so the first listed profile lends its
    // controls and blueprint. Its bindings are copied as well, then replaced by the imported ones.
    auto listed = list_profiles(store, session_id);
    if (listed.empty()) {
      return common::unexpected(
          Error::invalid_data("mapping-only import needs an existing profile template"));
    }
    auto base = load_profile(store, session_id, listed.front().profile.id);
    if (!base) return common::unexpected(std::move(base.error()));
    profile = new_import_profile(*document, session_id, &*base, now);
  }

  if (auto taken = take_import_parts(*document, options,
                                     session->session.capabilities.endpoint_catalog, profile);
      !taken) {
    return common::unexpected(std::move(taken.error()));
  }
  // A target is saved under its own id, and the name in the document is not used; only a new
  // profile takes that name.
  if (options.target_profile_id) {
    return save_profile(store, session_id, *options.target_profile_id, std::move(profile));
  }

  return store_new_profile(store, *session, profile);
}

}  // namespace game_sessions
