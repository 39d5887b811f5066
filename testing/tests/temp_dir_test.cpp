#include "testing/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testing/eventually.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child of a fork that makes a TempDir, fills it with what tests leave in theirs and then
// waits to be ended; `outside` is a folder of the parent that a link in the tree points to.
// Gives the child's pid and the path it reported, or -1 when it did not report within 30 s.
std::pair<pid_t, fs::path> holder(const fs::path& outside) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, {}};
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
    const std::string line = dir.path().string() + "\n";
    (void)!::write(report[1], line.data(), line.size());
    for (;;) ::pause();
  }
  ::close(report[1]);
  std::string line;
  pollfd p{report[0], POLLIN, 0};
  for (char c;
       child > 0 && ::poll(&p, 1, 30'000) > 0 && ::read(report[0], &c, 1) == 1 && c != '\n';)
    line += c;
  ::close(report[0]);
  return {line.empty() ? -1 : child, line};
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
  const auto [child, path] = holder(outside);
  ASSERT_GT(child, 0) << "the child reported no folder";
  ASSERT_TRUE(fs::exists(path / "many/file-299.json"));

  ::kill(child, sig);
  const auto status = end_of(child);
  ASSERT_TRUE(status) << "the child did not end";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig)
      << "the child ended otherwise than by signal " << sig << " (status " << *status << ")";
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(path, ec))) << path << " is left behind";
  EXPECT_EQ(parent.read("outside/keep.txt"), "kept");
}

INSTANTIATE_TEST_SUITE_P(Signals, TempDirSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
