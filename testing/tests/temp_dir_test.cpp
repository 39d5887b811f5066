#include "testing/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "testing/eventually.hpp"
#include "testing/scratch_cleanup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Started by the holder in a process group of its own, as a test starts a program, and sent
// SIGTERM when the holder ends: ended by SIGTERM, it saves its state into the holder's folder,
// making the folders it needs.
[[noreturn]] void writer(const fs::path& folder) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  int sig = 0;
  ::sigwait(&term, &sig);
  std::error_code ec;
  fs::create_directories(folder / "state", ec);
  std::ofstream(folder / "state/saved.json") << "{}";
  ::_exit(0);
}

// The line a forked `child` writes on the pipe `report` (empty when it wrote none within 30 s);
// both ends are closed.
std::string report_of(pid_t child, const int (&report)[2]) {
  ::close(report[1]);
  std::string line;
  pollfd p{report[0], POLLIN, 0};
  for (char c;
       child > 0 && ::poll(&p, 1, 30'000) > 0 && ::read(report[0], &c, 1) == 1 && c != '\n';)
    line += c;
  ::close(report[0]);
  return line;
}

struct Holder {
  pid_t pid = -1;
  fs::path path;
  pid_t writer = -1;
};

// A child of a fork that makes a TempDir, fills it with what tests leave in theirs, starts a
// writer with a client of it and waits to be ended; `outside` is a folder of the parent that a
// link in the tree points to. The holder's pid is -1 when it reported nothing within 30 s.
Holder holder(const fs::path& outside) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(60);
    testing_support::TempDir dir;
    for (int i = 0; i < 300; ++i) dir.write("many/file-" + std::to_string(i) + ".json", "{}");
    dir.write("a/b/c/d/e/deep.txt", "x");
    dir.write("closed/inside.txt", "x");
    ::chmod((dir / "closed").c_str(), 0500);
    dir.write("locked/inside.txt", "x");
    ::chmod((dir / "locked").c_str(), 0);
    fs::create_directory_symlink(outside, dir / "link");
    // The writer waits for SIGTERM from its start; it holds the other end of `link`.
    int link[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, link) != 0) ::_exit(1);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    const pid_t saver = ::fork();
    if (saver == 0) {
      ::close(link[0]);
      writer(dir.path());
    }
    ::close(link[1]);
    // A client of the writer, as a test's X connection is of its X server: once the writer has
    // gone, it writes to it and ends the process on the failure, as Xlib does. It takes none of
    // the signals, so that the clean-up runs in another thread.
    sigaddset(&term, SIGINT);
    sigaddset(&term, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    std::thread([fd = link[0]] {
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0) {
      }
      (void)!::write(fd, "x", 1);
      std::exit(1);
    }).detach();
    ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
    ::setpgid(saver, saver);
    testing_support::end_before_folders_on_signal(saver);
    const std::string line = std::to_string(saver) + " " + dir.path().string() + "\n";
    (void)!::write(report[1], line.data(), line.size());
    for (;;) ::pause();
  }
  const std::string line = report_of(child, report);
  const auto space = line.find(' ');
  if (space == std::string::npos) return {};
  return {child, line.substr(space + 1), static_cast<pid_t>(std::stol(line.substr(0, space)))};
}

// The child's end: its wait status, or none when it still runs after 30 s (it is killed then).
std::optional<int> end_of(pid_t child) {
  int status = 0;
  if (testing_support::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 30s,
                                  5ms))
    return status;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return std::nullopt;
}

class TempDirSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(TempDirSignalTest, ProcessEndedBySignalLeavesNoFolderAndKeepsWhatItDidNotOwn) {
  const int sig = GetParam();
  // The parent's own folder, which its forked child inherits in the list but does not own.
  testing_support::TempDir parent;
  const fs::path outside = parent.write("outside/keep.txt", "kept").parent_path();
  const Holder child = holder(outside);
  ASSERT_GT(child.pid, 0) << "the child reported no folder";
  ASSERT_TRUE(fs::exists(child.path / "many/file-299.json"));

  ::kill(child.pid, sig);
  const auto status = end_of(child.pid);
  ASSERT_TRUE(status) << "the child did not end";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig)
      << "the child ended otherwise than by signal " << sig << " (status " << *status << ")";
  // The writer has saved and ended by then, or saves now at its parent's end.
  EXPECT_TRUE(testing_support::eventually([&] { return ::kill(child.writer, 0) != 0; }, 30s, 5ms))
      << "the writer still runs";
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(child.path, ec))) << child.path << " is left behind";
  EXPECT_EQ(parent.read("outside/keep.txt"), "kept");
}

