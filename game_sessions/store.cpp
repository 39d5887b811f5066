/*
 * Loads game sessions and their profiles from YAML files under a root folder into an in-memory
 * library, and answers lookups from that library. A load takes the write lock, scans the folders,
 * brings the library.json listing up to date, and then swaps the new library in and calls the
 * replaced hook. A session or profile file that does not parse or validate is logged and left out
 * while the rest still loads. Saving a profile checks it, writes its file and runs a full load
 * again, so memory follows the disk.
 */
#include "game_sessions/store.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/set_aside.hpp"
#include "common/timestamp.hpp"
#include "common/unicode.hpp"
#include "game_sessions/endpoints.hpp"
#include "game_sessions/files.hpp"
#include "game_sessions/json_forms.hpp"
#include "game_sessions/validation.hpp"
#include "games/games.hpp"
#include "logging/logging.hpp"

namespace game_sessions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "game_sessions";

// The place in `table`; any other stock id ranks after the table, no stock id after that.
std::uint8_t rank_in(const std::optional<std::string>& stock_id,
                     std::span<const std::string_view> table) {
  // With a table of three ids, the known ones rank 0 to 2, an unknown id 3 and a missing id 4. The
  // result is a byte, so table.size() + 1 has to stay at or below 255 for the order to hold.
  if (!stock_id) return static_cast<std::uint8_t>(table.size() + 1);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] == *stock_id) return static_cast<std::uint8_t>(i);
  }
  return static_cast<std::uint8_t>(table.size());
}

// Changes the letters A to Z alone, whatever the locale; the bytes of multi-byte UTF-8 characters
// pass through as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with_de(std::string_view text) { return ascii_lower(text).ends_with("-de"); }

// One sign is enough: the profile's own stock id, its name, or the stock id inside its blueprint.
// The last one still tells for a profile that has no stock id itself but carries a German stock
// blueprint.
bool is_german(const GameProfile& profile) {
  if (profile.stock_id && ends_with_de(*profile.stock_id)) return true;
  if (ascii_lower(profile.name).find(" - de") != std::string::npos) return true;
  if (profile.mapping_blueprint && profile.mapping_blueprint->is_object()) {
    auto id = profile.mapping_blueprint->find("stockId");
    if (id != profile.mapping_blueprint->end() && id->is_string()) {
      const auto& text = id->get_ref<const std::string&>();
      return !text.empty() && ends_with_de(text);
    }
  }
  return false;
}

// None of the results is itself a case here, so a code that has already been mapped stays as it is
// and a second pass over the same profile changes nothing.
KeyCode german_key_code(KeyCode code) {
  switch (code) {
    case KeyCode::Quote:
      return KeyCode::ADiaeresis;
    case KeyCode::Semicolon:
      return KeyCode::ODiaeresis;
    case KeyCode::BracketLeft:
      return KeyCode::UDiaeresis;
    case KeyCode::BracketRight:
      return KeyCode::PlusSign;
    default:
      return code;
  }
}

void apply_german_chord(KeyChord& chord) {
  chord.code = german_key_code(chord.code);
  for (auto& m : chord.modifiers) m = german_key_code(m);
}

// In the loaded library only; the file keeps its codes.
void apply_german_layout(GameProfile& profile) {
  // A control can carry a single chord, an increase and decrease pair, or neither, so both members
  // are tested on their own.
  for (auto& control : profile.controls) {
    if (control.key) apply_german_chord(*control.key);
    if (control.keys) {
      apply_german_chord(control.keys->increase);
      apply_german_chord(control.keys->decrease);
    }
  }
  // The blueprint holds its key codes as JSON apart from the controls; left out here, the two
  // would name different keys for the same control.
  if (profile.mapping_blueprint) apply_german_key_codes(*profile.mapping_blueprint);
}

void log_skipped(const fs::path& path, std::string_view reason) {
  LOG_WARN(kTarget, "skipped a game session file that does not load",
           {{"path", path.string()}, {"reason", std::string(reason)}});
}

