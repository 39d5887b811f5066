#include "testing/scratch_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace testing_support {
namespace {

// The folders of the live TempDirs, for the signal handler to remove: fixed storage, since a
// handler may not allocate. A slot is free, being written, or ready; the handler reads only
// ready slots, and only those of its own process (a forked child inherits its parent's).
constexpr int kSlots = 128;
enum SlotState : int { kFree, kWriting, kReady };
struct Slot {
  std::atomic<int> state{kFree};
  pid_t owner = 0;
  // The folder as it was made: one that another has taken the place of is not this one.
  dev_t device = 0;
  ino_t inode = 0;
  char path[PATH_MAX] = {};
};
Slot slots[kSlots];

// The child process groups to end first, by their leaders.
struct Group {
  std::atomic<int> state{kFree};
  pid_t owner = 0;
  pid_t leader = 0;
};
Group groups[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic_flag removing = ATOMIC_FLAG_INIT;
// The thread that removes, once one does.
std::atomic<pid_t> remover{0};

// One directory buffer per level, so that a descent keeps its parent's entries. Deeper trees
// than this are left to the destructors; a test's folder is never that deep.
constexpr int kDepth = 32;
constexpr std::size_t kBufferSize = 4096;
alignas(dirent64) char buffers[kDepth][kBufferSize];

void empty_folder(int fd, int depth);

// Removes one entry of the open folder `fd`; whether it went.
bool remove_entry(int fd, const char* name, int depth) {
  if (::unlinkat(fd, name, 0) == 0) return true;
  if (errno == EACCES) {
    // A test may have closed the folder's mode.
    (void)::fchmod(fd, S_IRWXU);
    if (::unlinkat(fd, name, 0) == 0) return true;
  }
  if (errno != EISDIR && errno != EPERM) return false;
  if (::unlinkat(fd, name, AT_REMOVEDIR) == 0) return true;
  (void)::fchmodat(fd, name, S_IRWXU, 0);
  const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return false;
  empty_folder(sub, depth + 1);
  ::close(sub);
  return ::unlinkat(fd, name, AT_REMOVEDIR) == 0;
}

// Removes everything in the open folder `fd`, with async-signal-safe calls only: openat,
// unlinkat, fchmodat, lseek, close and getdents64, a bare system call (opendir and readdir
// allocate). Entries removed while the folder is read may hide others from that reading, so it
// is read again until it is empty or a reading removes nothing.
void empty_folder(int fd, int depth) {
  if (depth >= kDepth) return;
  char* buffer = buffers[depth];
  for (int pass = 0; pass < 16; ++pass) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return;
    bool seen = false;
    bool removed = false;
    for (ssize_t n; (n = ::getdents64(fd, buffer, kBufferSize)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        seen = true;
        if (remove_entry(fd, name, depth)) removed = true;
      }
    }
    if (!seen || !removed) return;
  }
}

// Removes the folder of `slot` while it is still the one made: one removed already whose name
// another has taken since, or a link put in its place, is left alone.
void remove_tree(const Slot& slot) {
  const char* path = slot.path;
  struct stat st {};
  const auto made = [&] { return st.st_dev == slot.device && st.st_ino == slot.inode; };
  if (path[0] != '/' || ::lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || !made()) return;
  (void)::chmod(path, S_IRWXU);
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (::fstat(fd, &st) == 0 && made()) {
    empty_folder(fd, 0);
    (void)::rmdir(path);
  }
  ::close(fd);
}

long long now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Whether every group of the list is gone by `limit_ms`. A leader is reaped as it ends: its
// zombie would keep its group; others' zombies are reaped by whoever adopted them.
bool groups_gone_within(pid_t self, long long limit_ms) {
  const long long deadline = now_ms() + limit_ms;
  for (;;) {
    bool alive = false;
    for (Group& group : groups) {
      if (group.state.load(std::memory_order_acquire) != kReady || group.owner != self) continue;
      (void)::waitpid(group.leader, nullptr, WNOHANG);
      if (::kill(-group.leader, 0) == 0) alive = true;
    }
    if (!alive) return true;
    if (now_ms() >= deadline) return false;
    const timespec pace{0, 10'000'000};
    ::nanosleep(&pace, nullptr);
  }
}

void signal_groups(pid_t self, int sig) {
  for (Group& group : groups)
    if (group.state.load(std::memory_order_acquire) == kReady && group.owner == self)
      (void)::kill(-group.leader, sig);
}

extern "C" void on_signal(int sig) {
  // One thread removes; a signal that reaches another thread meanwhile is dropped, the process
  // ending by the first.
  if (removing.test_and_set()) return;
  remover.store(::gettid(), std::memory_order_release);
  const pid_t self = ::getpid();
  // The children end before the folders go, and losing them must not end the process first: a
  // write to one that has gone fails instead of raising SIGPIPE, and a thread that calls exit on
  // the loss (Xlib does when its X server goes) waits in wait_for_remover.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // The children first, as their destructors would end them: an X server removes its lock
  // files, a program saves its state into its home, and neither writes there afterwards.
  signal_groups(self, SIGTERM);
  if (!groups_gone_within(self, 5000)) {
    signal_groups(self, SIGKILL);
    (void)groups_gone_within(self, 2000);
  }
  for (const Slot& slot : slots)
    if (slot.state.load(std::memory_order_acquire) == kReady && slot.owner == self)
      remove_tree(slot);
  // Then the signal's own end, as without the handler: the status says what ended the process.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(sig, &plain, nullptr);
  ::raise(sig);
}

// Run by exit: a thread that ends the process while another removes the folders waits for the
// removal, which ends the process by its signal.
extern "C" void wait_for_remover() {
  if (!removing.test() || remover.load(std::memory_order_acquire) == ::gettid()) return;
  for (;;) ::pause();
}

// Installed where the signal still has its default action: one ignored stays ignored, and a
// handler of the code under test is left in place.
void install_handlers() {
  static const bool waits = std::atexit(wait_for_remover) == 0;
  (void)waits;
  struct sigaction ours {};
  ours.sa_handler = on_signal;
  sigemptyset(&ours.sa_mask);
  for (const int sig : kSignals) sigaddset(&ours.sa_mask, sig);
  for (const int sig : kSignals) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        !(current.sa_flags & SA_SIGINFO))
      ::sigaction(sig, &ours, nullptr);
  }
}