INSTANTIATE_TEST_SUITE_P(Signals, TempDirSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A folder that TMPDIR does not let it make fails the test at once, saying where it looked.
TEST(TempDirMaking, FailsNamingTheTmpdirWhereNoFolderCanBeMade) {
  testing_support::TempDir dir;
  const fs::path file = dir.write("a-file", "x");
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> before =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const fs::path& tmpdir : {dir / "missing", file, fs::path("/proc")}) {
    SCOPED_TRACE(tmpdir);
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    std::string failure;
    try {
      testing_support::TempDir made;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    EXPECT_NE(failure.find("TMPDIR=" + tmpdir.string()), std::string::npos) << failure;
  }
  if (before)
    ::setenv("TMPDIR", before->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

struct Ended {
  fs::path path;              // the folder the child reported; empty when it reported none
  std::optional<int> status;  // its wait status; none when it did not end
};

// A forked child makes a TempDir and hands it to `arrange`, which gives the path to report
// (empty: the child fails); then the child ends by leaving the folder's scope or, with
// `by_signal`, by SIGTERM while it waits.
Ended child_holding(bool by_signal,
                    const std::function<fs::path(testing_support::TempDir&)>& arrange) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return {};
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(60);
    {
      testing_support::TempDir dir;
      const fs::path reported = arrange(dir);
      if (reported.empty()) ::_exit(1);
      const std::string line = reported.string() + "\n";
      (void)!::write(report[1], line.data(), line.size());
      if (by_signal)
        for (;;) ::pause();
    }
    ::_exit(0);
  }
  Ended ended;
  ended.path = report_of(child, report);
  if (by_signal && !ended.path.empty()) ::kill(child, SIGTERM);
  ended.status = end_of(child);
  return ended;
}

// What took a folder's place (another folder of that name, a link to a folder of the parent) is
// not the folder's to remove: neither when it ends nor when a signal ends its process.
class TempDirReplaced : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(TempDirReplaced, LeavesWhatTookItsPlace) {
  const bool by_link = std::get<0>(GetParam());
  const bool by_signal = std::get<1>(GetParam());
  testing_support::TempDir parent;
  const fs::path kept = parent.write("elsewhere/keep.txt", "kept").parent_path();
  const Ended ended = child_holding(by_signal, [&](testing_support::TempDir& dir) {
    std::error_code ec;
    fs::rename(dir.path(), parent / "moved", ec);
    if (!ec && by_link) fs::create_directory_symlink(kept, dir.path(), ec);
    if (!ec && !by_link) fs::create_directory(dir.path(), ec);
    if (!by_link) std::ofstream(dir / "theirs.txt") << "kept";
    return ec ? fs::path() : dir.path();
  });
  ASSERT_FALSE(ended.path.empty()) << "the child reported no folder";
  const fs::path& path = ended.path;
  ASSERT_TRUE(ended.status) << "the child did not end";
  const int status = *ended.status;
  EXPECT_TRUE(by_signal ? WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM
                        : WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status;
  std::error_code ec;
  if (by_link) {
    EXPECT_TRUE(fs::is_symlink(path, ec)) << path << " is gone";
    EXPECT_EQ(parent.read("elsewhere/keep.txt"), "kept");
    fs::remove(path, ec);
  } else {
    EXPECT_TRUE(fs::exists(path / "theirs.txt", ec)) << path << " was emptied";
    fs::remove_all(path, ec);
  }
  EXPECT_TRUE(fs::exists(parent / "moved"));
}

INSTANTIATE_TEST_SUITE_P(Ends, TempDirReplaced,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "ALink" : "AFolder") +
                                  (std::get<1>(info.param) ? "BySignal" : "ByItsEnd");
                         });

// A kept folder stays with what it holds, both when its holder ends and when a signal ends the
// process.
class TempDirKept : public ::testing::TestWithParam<bool> {};

TEST_P(TempDirKept, StaysWithWhatItHolds) {
  const Ended ended = child_holding(GetParam(), [](testing_support::TempDir& dir) {
    dir.write("seeded/file.txt", "kept");
    const fs::path kept = dir.keep();
    return dir.path().empty() ? kept : fs::path();
  });
  ASSERT_FALSE(ended.path.empty()) << "the child reported no folder";
  ASSERT_TRUE(ended.status) << "the child did not end";
  std::error_code ec;
  EXPECT_TRUE(fs::exists(ended.path / "seeded/file.txt", ec)) << ended.path << " was removed";
  fs::remove_all(ended.path, ec);
}

INSTANTIATE_TEST_SUITE_P(Ends, TempDirKept, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "BySignal" : "ByItsEnd");
});

}  // namespace
