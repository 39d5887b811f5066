// The game session store: every session folder under the sessions root, loaded into one
// library that is replaced whole by each load and never patched, and the lookups that hand out
// copies of its entries.
//
// Two locks. The library lies behind a reader-writer lock that lookups hold only while they
// copy and a load holds only to swap in the new library. Every read-modify-write-reload of the
// store (its own operations, blueprint edits, resets, imports) holds the store's one write lock
// from its first read of a file to the end of its reload, so two overlapping edits follow one
// another instead of the later one writing over the earlier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/records.hpp"

namespace game_sessions {

class GameSessionStore {
 public:
  explicit GameSessionStore(std::filesystem::path root);
  GameSessionStore(const GameSessionStore&) = delete;
  GameSessionStore& operator=(const GameSessionStore&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // The store-wide write lock. The store's operations take it themselves; code that reads a
  // file, changes it and saves it through the store holds it around the whole sequence.
  // Re-entrant on one thread, so such code may call the store's operations while holding it.
  // Blocking: never held across a co_await.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> lock_writes() const {
    return std::unique_lock(write_mutex_);
  }

  // Runs `f(const GameSessionLibrary&)` under the read lock; `f` copies what it keeps.
  template <class F>
  decltype(auto) read_library(F&& f) const {
    std::shared_lock lock(library_mutex_);
    return std::forward<F>(f)(library_);
  }

  // Swaps in a newly loaded library under the write side of the reader-writer lock, then runs
  // the hook on the library in force, under the read lock.
  void replace_library(GameSessionLibrary library);

  // Runs after every swap of the library, on the thread that swapped it, until replaced; it
  // must not change the store.
  void set_replaced_hook(std::function<void(const GameSessionLibrary&)> hook);