// As the process starts, before the code under test can take the signals: a window hosted in a
// test process finds them handled and leaves them to the test, and so does a library that takes
// them only where nobody has (SDL).
[[maybe_unused]] const bool installed_at_start = (install_handlers(), true);

}  // namespace

int remove_on_signal(const std::string& path) {
  install_handlers();
  struct stat st {};
  if (path.empty() || path.front() != '/' || path.size() >= PATH_MAX ||
      ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kWriting)) continue;
    slots[i].owner = ::getpid();
    slots[i].device = st.st_dev;
    slots[i].inode = st.st_ino;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(kReady, std::memory_order_release);
    return i;
  }
  return -1;
}

void forget_folder_on_signal(int slot) {
  if (slot >= 0 && slot < kSlots) slots[slot].state.store(kFree, std::memory_order_release);
}

void end_before_folders_on_signal(pid_t leader) {
  install_handlers();
  for (Group& group : groups) {
    int expected = kFree;
    if (!group.state.compare_exchange_strong(expected, kWriting)) continue;
    group.owner = ::getpid();
    group.leader = leader;
    group.state.store(kReady, std::memory_order_release);
    return;
  }
}

void forget_on_signal(pid_t leader) {
  const pid_t self = ::getpid();
  for (Group& group : groups)
    if (group.state.load(std::memory_order_acquire) == kReady && group.owner == self &&
        group.leader == leader)
      group.state.store(kFree, std::memory_order_release);
}

}  // namespace testing_support