// False, logged, for a name that library.json could not carry.
bool name_is_text(const fs::path& path) {
  if (common::is_valid_utf8(path.filename().native())) return true;
  LOG_WARN(kTarget, "skipped a game session entry whose name is not UTF-8",
           {{"path", path.string()}});
  return false;
}

// The detail of an error without its path, which the log line carries apart.
std::string reason_of(const Error& error) {
  // Io and Yaml errors are cut to their detail because the callers log the path as a field of its
  // own; the other kinds keep their full text.
  return error.kind == Error::Kind::Io || error.kind == Error::Kind::Yaml ? error.detail
                                                                          : error.to_string();
}

// Upper case passes too, so "A.YAML" is taken while "a.yml" is not. A file named just ".yaml" has
// no extension by the rules of std::filesystem and is passed over.
bool has_yaml_extension(const fs::path& path) {
  return ascii_lower(path.extension().native()) == ".yaml";
}

// Every entry of a folder; Io with the folder's path when it cannot be listed.
common::Result<std::vector<fs::directory_entry>, Error> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return common::unexpected(Error::io(folder, ec.message()));
  std::vector<fs::directory_entry> entries;
  // A failed increment turns the iterator into the end iterator, so the loop may stop without
  // reaching the break. The test of ec after the loop catches both ways out, and a partly read
  // folder is reported as an error, not as a short list.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  if (ec) return common::unexpected(Error::io(folder, ec.message()));
  return entries;
}

// Ascending by rank, then by name byte for byte (char_traits<char> compares as unsigned).
bool rank_then_name(std::uint8_t ra, std::uint8_t rb, const std::string& na,
                    const std::string& nb) {
  if (ra != rb) return ra < rb;
  return na < nb;
}

void sort_profiles(std::vector<GameProfileSummary>& profiles) {
  // The sort is stable so that profiles with equal rank and name keep the order they came in,
  // which within one session is that of their file names.
  std::stable_sort(profiles.begin(), profiles.end(),
                   [](const GameProfileSummary& a, const GameProfileSummary& b) {
                     return rank_then_name(stock_profile_rank(a.profile.stock_id),
                                           stock_profile_rank(b.profile.stock_id), a.profile.name,
                                           b.profile.name);
                   });
}

void sort_sessions(std::vector<GameSessionSummary>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const GameSessionSummary& a, const GameSessionSummary& b) {
                     return rank_then_name(stock_session_rank(a.session.stock_id),
                                           stock_session_rank(b.session.stock_id),
                                           a.session.display_name, b.session.display_name);
                   });
}

// The file's record: the one the caller read, else read now.
template <class T>
common::Result<T, Error> take_or_read(std::unordered_map<std::string, T>& read,
                                      const fs::path& path,
                                      common::Result<T, Error> (*reader)(const fs::path&)) {
  // The key is the path exactly as scan spells it, root, folder and file name joined; any other
  // spelling misses and the file is read again. A hit is moved out and erased, so each record
  // handed in is used once.
  if (auto it = read.find(path.native()); it != read.end()) {
    T record = std::move(it->second);
    read.erase(it);
    return record;
  }
  return reader(path);
}

