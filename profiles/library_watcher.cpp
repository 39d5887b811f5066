#include "profiles/library_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "logging/logging.hpp"
#include "runtime/thread.hpp"

namespace profiles::library {

namespace {

constexpr const char* kWatcherTarget = "profiles::library";
constexpr const char* kThreadName = "library-watcher";
constexpr const char* kOutsideChangeMessage =
    "library.json modified externally; restart to pick up changes";

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

void watch_loop(int inotify_fd, int wake_fd, WatchedFile watched,
                std::shared_ptr<const std::atomic<std::uint64_t>> write_generation,
                std::shared_ptr<std::atomic<bool>> stop) {
  alignas(inotify_event) char buffer[4096];
  while (!stop->load()) {
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // No time-out: stopping writes to the wake descriptor, which nothing reads, so a stop that
    // comes before this wait still ends it at once.
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0 || stop->load()) continue;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const ssize_t len = ::read(inotify_fd, buffer, sizeof buffer);
    if (len < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (!handle_watch_events(buffer, static_cast<std::size_t>(len), watched, *write_generation))
      return;
  }
}

}  // namespace

bool handle_watch_events(const char* buffer, std::size_t len, WatchedFile& watched,
                         const std::atomic<std::uint64_t>& write_generation) {
  for (std::size_t at = 0; at + sizeof(inotify_event) <= len;) {
    inotify_event event;
    std::memcpy(&event, buffer + at, sizeof event);
    const char* name = buffer + at + sizeof(inotify_event);
    at += sizeof(inotify_event) + event.len;
    if (event.mask & IN_Q_OVERFLOW) {
      // The lost notifications may have held an outside change, and the library's own saves
      // among them can no longer be told apart: count it as outside and start counting anew.
      watched.last_seen = write_generation.load();
      LOG_INFO(kWatcherTarget, kOutsideChangeMessage);
      continue;
    }
    if (event.mask & IN_IGNORED) return false;  // the folder itself is gone
    if (event.len == 0 || at > len ||
        std::string_view(name, ::strnlen(name, event.len)) != watched.file_name)
      continue;
    if (!(event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO))) continue;
    // One notification per save: each one the library made since the last notification
    // accounts for one, so quick successive saves are not taken for outside changes.
    if (write_generation.load() == watched.last_seen) {
      LOG_INFO(kWatcherTarget, kOutsideChangeMessage);
    } else {
      ++watched.last_seen;
    }
  }
  return true;
}

LibraryWatcher::LibraryWatcher(int inotify_fd, int wake_fd, std::shared_ptr<std::atomic<bool>> stop)
    : inotify_fd_(inotify_fd), wake_fd_(wake_fd), stop_(std::move(stop)) {}

std::unique_ptr<LibraryWatcher> LibraryWatcher::start(
    const std::filesystem::path& library_json,
    std::shared_ptr<const std::atomic<std::uint64_t>> write_generation,
    std::shared_ptr<std::atomic<bool>> stop) {
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) {
    LOG_WARN(kWatcherTarget, "profile library watcher init failed: " + errno_text(errno));
    return nullptr;
  }
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    LOG_WARN(kWatcherTarget, "profile library watcher init failed: " + errno_text(errno));
    ::close(inotify_fd);
    return nullptr;
  }
  // The folder is watched, not the file: every save replaces the file by a rename.
  std::filesystem::path folder = library_json.parent_path();
  if (folder.empty()) folder = ".";
  if (::inotify_add_watch(inotify_fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    LOG_WARN(kWatcherTarget, "could not watch library.json: " + errno_text(errno));
    ::close(wake_fd);
    ::close(inotify_fd);
    return nullptr;
  }
  // Taken now, with the watch in place, so that a save made before the thread runs still
  // counts as the library's own.
  WatchedFile watched{library_json.filename().string(), write_generation->load()};
  std::unique_ptr<LibraryWatcher> watcher(new LibraryWatcher(inotify_fd, wake_fd, stop));
  auto thread = runtime::spawn_thread(
      kThreadName, [inotify_fd, wake_fd, watched = std::move(watched),
                    write_generation = std::move(write_generation), stop]() mutable {
        watch_loop(inotify_fd, wake_fd, std::move(watched), std::move(write_generation),
                   std::move(stop));
      });
  if (!thread) {
    LOG_WARN(kWatcherTarget, "profile library watcher init failed: " + thread.error().to_string());
    return nullptr;  // the destructor closes both descriptors
  }
  watcher->thread_ = std::move(*thread);
  return watcher;
}

LibraryWatcher::~LibraryWatcher() {
  stop_->store(true);
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(wake_fd_);
  ::close(inotify_fd_);
}

}  // namespace profiles::library
