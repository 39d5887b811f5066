#include "testing/loopback_network.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/setup_skip.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The lines of this process's capability sets that are not empty ("CapEff:\t…").
std::string held_capabilities() {
  std::ifstream status("/proc/self/status");
  std::string held;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Cap") &&
        line.find_first_not_of('0', line.find('\t') + 1) != std::string::npos)
      held += line + "\n";
  return held;
}

// "" when a new file in the folder is refused, as its mode says it must be.
std::string write_into(const fs::path& closed) {
  const auto file = closed / "written";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EACCES ? "" : std::string("refused with ") + std::strerror(errno);
  ::close(fd);
  ::unlink(file.c_str());
  return "a file was written into a folder of mode 0500\n";
}

// What a child process that takes the road of a user namespace can do: "" when it holds no
// capability and is refused the write; "!" and the reason when it found no such road.
std::string the_road_in_a_child(const fs::path& closed) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("!no pipe: ") + std::strerror(errno);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child of a fork has one thread, which the road needs.
    const auto network = testing_support::enter_loopback_network_in_user_namespace();
    const std::string seen =
        network.guarded ? held_capabilities() + write_into(closed) : "!" + network.why_not;
    (void)!::write(report[1], seen.data(), seen.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string seen = child < 0 ? std::string("!no child: ") + std::strerror(errno) : "";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (char chunk[512]; child > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{report[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      seen += "the child did not answer within 30 s";
      ::kill(child, SIGKILL);
      break;
    }
    const ssize_t n = ::read(report[0], chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return seen;
}

// A test may do to files what the program may do as the same user: the capabilities that a user
// namespace of the test's own gives over the user's files are gone once loopback is up.
TEST(LoopbackNetwork, AUserNamespaceOfTheTestsOwnLeavesNoRightOverFiles) {
  testing_support::TempDir dir;
  const auto closed = dir / "closed";
  fs::create_directory(closed);
  fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
  // This process, which the guard put in its network. Root outside needs no user namespace and
  // keeps a root's rights, as the program run by root has them.
  if (::geteuid() != 0) {
    EXPECT_EQ(held_capabilities(), "");
    EXPECT_EQ(write_into(closed), "");
  }
  // The road itself, whoever runs the suite.
  const std::string seen = the_road_in_a_child(closed);
  if (seen.starts_with("!")) KESTRELINK_SKIP_UNLESS_CI(seen.substr(1));
  EXPECT_EQ(seen, "");
}

}  // namespace