// The accepted profiles of one session, in profile order; Io when its profiles folder exists
// but cannot be listed.
common::Result<std::vector<GameProfileSummary>, Error> load_session_profiles(
    const fs::path& folder, const GameSession& session, detail::ReadFiles& read) {
  std::vector<GameProfileSummary> out;
  const fs::path profiles_folder = folder / "profiles";
  std::error_code ec;
  // A session without a profiles folder simply has no profiles. symlink_status does not follow
  // links, so a dangling link counts as present and fails in list_folder instead of passing for an
  // empty session.
  if (!fs::exists(fs::symlink_status(profiles_folder, ec))) return out;
  auto entries = list_folder(profiles_folder);
  if (!entries) return common::unexpected(std::move(entries).error());
  std::vector<fs::path> candidates;
  for (const auto& entry : *entries) {
    if (has_yaml_extension(entry.path())) candidates.push_back(entry.path());
  }
  // Directory order is unspecified. Sorting by file name makes the log lines and the order of
  // otherwise equal profiles the same on each load.
  std::sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  for (const auto& path : candidates) {
    if (!name_is_text(path)) continue;
    auto profile = take_or_read(read.profiles, path, &read_profile_file);
    if (!profile) {
      log_skipped(path, reason_of(profile.error()));
      continue;
    }
    // A profile belongs to the session its own text names, not to the folder it lies in, so a file
    // copied over from another session's folder is skipped until its session id fits.
    if (profile->session_id != session.id) {
      log_skipped(path, "it belongs to the game session " + profile->session_id.to_string() +
                            ", not to " + session.id.to_string());
      continue;
    }
    if (auto valid = validate_profile(*profile); !valid) {
      log_skipped(path, reason_of(valid.error()));
      continue;
    }
    // This comes after validation, so the checks see the codes as the file has them.
    if (is_german(*profile)) apply_german_layout(*profile);
    GameProfileSummary summary;
    // Both flags come from the stock id and must be set before the profile is moved into the
    // summary below.
    summary.can_reset = profile->stock_id.has_value();
    summary.can_delete = !summary.can_reset;
    summary.profile = std::move(*profile);
    // The path is kept relative to the root, as in "abc/profiles/x.yaml"; load_profile and
    // save_profile put the root in front again.
    summary.file_path = folder.filename() / "profiles" / path.filename();
    out.push_back(std::move(summary));
  }
  sort_profiles(out);
  return out;
}

common::Result<GameSessionLibrary, Error> scan(const fs::path& root, detail::ReadFiles& read) {
  GameSessionLibrary library;
  std::error_code ec;
  const auto root_status = fs::status(root, ec);
  // A root that does not exist, or whose status cannot be read, gives an empty library and no
  // error. A root that exists but cannot be listed fails the whole scan.
  if (ec || !fs::exists(root_status)) return library;
  auto entries = list_folder(root);
  if (!entries) return common::unexpected(std::move(entries).error());
  for (const auto& entry : *entries) {
    // Plain files in the root, library.json among them, are passed over here without a log line.
    if (!entry.is_directory(ec)) continue;
    const fs::path folder = entry.path();
    const fs::path session_file = folder / "session.yaml";
    // A folder without session.yaml is no session and is skipped silently. A dangling link by that
    // name still counts as present, so it goes on to the reader and its failure is logged.
    if (!fs::exists(fs::symlink_status(session_file, ec))) continue;
    if (!name_is_text(folder)) continue;
    auto session = take_or_read(read.sessions, session_file, &read_session_file);
    if (!session) {
      log_skipped(session_file, reason_of(session.error()));
      continue;
    }
    if (auto valid = validate_session(*session); !valid) {
      log_skipped(session_file, reason_of(valid.error()));
      continue;
    }
    auto profiles = load_session_profiles(folder, *session, read);
    if (!profiles) {
      // One damaged folder costs that session alone, never the whole library.
      LOG_WARN(kTarget, "skipped a game session whose profiles folder cannot be listed",
               {{"path", folder.string()}, {"reason", reason_of(profiles.error())}});
      continue;
    }
    // The preferred profile may have been deleted or skipped above. Clearing it keeps the loaded
    // session from pointing at a profile the library does not hold; session.yaml itself is not
    // changed.
    if (session->preferred_profile_id &&
        std::none_of(profiles->begin(), profiles->end(), [&](const GameProfileSummary& p) {
          return p.profile.id == *session->preferred_profile_id;
        })) {
      session->preferred_profile_id.reset();
    }
    GameSessionSummary summary;
    // The count, the flags and the preferred profile all have to be settled before the session and
    // the profiles are moved away below.
    summary.profile_count = profiles->size();
    summary.can_reset = session->stock_id.has_value();
    summary.can_delete = !summary.can_reset;
    summary.session = std::move(*session);
    summary.file_path = folder.filename() / "session.yaml";
    for (auto& p : *profiles) library.profiles.push_back(std::move(p));
    library.sessions.push_back(std::move(summary));
  }
  sort_sessions(library.sessions);
  // The list spans the whole library, so profiles of different sessions stand mixed by rank and
  // name; a lookup has to compare the session id as well.
  sort_profiles(library.profiles);
  return library;
}

