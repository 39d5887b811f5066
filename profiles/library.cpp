#include "profiles/library.hpp"

#include <algorithm>
#include <system_error>

#include "common/set_aside.hpp"
#include "logging/logging.hpp"
#include "profiles/library_entries.hpp"
#include "profiles/library_watcher.hpp"

namespace profiles::library {

namespace {

constexpr const char* kTarget = "profiles::library";

// Copies an existing library.json aside before an empty library can write over it.
void keep_index_aside(const std::filesystem::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a library.json that is a dangling link still counts
  // as present.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return;
  auto kept = common::set_aside(file, common::AsideBy::Copy);
  if (!kept) {
    LOG_WARN(kTarget, "could not keep the existing library.json aside",
             {{"file", file.string()}, {"error", kept.error().message}});
    return;
  }
  if (kept->fresh) {
    LOG_WARN(kTarget, "kept the existing library.json aside as " + kept->path.string(),
             {{"file", file.string()}, {"copy", kept->path.string()}});
  }
}

}  // namespace

// Judges the text of the path alone. An empty path would name the library folder itself, and a
// rooted one could replace the folder when joined to it. Whole components are compared:
// "user/a..b" passes, "user/../a" does not.
bool detail::escapes_library(const std::filesystem::path& p) {
  if (p.empty() || p.has_root_path()) return true;
  return std::any_of(p.begin(), p.end(),
                     [](const std::filesystem::path& part) { return part == ".."; });
}

common::Result<void, ProfileError> save_library_index(const std::filesystem::path& path,
                                                      const LibraryIndex& index) {
  return write_library_index(path, index);
}

ProfileLibrary::ProfileLibrary(std::filesystem::path root, LibraryIndex index,
                               runtime::broadcast::Sender<LibraryEvent> events)
    : root_(std::move(root)),
      index_(std::move(index)),
      events_(std::move(events)),
      write_generation_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      watcher_stop_(std::make_shared<std::atomic<bool>>(false)) {}

ProfileLibrary::~ProfileLibrary() {
  // Raised before the reset, because the reset waits for the thread to end and nothing after it
  // could give the signal in time.
  watcher_stop_->store(true);
  watcher_.reset();  // wakes the watcher thread and joins it
}

LibraryEventReceiver ProfileLibrary::subscribe() const { return events_.subscribe(); }

void ProfileLibrary::publish(LibraryEvent event) const { (void)events_.send(std::move(event)); }

std::optional<ProfileEntry> ProfileLibrary::find_profile_entry(const common::Uuid& id) const {
  std::shared_lock lock(mu_);
  auto it = std::find_if(index_.profiles.begin(), index_.profiles.end(),
                         [&](const ProfileEntry& e) { return e.id == id; });
  if (it == index_.profiles.end()) return std::nullopt;
  // Copied while the lock is held; a pointer into the vector could dangle once change_index puts a
  // new index in place.
  return *it;
}

std::vector<ProfileEntry> ProfileLibrary::list_profiles() const {
  std::shared_lock lock(mu_);
  return index_.profiles;
}

std::optional<std::filesystem::path> ProfileLibrary::entry_file(const ProfileEntry& entry) const {
  if (detail::escapes_library(entry.file_path)) {
    LOG_WARN(kTarget, "profile entry names a file outside the library folder; ignoring it",
             {{"file", entry.file_path.string()}, {"id", entry.id.to_string()}});
    return std::nullopt;
  }
  return root_ / entry.file_path;
}

common::Result<ProfileEntry, ProfileError> ProfileLibrary::add_entry(ProfileEntry entry) {
  // change_index takes mu_ exclusively, so the caller must not hold it. The entry is copied in,
  // not moved, because the cleanup and the event below still need it.
  auto added = change_index([&](LibraryIndex& index) -> common::Result<void, ProfileError> {
    index.profiles.push_back(entry);
    return {};
  });
  if (!added) {
    // The file was written for this entry alone; without the entry it would be an orphan.
    if (auto file = entry_file(entry)) {
      std::error_code ec;
      std::filesystem::remove(*file, ec);
      // A failed removal is only logged; the caller still gets the error that kept the entry out.
      // A file already gone sets no error.
      if (ec) {
        LOG_WARN(kTarget, "could not remove the file of a profile that was not added",
                 {{"file", file->string()}, {"error", ec.message()}});
      }
    }
    return common::unexpected(std::move(added).error());
  }
  // The lock is released and the index saved by now, so a receiver may call back into the library.
  publish(library_event::ProfileAdded{entry});
  return entry;
}

std::shared_ptr<ProfileLibrary> empty_library(const std::filesystem::path& root) {
  keep_index_aside(root / "library.json");
  // The channel comes with a first receiver that is not used here; the block ends it at once,
  // leaving those made by subscribe().
  auto [sender, first] = runtime::broadcast::channel<LibraryEvent>(kLibraryEventCapacity);
  { auto dropped = std::move(first); }
  // The constructor is private and open to this friend, which std::make_shared is not, hence the
  // plain new.
  return std::shared_ptr<ProfileLibrary>(
      new ProfileLibrary(root, new_library_index(), std::move(sender)));
}

}  // namespace profiles::library
