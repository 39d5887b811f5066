// The profile library: the controller profile files in the `user/` folder of the library
// folder, the index `library.json` that describes them, the active profile and hardware layout,
// and the events that tell the rest of the program about each stored change.
//
// The in-memory index is the authority; `library.json` is written from it after every change
// and read only when the library is opened. A change does its file work first, then changes a
// copy of the index under the write lock, counts the write, saves the copy and only then makes
// it the index, and publishes its event after releasing the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "profiles/library_event.hpp"
#include "profiles/library_index_json.hpp"
#include "profiles/profile.hpp"
#include "profiles/profile_error.hpp"
#include "profiles/profile_schema.hpp"
#include "runtime/broadcast.hpp"

namespace profiles::library {

class LibraryWatcher;

inline constexpr std::size_t kLibraryEventCapacity = 128;
using LibraryEventReceiver = runtime::broadcast::Receiver<LibraryEvent>;

// Writes the index text to `path` (the library folder joined with "library.json") through a
// temporary sibling and a rename. Io {path} when it cannot be written, IndexCorrupted for a
// file_path that is not UTF-8. Takes no lock and counts nothing: that is the caller's.
common::Result<void, ProfileError> save_library_index(const std::filesystem::path& path,
                                                      const LibraryIndex& index);

// The file-name stem of a profile: ASCII capitals lower-cased, other letters and digits kept
// as they are, "-" kept, everything else "_"; runs of "_" shrink to one and none stays at
// either end. "profile" when nothing is left.
std::string profile_file_slug(std::string_view name);

// The one handle of the library, shared by the engine. Made by open_library or empty_library;
// discarding the last share ends the watcher thread.
class ProfileLibrary {
 public:
  ~ProfileLibrary();
  ProfileLibrary(const ProfileLibrary&) = delete;
  ProfileLibrary& operator=(const ProfileLibrary&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // A receiver of every event published from now on.
  LibraryEventReceiver subscribe() const;

  // Index writes since opening that reached the file.
  std::uint64_t write_generation() const { return write_generation_->load(); }

  // Lookups: copies taken under the read lock.
  std::optional<ProfileEntry> find_profile_entry(const common::Uuid& id) const;
  std::vector<ProfileEntry> list_profiles() const;

  // The profile document, migrated to the current schema (the file is rewritten when that
  // upgrades it) and, for a stock file, with the catalog's current controls (in memory only).
  common::Result<Profile, ProfileError> load_profile(const common::Uuid& id) const;

  // A new profile in `user/`: empty, or a copy of `base` ("Copy of <base name>", binding ids
  // cleared). The name is taken as given. Its file takes no other file's place: while one
  // stands at the name, the profile takes the next id of `new_id`.
  common::Result<ProfileEntry, ProfileError> create_profile(
      std::string name, std::optional<common::Uuid> base = std::nullopt,
      const std::function<common::Uuid()>& new_id = &common::Uuid::new_v4);
  common::Result<ProfileEntry, ProfileError> duplicate_profile(const common::Uuid& id,
                                                               std::string name);
  // The document's name and the entry's; the file keeps its name.
  common::Result<void, ProfileError> rename_profile(const common::Uuid& id, std::string name);
  // Stores a whole edited document after validating it.
  common::Result<void, ProfileError> update_profile(const common::Uuid& id, Profile profile);
  // Removes the file (a file already gone is fine) and the entry, and clears the default,
  // active and hardware layout ids and the overrides that name it. A failed save of the index
  // leaves the file and the entry in place.
  common::Result<void, ProfileError> delete_profile(const common::Uuid& id);

  // Absent clears the active profile. Publishes ActiveProfileChanged after a stored change.
  common::Result<void, ProfileError> set_active_profile(std::optional<common::Uuid> id);
  // Publishes nothing; the command that calls it tells the interface.
  common::Result<void, ProfileError> set_active_hardware_layout(const common::Uuid& id);
  std::optional<common::Uuid> get_active_profile_id() const;
  std::optional<common::Uuid> get_default_profile_id() const;
  std::optional<common::Uuid> get_active_hardware_layout_id() const;

  // A copy of a YAML profile file the user chose, stored unchanged as an imported profile.
  common::Result<ProfileEntry, ProfileError> import_profile(const std::filesystem::path& source);
  // A document another component holds, validated and stored as an imported profile.
  common::Result<ProfileEntry, ProfileError> import_profile_document(Profile document);
  // The stored file, byte for byte, at a path the user chose.
  common::Result<void, ProfileError> export_profile(const common::Uuid& id,
                                                    const std::filesystem::path& destination) const;

  // The findings of the hardware layout analysis for the profile; never fails.
  std::vector<ValidationIssue> analyze_hardware_layout(const common::Uuid& id) const;

 private:
  friend common::Result<std::shared_ptr<ProfileLibrary>, ProfileError> open_library(
      const std::filesystem::path& root);
  friend std::shared_ptr<ProfileLibrary> empty_library(const std::filesystem::path& root);

  ProfileLibrary(std::filesystem::path root, LibraryIndex index,
                 runtime::broadcast::Sender<LibraryEvent> events);

  std::filesystem::path index_path() const { return root_ / "library.json"; }
  // The entry's file below the library folder, or nothing (logged) for a path that would reach
  // outside it.
  std::optional<std::filesystem::path> entry_file(const ProfileEntry& entry) const;
  // A non-blocking send; an event nobody receives is dropped.
  void publish(LibraryEvent event) const;

  // Runs `change` on a copy of the index under the write lock; when it succeeds, counts the
  // write and saves the copy, which becomes the index only once the save succeeded.
  template <class F>
  auto change_index(F&& change) {
    std::unique_lock lock(mu_);
    LibraryIndex next = index_;
    auto result = change(next);
    if (!result) return result;
    // Counted before the write, so the watcher knows of it when the notification comes; a
    // write that failed left no notification and is taken back.
    write_generation_->fetch_add(1);
    if (auto saved = save_library_index(index_path(), next); !saved) {
      write_generation_->fetch_sub(1);
      return decltype(result)(common::unexpected(std::move(saved).error()));
    }
    index_ = std::move(next);
    return result;
  }

  common::Result<ProfileEntry, ProfileError> add_entry(ProfileEntry entry);

  std::filesystem::path root_;
  mutable std::shared_mutex mu_;
  LibraryIndex index_;
  mutable runtime::broadcast::Sender<LibraryEvent> events_;
  std::shared_ptr<std::atomic<std::uint64_t>> write_generation_;
  std::shared_ptr<std::atomic<bool>> watcher_stop_;
  std::unique_ptr<LibraryWatcher> watcher_;
};

// Opens the library folder: makes `root` and `root/user`, installs and refreshes the stock
// profiles, reads `library.json` (or starts a new index), reconciles it with the profile files,
// saves it and starts the watcher. Profile files that do not load, or whose name is not UTF-8,
// are logged and left out. A `library.json` whose content is no index (not JSON, not UTF-8,
// too large, not a regular file) is set aside as "library.json.bak" (or ".bak.N"; not again
// when a backup holds the same bytes) and the index is rebuilt from the files, with a warning.
// Fails on the folders, the stock files, an index that cannot be read or set aside, or the
// save; the files changed before the failure stay changed.
common::Result<std::shared_ptr<ProfileLibrary>, ProfileError> open_library(
    const std::filesystem::path& root);

// The stand-in when opening fails: an empty in-memory index for `root`, no watcher. An existing
// `library.json` is first copied aside ("library.json.bak", else the first free
// "library.json.bak.N"), with a warning that names the copy, because the first change will
// write over it; a backup that already holds the same bytes is not made again.
std::shared_ptr<ProfileLibrary> empty_library(const std::filesystem::path& root);

}  // namespace profiles::library