 private:
  std::filesystem::path root_;
  mutable std::shared_mutex library_mutex_;
  GameSessionLibrary library_;
  std::mutex hook_mutex_;
  std::function<void(const GameSessionLibrary&)> replaced_;
  mutable std::recursive_mutex write_mutex_;
};

// A store with an empty library; touches no file.
std::shared_ptr<GameSessionStore> empty_store(std::filesystem::path root);

// Scans the root, writes library.json and swaps the library, under the write lock. Files that
// do not load are logged with their path and reason and left out, and so is a session whose
// profiles folder cannot be listed (a file, a loop of links). library.json is written only when
// its text changes; anything but a regular file standing there is first set aside. A failure
// (Io at the root, Json or Io at library.json) leaves the previous library in place.
common::Result<void, Error> load_library(GameSessionStore& store);

namespace detail {

// Records of files that the caller has just read and left as they are, by path: the load takes
// them instead of reading those files again.
struct ReadFiles {
  std::unordered_map<std::string, GameSession> sessions;
  std::unordered_map<std::string, GameProfile> profiles;
};

enum class ListingFailure : bool { Fails, Logged };

// load_library taking the records of `read` (consumed) for their files. With Logged, a
// library.json that cannot be written is logged and the library swapped in all the same.
common::Result<void, Error> load_library(GameSessionStore& store, ReadFiles read,
                                         ListingFailure listing);

}  // namespace detail

// The load's order: stock items by their place in the stock tables, other stock ids after them,
// items without a stock id last.
std::uint8_t stock_session_rank(const std::optional<std::string>& stock_id);
std::uint8_t stock_profile_rank(const std::optional<std::string>& stock_id);

// Copies taken under the read lock; the first match in library order.
std::vector<GameSessionSummary> list_sessions(const GameSessionStore& store);
std::optional<GameSessionSummary> get_session(const GameSessionStore& store,
                                              const common::Uuid& session_id);
std::optional<GameProfileSummary> get_profile(const GameSessionStore& store,
                                              const common::Uuid& session_id,
                                              const common::Uuid& profile_id);

// The folder of a session: the parent of root / file_path. InvalidData "session file has no
// parent" when there is none.
common::Result<std::filesystem::path, Error> session_folder(const std::filesystem::path& root,
                                                            const std::filesystem::path& file_path);

// The profile as its file holds it now (without the German key rewrite of the library).
// ProfileNotFound, or the reader's Io or Yaml.
common::Result<GameProfile, Error> load_profile(const GameSessionStore& store,
                                                const common::Uuid& session_id,
                                                const common::Uuid& profile_id);

// The ids of the controls whose endpoint is set and not in `supported`, in control order.
std::vector<std::string> unsupported_control_ids(const std::vector<GameProfileControl>& controls,
                                                 const std::set<std::string>& supported);

// InvalidData "endpoint '{}' is not supported by this Game" for the first control whose
// endpoint the session's endpoint catalog does not hold, unless the same control of `stored`
// (the profile as saved before) holds that endpoint already: endpoints that a change of game
// kind left behind do not keep the user from clearing them one save at a time.
common::Result<void, Error> check_profile_endpoints(const GameSession& session,
                                                    const GameProfile& profile,
                                                    const GameProfile* stored = nullptr);

// Stores an edited profile over its file: ids from the arguments, stock_id and created_at from
// the library, modified_at now; validated and its endpoints checked before anything is
// written; then a reload. Returns the profile as the reloaded library holds it.
common::Result<GameProfileSummary, Error> save_profile(GameSessionStore& store,
                                                       const common::Uuid& session_id,
                                                       const common::Uuid& profile_id,
                                                       GameProfile profile);

// ---- Session and profile operations ------------------------------------------------------------
// Each change holds the write lock, validates before it writes, reloads the library and returns
// the item as the reloaded library holds it.

// What a new session of a game kind starts with.
struct GameKindDefaults {
  GameCapabilities capabilities;
  DashboardProvider dashboard_provider = DashboardProvider::ControlMonitor;
  OutputBackend output_backend = OutputBackend::PostMessage;
};
GameKindDefaults game_kind_defaults(GameSessionKind kind);

// A new custom session in the folder "{slug of the trimmed name}_{first 8 hex digits of its
// id}" with an empty profiles folder; a long slug is cut so that the folder name fits. A folder
// or anything else at that name already is left alone and the session takes the next id of
// `new_id`.
common::Result<GameSessionSummary, Error> create_session(
    GameSessionStore& store, std::string_view display_name, GameSessionKind kind,
    std::optional<WindowMatchRule> window_match,
    const std::function<common::Uuid()>& new_id = &common::Uuid::new_v4);
// The patch applied to the session as its file holds it; a given kind resets the capabilities,
// dashboard provider and output back end that the patch does not give.
common::Result<GameSessionSummary, Error> update_session(GameSessionStore& store,
                                                         const common::Uuid& session_id,
                                                         const GameSessionPatch& patch);
// Removes the session's folder, which must lie directly in the root and still hold this
// session; a folder that is a symbolic link loses only the link, and links inside are removed,
// never followed. Stock sessions: CustomItemRequired.
common::Result<void, Error> delete_session(GameSessionStore& store, const common::Uuid& session_id);

// In library order; an unknown session gives an empty list.
std::vector<GameProfileSummary> list_profiles(const GameSessionStore& store,
                                              const common::Uuid& session_id);
// The bindings as the profile's file holds them.
common::Result<nlohmann::json, Error> list_profile_bindings(const GameSessionStore& store,
                                                            const common::Uuid& session_id,
                                                            const common::Uuid& profile_id);
// A new empty profile in "profiles/{slug of the trimmed name}_{8 hex digits}.yaml", a long slug
// cut so that the file name fits.
common::Result<GameProfileSummary, Error> create_profile(GameSessionStore& store,
                                                         const common::Uuid& session_id,
                                                         std::string_view name);
// A custom copy of the source as its file holds it, based_on the source's name.
common::Result<GameProfileSummary, Error> clone_profile(GameSessionStore& store,
                                                        const common::Uuid& session_id,
                                                        const common::Uuid& source_profile_id,
                                                        std::string_view new_name);
// save_profile of the caller's whole record; the file keeps its name.
common::Result<GameProfileSummary, Error> update_profile(GameSessionStore& store,
                                                         const common::Uuid& session_id,
                                                         const common::Uuid& profile_id,
                                                         GameProfile profile);
common::Result<GameProfileSummary, Error> update_profile_bindings(GameSessionStore& store,
                                                                  const common::Uuid& session_id,
                                                                  const common::Uuid& profile_id,
                                                                  nlohmann::json bindings);
// Checks a new profile (fields and endpoints), writes it under a new file name in the session's
// profiles folder and reloads. A file at that name already stays as it is: the profile then takes
// a new id, and with it another stamp. A failure after the write removes the file it wrote.
common::Result<GameProfileSummary, Error> store_new_profile(GameSessionStore& store,
                                                            const GameSessionSummary& session,
                                                            const GameProfile& profile);
// Stock profiles: CustomItemRequired.
common::Result<void, Error> delete_profile(GameSessionStore& store, const common::Uuid& session_id,
                                           const common::Uuid& profile_id);

}  // namespace game_sessions