// Writes the listing unless it already holds `text`. Anything but a regular file there (a
// folder, a FIFO, a loop of links) is set aside first, since no file could replace it.
common::Result<void, Error> write_listing(const fs::path& listing, std::string_view text) {
  std::error_code ec;
  // status follows links and symlink_status does not. A link to a regular file is therefore
  // treated as that file, while a dangling link is present without being regular and gets set
  // aside.
  const auto status = fs::status(listing, ec);
  const bool present = fs::exists(fs::symlink_status(listing, ec));
  if (present && !fs::is_regular_file(status)) {
    auto aside = common::set_aside(listing, common::AsideBy::Move);
    if (!aside) return common::unexpected(Error::io(listing, aside.error().message));
    LOG_WARN(kTarget, "game session listing was no regular file; set it aside",
             {{"path", listing.string()}, {"kept_as", aside->path.string()}});
  } else if (present) {
    // A larger file cannot hold the same text, and is not read whole for finding that out.
    auto existing = common::read_file(listing, text.size());
    // An equal listing is left untouched, so a load that changes nothing does not rewrite it. When
    // the read fails, control falls through to the write.
    if (existing && *existing == text) return {};
  }
  if (auto w = common::write_file_atomic(listing, text); !w) {
    return common::unexpected(Error::io(listing, w.error().reason));
  }
  return {};
}

}  // namespace

GameSessionStore::GameSessionStore(fs::path root) : root_(std::move(root)) {}

// The new library is swapped in under the library lock, which the inner scope releases before
// read_library is called. The hook is copied under its own mutex and runs after that mutex is
// released, so a hook may itself call set_replaced_hook without blocking on it.
void GameSessionStore::replace_library(GameSessionLibrary library) {
  {
    std::unique_lock lock(library_mutex_);
    library_ = std::move(library);
  }
  std::function<void(const GameSessionLibrary&)> hook;
  {
    std::lock_guard lock(hook_mutex_);
    hook = replaced_;
  }
  if (hook) read_library(hook);
}

// There is one hook at a time: a new one takes the place of the old, and an empty function turns
// the call off. It first runs at the next replacement, not for a library already loaded.
void GameSessionStore::set_replaced_hook(std::function<void(const GameSessionLibrary&)> hook) {
  std::lock_guard lock(hook_mutex_);
  replaced_ = std::move(hook);
}

// Touches no file; the store holds no sessions until load_library fills it.
std::shared_ptr<GameSessionStore> empty_store(fs::path root) {
  return std::make_shared<GameSessionStore>(std::move(root));
}

common::Result<void, Error> load_library(GameSessionStore& store) {
  return detail::load_library(store, {}, detail::ListingFailure::Fails);
}

common::Result<void, Error> detail::load_library(GameSessionStore& store, ReadFiles read,
                                                 ListingFailure listing_failure) {
  // The write lock covers everything from scan to swap, so no other writer changes the files in
  // between. save_profile gets here with the lock already held, so lock_writes must let the same
  // thread take it again.
  auto write_lock = store.lock_writes();
  auto library = scan(store.root(), read);
  if (!library) return common::unexpected(std::move(library).error());
  const fs::path listing = store.root() / "library.json";
  auto text = library_json_text(*library);
  if (!text) return common::unexpected(Error::json(listing, text.error()));
  if (auto w = write_listing(listing, *text); !w) {
    if (listing_failure == ListingFailure::Fails) return common::unexpected(std::move(w).error());
    // Nothing reads the listing: the sessions it would list are loaded all the same.
    LOG_WARN(kTarget, "could not write the game session listing; the sessions are loaded",
             {{"path", listing.string()}, {"reason", w.error().detail}});
  }
  // This is the last step on purpose: each error return above leaves the library in memory as it
  // was before the call.
  store.replace_library(std::move(*library));
  return {};
}

