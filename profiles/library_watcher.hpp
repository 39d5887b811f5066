// Tells the log when something other than the library rewrites `library.json` while the
// program runs. The index is never reloaded: the change takes effect at the next start.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace profiles::library {

// The watcher thread's view of the file: its name in the folder and how many of the library's
// own writes its notifications have accounted for.
struct WatchedFile {
  std::string file_name;
  std::uint64_t last_seen = 0;
};

// Handles one read of inotify events: logs each outside change of the file (and a queue
// overflow as one), counts off the library's own writes. False once the folder's watch is gone.
bool handle_watch_events(const char* buffer, std::size_t len, WatchedFile& watched,
                         const std::atomic<std::uint64_t>& write_generation);

class LibraryWatcher {
 public:
  // Watches the folder of `library_json` for that file being written and closed or moved into
  // place (the library's own saves arrive as a rename) and starts the "library-watcher" thread.
  // Each such notification is the library's own write while `write_generation` is ahead of the
  // writes already seen, and is logged as an outside change otherwise. When watching cannot
  // start, logs one warning and returns nothing; the library works on without a watcher.
  static std::unique_ptr<LibraryWatcher> start(
      const std::filesystem::path& library_json,
      std::shared_ptr<const std::atomic<std::uint64_t>> write_generation,
      std::shared_ptr<std::atomic<bool>> stop);

  // Sets the stop flag, wakes the thread and joins it.
  ~LibraryWatcher();
  LibraryWatcher(const LibraryWatcher&) = delete;
  LibraryWatcher& operator=(const LibraryWatcher&) = delete;

 private:
  LibraryWatcher(int inotify_fd, int wake_fd, std::shared_ptr<std::atomic<bool>> stop);

  int inotify_fd_;
  int wake_fd_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

}  // namespace profiles::library
