/*
 * Creates, changes, lists and deletes game sessions and their profiles, as YAML files in folders
 * under the store's root. The creating, editing and deleting paths written out here take the
 * store's write lock, check the request against the library, touch the disk and then reload the
 * library, so the summary they return comes from what was actually loaded. New sessions and
 * profiles never take over an existing name: a clash draws a new id and tries again, up to
 * kNewNameAttempts times. A creation that fails after writing takes its files back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/file_names.hpp"
#include "common/timestamp.hpp"
#include "common/unicode.hpp"
#include "game_sessions/blueprint.hpp"
#include "game_sessions/files.hpp"
#include "game_sessions/store.hpp"
#include "game_sessions/validation.hpp"
#include "games/games.hpp"

namespace game_sessions {

namespace fs = std::filesystem;

namespace {

// Lets a function returning any Result answer with an Error in one expression, without repeating
// the conversion.
template <class T>
common::Result<T, Error> fail(Error error) {
  return common::unexpected(std::move(error));
}

std::string trimmed(std::string_view text) { return std::string(common::trim_white_space(text)); }

// The first eight hexadecimal digits of the id.
std::string id_stamp(const common::Uuid& id) { return id.to_string().substr(0, 8); }

// "{slug}_{stamp}{extension}". The slug gives way so that the name, with the `reserved` bytes a
// write adds to it for its temporary sibling, fits the file system; the stamp stays whole and
// keeps two names with the same beginning apart.
std::string new_file_name(std::string_view name, const common::Uuid& id, std::string_view extension,
                          std::size_t reserved) {
  return common::fitted_file_name(slug_name(name), "_" + id_stamp(id) + std::string(extension),
                                  reserved);
}

// The system's own text for an existing file, so that running out of attempts reads like any other
// Io error.
std::string name_taken() { return std::make_error_code(std::errc::file_exists).message(); }

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Makes the new session folder and its `profiles` folder, with missing parents; false, leaving
// it alone, when anything stands at the folder's name already. Io with the `profiles` folder.
common::Result<bool, Error> make_session_folder(const fs::path& folder) {
  // Errors name the profiles folder even when the failing step was a parent or the session folder
  // itself.
  const fs::path profiles = folder / "profiles";
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return fail<bool>(Error::io(profiles, ec.message()));
  // A plain mkdir, because create_directories counts an existing directory as success. Here EEXIST
  // has to be told apart, and making and testing in one call leaves no gap in which another
  // process could take the name.
  if (::mkdir(folder.c_str(), 0777) != 0) {
    const int err = errno;
    if (err == EEXIST) return false;
    return fail<bool>(Error::io(profiles, system_text(err)));
  }
  if (::mkdir(profiles.c_str(), 0777) != 0) {
    // errno is saved first, since the rmdir that takes back the half-made session folder may
    // overwrite it.
    const int err = errno;
    ::rmdir(folder.c_str());
    return fail<bool>(Error::io(profiles, system_text(err)));
  }
  return true;
}

// Takes back what a create made: the session file when it wrote one, then the two folders, only
// while they are empty.
void remove_new_session_folder(const fs::path& folder, bool wrote_file) {
  // Goes from the inside out, because rmdir refuses a folder that still has something in it.
  // Results are ignored: if another file has appeared in the folder, the folder simply stays.
  if (wrote_file) ::unlink((folder / "session.yaml").c_str());
  ::rmdir((folder / "profiles").c_str());
  ::rmdir(folder.c_str());
}

common::Result<GameSessionSummary, Error> reloaded_session(GameSessionStore& store,
                                                           const common::Uuid& id) {
  // The summary is looked up only after the reload, so a session that was written but did not load
  // is reported as not found instead of being returned from memory.
  if (auto loaded = load_library(store); !loaded) return fail<GameSessionSummary>(loaded.error());
  auto summary = get_session(store, id);
  if (!summary) return fail<GameSessionSummary>(Error::session_not_found(id));
  return std::move(*summary);
}

// A new id, the trimmed name, created and modified now; nothing else.
GameProfile new_profile(const common::Uuid& session_id, std::string_view name) {
  // Read once, so that created_at and modified_at are exactly equal in a new profile.
  const auto now = common::now_utc();
  GameProfile profile;
  profile.id = common::Uuid::new_v4();
  profile.session_id = session_id;
  profile.name = trimmed(name);
  profile.created_at = now;
  profile.modified_at = now;
  return profile;
}

}  // namespace

// Takes no lock itself; create_profile and clone_profile hold the write lock while they call it.
// The profile returned may have another id than the one passed in, so callers must use the id in
// the summary.
common::Result<GameProfileSummary, Error> store_new_profile(GameSessionStore& store,
                                                            const GameSessionSummary& session,
                                                            const GameProfile& profile) {
  // All three checks come before the first write, so a refused profile leaves nothing on disk.
  if (auto valid = validate_profile(profile); !valid) {
    return fail<GameProfileSummary>(valid.error());
  }
  if (auto named = check_profile_names(profile); !named) {
    return fail<GameProfileSummary>(named.error());
  }
  if (auto ok = check_profile_endpoints(session.session, profile); !ok) {
    return fail<GameProfileSummary>(ok.error());
  }
  auto folder = session_folder(store.root(), session.file_path);
  if (!folder) return fail<GameProfileSummary>(folder.error());
  // A file that stands at the name already stays as it is: the new profile takes another id, and
  // with it another stamp.
  std::optional<GameProfile> renamed;
  // Points at the caller's profile until a name clash, then at renamed. renamed is declared
  // outside the loop because placed is still used after it.
  const GameProfile* placed = &profile;
  fs::path file;
  for (int attempt = 1;; ++attempt) {
    // The temporary suffix is reserved because the file name has to fit the file system with that
    // suffix added too.
    file = *folder / "profiles" /
           new_file_name(placed->name, placed->id, ".yaml", common::kUniqueTempSuffixSize);
    auto written = write_new_profile_yaml(file, *placed);
    if (!written) return fail<GameProfileSummary>(written.error());
    // Three outcomes: an error ends the call, true means the file was written, and false means the
    // name was taken.
    if (*written) break;
    if (attempt == common::kNewNameAttempts) {
      return fail<GameProfileSummary>(Error::io(file, name_taken()));
    }
    // The copy is made at the first clash only; later clashes just change its id. The file name
    // carries the first eight digits of the id, so a new id normally gives a new name, while the
    // profile's own name stays the same.
    if (!renamed) renamed = profile;
    renamed->id = common::Uuid::new_v4();
    placed = &*renamed;
  }
  // A profile that answers failure must not load at the next start. The file is this write's
  // own: the write never takes the place of one that stood there.
  const auto take_back = [&](Error error) {
    ::unlink(file.c_str());
    return fail<GameProfileSummary>(std::move(error));
  };
  if (auto loaded = load_library(store); !loaded) return take_back(loaded.error());
  // Uses the id of placed, not of profile: after a clash the caller's id was never written.
  auto summary = get_profile(store, placed->session_id, placed->id);
  if (!summary) return take_back(Error::profile_not_found(placed->id));
  return std::move(*summary);
}

namespace {

// The folder of a listed session when it lies directly in the root and its session.yaml still
// holds that session; SessionNotFound when the disk no longer matches the library.
common::Result<fs::path, Error> own_session_folder(const GameSessionStore& store,
                                                   const GameSessionSummary& summary) {
  auto folder = session_folder(store.root(), summary.file_path);
  if (!folder) return folder;
  const fs::path normal = folder->lexically_normal();
  const fs::path name = normal.filename();
  // Appending an empty part and then taking the parent drops a trailing slash, so "/data/lib" and
  // "/data/lib/" both become "/data/lib" and compare equal to the parent of a session folder.
  const fs::path root = (store.root() / "").lexically_normal().parent_path();
  // Works on the normalized path, so a path that climbs out with ".." is seen where it really
  // ends: "/data/lib/a/../../b" becomes "/data/b", whose parent is "/data", and is refused. This
  // matters because delete_session removes the folder with everything in it.
  if (normal.parent_path() != root || name.empty() || name == "." || name == "..") {
    return fail<fs::path>(Error::invalid_data("session folder " + folder->string() +
                                              " is not inside the game session library"));
  }
  // Comparing ids catches a folder that was replaced or emptied after the library was loaded;
  // going by the path alone, a delete would remove whatever stands there now.
  auto on_disk = read_session_file(*folder / "session.yaml");
  if (!on_disk || on_disk->id != summary.session.id) {
    return fail<fs::path>(Error::session_not_found(summary.session.id));
  }
  return folder;
}

}  // namespace

namespace {

// The table of games names each default by its stored name.
template <class E>
E stored(std::string_view name) {
  // The null pointer only picks the codec. There is no fallback for an unknown name, so each
  // default in the table must be spelled exactly as the enum's codec spells it.
  return codec_describe(static_cast<const E*>(nullptr)).find(name).value();
}

}  // namespace

GameKindDefaults game_kind_defaults(GameSessionKind kind) {
  const games::GameDefaults& d = games::row(kind).defaults;
  const auto dashboard = stored<DashboardProvider>(d.dashboard);
  // The dashboard provider is stored twice, inside the capabilities and beside them;
  // update_session keeps the two equal.
  return GameKindDefaults{
      {true, d.window_detection, stored<EndpointCatalogKind>(d.catalog), dashboard},
      dashboard,
      stored<OutputBackend>(d.output)};
}

// new_id is called once at the start and again after each name clash. It has to give a different
// id each time, or the retry meets the same folder name.
common::Result<GameSessionSummary, Error> create_session(
    GameSessionStore& store, std::string_view display_name, GameSessionKind kind,
    std::optional<WindowMatchRule> window_match, const std::function<common::Uuid()>& new_id) {
  auto write_lock = store.lock_writes();
  const auto now = common::now_utc();
  const GameKindDefaults defaults = game_kind_defaults(kind);
  GameSession session;
  session.id = new_id();
  session.kind = kind;
  session.display_name = trimmed(display_name);
  session.window_match = std::move(window_match);
  session.capabilities = defaults.capabilities;
  session.dashboard_provider = defaults.dashboard_provider;
  session.output_backend = defaults.output_backend;
  session.created_at = now;
  session.modified_at = now;
  // Name and content are checked before any folder is made, so a refusal here needs no cleaning
  // up.
  if (auto named = check_name_length("GameSession display_name", session.display_name); !named) {
    return fail<GameSessionSummary>(named.error());
  }
  if (auto valid = validate_session(session); !valid) {
    return fail<GameSessionSummary>(valid.error());
  }
  // A folder is made, never written through a temporary sibling. One that stands at the name
  // already is never shared: the session takes another id, and with it another stamp.
  fs::path folder;
  for (int attempt = 1;; ++attempt) {
    folder = store.root() / new_file_name(session.display_name, session.id, "", 0);
    auto made = make_session_folder(folder);
    if (!made) return fail<GameSessionSummary>(made.error());
    if (*made) break;
    if (attempt == common::kNewNameAttempts) {
      return fail<GameSessionSummary>(Error::io(folder / "profiles", name_taken()));
    }
    session.id = new_id();
  }
  // The file is written only once the folder is known to be new, and session.id is final by then;
  // written earlier, it could hold an id that does not match the folder's stamp.
  if (auto w = write_session_yaml(folder / "session.yaml", session); !w) {
    remove_new_session_folder(folder, false);
    return fail<GameSessionSummary>(w.error());
  }
  auto reloaded = reloaded_session(store, session.id);
  // A session that answers failure must not load at the next start.
  if (!reloaded) remove_new_session_folder(folder, true);
  return reloaded;
}

common::Result<GameSessionSummary, Error> update_session(GameSessionStore& store,
                                                         const common::Uuid& session_id,
                                                         const GameSessionPatch& patch) {
  auto write_lock = store.lock_writes();
  auto summary = get_session(store, session_id);
  if (!summary) return fail<GameSessionSummary>(Error::session_not_found(session_id));
  const fs::path file = store.root() / summary->file_path;
  // Starts from the file, not from the summary in memory, so what the patch leaves out keeps its
  // value on disk.
  auto read = read_session_file(file);
  if (!read) return fail<GameSessionSummary>(read.error());
  GameSession session = std::move(*read);
  const std::string stored_name = session.display_name;

  if (patch.display_name) session.display_name = trimmed(*patch.display_name);
  // Has to come before the single fields below. A new kind resets capabilities, dashboard and
  // output to its defaults, and values given in the same patch then replace them: a patch with
  // kind and output_backend ends with the new kind's dashboard but the given output.
  if (patch.kind) {
    session.kind = *patch.kind;
    const GameKindDefaults defaults = game_kind_defaults(*patch.kind);
    session.capabilities = defaults.capabilities;
    session.dashboard_provider = defaults.dashboard_provider;
    session.output_backend = defaults.output_backend;
  }
  if (patch.window_match) session.window_match = *patch.window_match;
  if (patch.capabilities) session.capabilities = *patch.capabilities;
  if (patch.dashboard_provider) session.dashboard_provider = *patch.dashboard_provider;
  if (patch.output_backend) session.output_backend = *patch.output_backend;
  if (patch.device_calibration) session.device_calibration = *patch.device_calibration;
  if (patch.virtual_inputs) session.virtual_inputs = *patch.virtual_inputs;
  if (patch.input_rules) session.input_rules = *patch.input_rules;
  if (patch.preferred_profile_id) {
    // Two optionals deep: an absent outer one leaves the preference alone, while a present outer
    // one with nothing inside clears it. A given id must belong to a profile of this same session.
    const auto& preferred = *patch.preferred_profile_id;
    if (preferred && !get_profile(store, session_id, *preferred)) {
      return fail<GameSessionSummary>(Error::profile_not_found(*preferred));
    }
    session.preferred_profile_id = preferred;
  }
  // The id comes from the argument, and stock_id and created_at from the loaded library, so
  // neither the patch nor an edited file can change them.
  session.id = session_id;
  session.stock_id = summary->session.stock_id;
  session.created_at = summary->session.created_at;
  session.modified_at = common::now_utc();
  // Runs after all patch fields, so the session's own provider wins: if the patch sends
  // capabilities naming a different one, that value is overwritten here.
  session.capabilities.dashboard_provider = session.dashboard_provider;

  // Bounded where a new one is given: a longer name already stored still loads and can be
  // edited, also by the form that sends the name back unchanged.
  if (session.display_name != stored_name) {
    if (auto named = check_name_length("GameSession display_name", session.display_name); !named) {
      return fail<GameSessionSummary>(named.error());
    }
  }
  if (auto valid = validate_session(session); !valid) {
    return fail<GameSessionSummary>(valid.error());
  }
  if (auto w = write_session_yaml(file, session); !w) return fail<GameSessionSummary>(w.error());
  return reloaded_session(store, session_id);
}

common::Result<void, Error> delete_session(GameSessionStore& store,
                                           const common::Uuid& session_id) {
  auto write_lock = store.lock_writes();
  auto summary = get_session(store, session_id);
  if (!summary) return fail<void>(Error::session_not_found(session_id));
  // Only sessions without a stock_id can be deleted; this is decided before the disk is looked at.
  if (summary->session.stock_id) return fail<void>(Error::custom_item_required());
  auto folder = own_session_folder(store, *summary);
  if (!folder) return fail<void>(folder.error());
  std::error_code ec;
  // For a linked folder only the link is removed, and the folder it points to keeps its contents.
  // symlink_status is needed because status would follow the link and report the target.
  if (fs::is_symlink(fs::symlink_status(*folder, ec))) {
    fs::remove(*folder, ec);
  } else {
    fs::remove_all(*folder, ec);
  }
  if (ec) return fail<void>(Error::io(*folder, ec.message()));
  return load_library(store);
}

std::vector<GameProfileSummary> list_profiles(const GameSessionStore& store,
                                              const common::Uuid& session_id) {
  // Copies the matching summaries inside the callback, so the result stays valid after a later
  // reload. An unknown session gives an empty list, not an error.
  return store.read_library([&](const GameSessionLibrary& library) {
    std::vector<GameProfileSummary> out;
    for (const auto& p : library.profiles) {
      if (p.profile.session_id == session_id) out.push_back(p);
    }
    return out;
  });
}

common::Result<nlohmann::json, Error> list_profile_bindings(const GameSessionStore& store,
                                                            const common::Uuid& session_id,
                                                            const common::Uuid& profile_id) {
  auto profile = load_profile(store, session_id, profile_id);
  if (!profile) return fail<nlohmann::json>(profile.error());
  return std::move(profile->bindings);
}

common::Result<GameProfileSummary, Error> create_profile(GameSessionStore& store,
                                                         const common::Uuid& session_id,
                                                         std::string_view name) {
  auto write_lock = store.lock_writes();
  auto session = get_session(store, session_id);
  if (!session) return fail<GameProfileSummary>(Error::session_not_found(session_id));
  GameProfile profile = new_profile(session_id, name);
  // A default JSON value is null; an empty object makes a profile without bindings still hold a
  // map.
  profile.bindings = nlohmann::json::object();
  return store_new_profile(store, *session, profile);
}

common::Result<GameProfileSummary, Error> clone_profile(GameSessionStore& store,
                                                        const common::Uuid& session_id,
                                                        const common::Uuid& source_profile_id,
                                                        std::string_view new_name) {
  auto write_lock = store.lock_writes();
  auto session = get_session(store, session_id);
  if (!session) return fail<GameProfileSummary>(Error::session_not_found(session_id));
  auto source = load_profile(store, session_id, source_profile_id);
  if (!source) return fail<GameProfileSummary>(source.error());
  // The copy gets its own id and times, and only the members moved below are taken over. source is
  // a local value, so moving out of it does not touch the stored profile; its name goes into
  // based_on.
  GameProfile copy = new_profile(session_id, new_name);
  copy.controls = std::move(source->controls);
  copy.bindings = std::move(source->bindings);
  copy.mapping_blueprint = std::move(source->mapping_blueprint);
  copy.based_on = std::move(source->name);
  return store_new_profile(store, *session, copy);
}

common::Result<GameProfileSummary, Error> update_profile(GameSessionStore& store,
                                                         const common::Uuid& session_id,
                                                         const common::Uuid& profile_id,
                                                         GameProfile profile) {
  return save_profile(store, session_id, profile_id, std::move(profile));
}

common::Result<GameProfileSummary, Error> update_profile_bindings(GameSessionStore& store,
                                                                  const common::Uuid& session_id,
                                                                  const common::Uuid& profile_id,
                                                                  nlohmann::json bindings) {
  auto write_lock = store.lock_writes();
  auto profile = load_profile(store, session_id, profile_id);
  if (!profile) return fail<GameProfileSummary>(profile.error());
  // Replaces the bindings as a whole, without merging: an entry missing from the argument is gone
  // afterwards. The other members keep their loaded values.
  profile->bindings = std::move(bindings);
  return save_profile(store, session_id, profile_id, std::move(*profile));
}

common::Result<void, Error> delete_profile(GameSessionStore& store, const common::Uuid& session_id,
                                           const common::Uuid& profile_id) {
  auto write_lock = store.lock_writes();
  auto summary = get_profile(store, session_id, profile_id);
  if (!summary) return fail<void>(Error::profile_not_found(profile_id));
  // As with sessions, a profile with a stock_id is refused before anything is removed.
  if (summary->profile.stock_id) return fail<void>(Error::custom_item_required());
  const fs::path file = store.root() / summary->file_path;
  std::error_code ec;
  // A file that is already gone is not an error for remove, so the call goes on to the reload,
  // which brings the library back in line with the disk.
  fs::remove(file, ec);
  if (ec) return fail<void>(Error::io(file, ec.message()));
  return load_library(store);
}

}  // namespace game_sessions