namespace {

using Column = std::span<const std::string_view> (*)(const games::GameRow&);

// The span points into the row itself, so the row must outlive it, as the entries of games::kGames
// do. A game without a stock session adds nothing to the order.
constexpr std::span<const std::string_view> stock_session_of(const games::GameRow& row) {
  if (row.stock_session.empty()) return {};
  return std::span<const std::string_view>(&row.stock_session, 1);
}
constexpr std::span<const std::string_view> ranked_profiles_of(const games::GameRow& row) {
  return row.ranked_stock_profiles;
}

// The column's stock ids, row after row of the table of games.
template <Column column>
constexpr auto stock_order() {
  // An array's size must be a constant, so a first pass counts the ids and a second one fills them
  // in. Rows with 2, 0 and 3 ids give n = 5, with the third row's ids at places 2 to 4.
  constexpr std::size_t n = [] {
    std::size_t count = 0;
    for (const games::GameRow& row : games::kGames) count += column(row).size();
    return count;
  }();
  std::array<std::string_view, n> out{};
  std::size_t i = 0;
  for (const games::GameRow& row : games::kGames) {
    for (std::string_view id : column(row)) out[i++] = id;
  }
  return out;
}

// Both orders are built at compile time from the table of games, so moving a row or an id there
// changes how sessions and profiles are sorted.
constexpr auto kSessionOrder = stock_order<stock_session_of>();
constexpr auto kProfileOrder = stock_order<ranked_profiles_of>();

}  // namespace

std::uint8_t stock_session_rank(const std::optional<std::string>& stock_id) {
  return rank_in(stock_id, kSessionOrder);
}

std::uint8_t stock_profile_rank(const std::optional<std::string>& stock_id) {
  return rank_in(stock_id, kProfileOrder);
}

// Hands out copies in library order, so the result stays valid and unchanged when a later load
// replaces the library.
std::vector<GameSessionSummary> list_sessions(const GameSessionStore& store) {
  return store.read_library([](const GameSessionLibrary& library) {
    std::vector<GameSessionSummary> out;
    out.reserve(library.sessions.size());
    for (const auto& s : library.sessions) out.push_back(s);
    return out;
  });
}

std::optional<GameSessionSummary> get_session(const GameSessionStore& store,
                                              const common::Uuid& session_id) {
  return store.read_library(
      [&](const GameSessionLibrary& library) -> std::optional<GameSessionSummary> {
        for (const auto& s : library.sessions) {
          // Were two sessions to share an id, the first in library order would be returned.
          if (s.session.id == session_id) return s;
        }
        return std::nullopt;
      });
}

std::optional<GameProfileSummary> get_profile(const GameSessionStore& store,
                                              const common::Uuid& session_id,
                                              const common::Uuid& profile_id) {
  return store.read_library(
      [&](const GameSessionLibrary& library) -> std::optional<GameProfileSummary> {
        for (const auto& p : library.profiles) {
          // Both ids have to match, so a profile asked for under the wrong session is not found.
          if (p.profile.session_id == session_id && p.profile.id == profile_id) return p;
        }
        return std::nullopt;
      });
}

common::Result<fs::path, Error> session_folder(const fs::path& root, const fs::path& file_path) {
  // With root "/r" and "abc/session.yaml" this gives "/r/abc". An absolute file_path would replace
  // the root, as path joining does. The error below arises for an empty root with a bare file
  // name.
  const fs::path joined = root / file_path;
  if (!joined.has_parent_path()) {
    return common::unexpected(Error::invalid_data("session file has no parent"));
  }
  return joined.parent_path();
}

common::Result<GameProfile, Error> load_profile(const GameSessionStore& store,
                                                const common::Uuid& session_id,
                                                const common::Uuid& profile_id) {
  auto summary = get_profile(store, session_id, profile_id);
  if (!summary) return common::unexpected(Error::profile_not_found(profile_id));
  // Reads the file again instead of returning the loaded copy, so the caller gets the key codes as
  // written, without the German change made in the library.
  return read_profile_file(store.root() / summary->file_path);
}

std::vector<std::string> unsupported_control_ids(const std::vector<GameProfileControl>& controls,
                                                 const std::set<std::string>& supported) {
  std::vector<std::string> out;
  for (const auto& c : controls) {
    // A control with no endpoint is never listed; the ids come out in the order of the controls.
    if (c.endpoint && !supported.contains(*c.endpoint)) out.push_back(c.id);
  }
  return out;
}

common::Result<void, Error> check_profile_endpoints(const GameSession& session,
                                                    const GameProfile& profile,
                                                    const GameProfile* stored) {
  const bool any = std::any_of(profile.controls.begin(), profile.controls.end(),
                               [](const GameProfileControl& c) { return c.endpoint.has_value(); });
  // A profile that binds no endpoint passes before the catalog is consulted, so a catalog that
  // fails to load cannot block it.
  if (!any) return {};
  auto names = endpoint_names(session.capabilities.endpoint_catalog);
  if (!names) return common::unexpected(std::move(names).error());
  const auto stored_controls = controls_by_id(stored);
  // An endpoint the catalog lacks is still accepted when the stored control of the same id already
  // has it. If "a" is stored with the unlisted endpoint "X", saving "a" with "X" passes, but "a"
  // with an unlisted "Y", or a new control "b" with "X", is refused.
  const auto kept = [&](const GameProfileControl& c) {
    const auto found = stored_controls.find(c.id);
    return found != stored_controls.end() && found->second->endpoint == c.endpoint;
  };
  for (const auto& c : profile.controls) {
    if (c.endpoint && !names->contains(*c.endpoint) && !kept(c)) {
      return common::unexpected(
          Error::invalid_data("endpoint '" + *c.endpoint + "' is not supported by this Game"));
    }
  }
  return {};
}

common::Result<GameProfileSummary, Error> save_profile(GameSessionStore& store,
                                                       const common::Uuid& session_id,
                                                       const common::Uuid& profile_id,
                                                       GameProfile profile) {
  auto write_lock = store.lock_writes();
  auto summary = get_profile(store, session_id, profile_id);
  if (!summary) return common::unexpected(Error::profile_not_found(profile_id));
  // Identity, stock id and creation time come from the arguments and the loaded profile, whatever
  // the caller filled in. They are set before validation, so the checks run on the record that
  // will be written.
  profile.id = profile_id;
  profile.session_id = session_id;
  profile.stock_id = summary->profile.stock_id;
  profile.created_at = summary->profile.created_at;
  profile.modified_at = common::now_utc();
  if (auto valid = validate_profile(profile); !valid) {
    return common::unexpected(std::move(valid).error());
  }
  if (auto named = check_profile_names(profile, &summary->profile); !named) {
    return common::unexpected(std::move(named).error());
  }
  auto session = get_session(store, session_id);
  if (!session) return common::unexpected(Error::session_not_found(session_id));
  if (auto ok = check_profile_endpoints(session->session, profile, &summary->profile); !ok) {
    return common::unexpected(std::move(ok).error());
  }
  // The write goes to the path the profile was loaded from, so a new profile name does not rename
  // the file. Every check stands before this line; a refused profile leaves the file as it was.
  if (auto w = write_profile_yaml(store.root() / summary->file_path, profile); !w) {
    return common::unexpected(std::move(w).error());
  }
  // An error from here on comes after the file was written: the call fails although the new
  // content is on disk.
  if (auto loaded = load_library(store); !loaded) {
    return common::unexpected(std::move(loaded).error());
  }
  // Returns the profile as the load produced it, with the German key codes where they apply. If
  // the load skipped the file, the profile is reported as not found.
  auto saved = get_profile(store, session_id, profile_id);
  if (!saved) return common::unexpected(Error::profile_not_found(profile_id));
  return std::move(*saved);
}

}  // namespace game_sessions
