// A test's child process ends with everything it started, and with nothing of anyone else's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/x11/tests/xvfb.hpp"
#include "testing/setup_skip.hpp"

namespace {

namespace xt = platform::x11::testing;

// Everything `fd` gives until its other end closes, or until `limit` passes.
std::string read_to_end(int fd, std::chrono::milliseconds limit, bool* closed) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string seen;
  *closed = false;
  for (char chunk[512];;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return seen;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *closed = true;
      return seen;
    }
    seen.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST(ChildProcessEnd, WhatTheChildStartedIsGoneWithIt) {
  // The child leaves a helper of its own behind that outlives the wait for the group, as a
  // browser's helper can: only the group's end stops it. Both hold one end of a socket pair,
  // which closes once neither runs; the helper also ends when the test process is gone.
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0) << std::strerror(errno);
  ASSERT_EQ(::fcntl(ends[1], F_SETFD, 0), 0) << std::strerror(errno);
  std::string error;
  auto child = xt::ChildProcess::spawn(
      {"/bin/bash", "-c",
       "cat <&" + std::to_string(ends[1]) + " >/dev/null & echo started; exec sleep 120"},
      {}, &error);
  ::close(ends[1]);
  ASSERT_TRUE(child) << error;
  ASSERT_EQ(child->read_line(std::chrono::seconds(20)), "started");
  child.reset();
  bool closed = false;
  EXPECT_EQ(read_to_end(ends[0], std::chrono::seconds(20), &closed), "");
  EXPECT_TRUE(closed) << "the child's helper still runs";
  ::close(ends[0]);
}

// A user namespace's map of one id to itself.
std::string one_to_one(unsigned id) { return std::to_string(id) + " " + std::to_string(id) + " 1"; }

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// Runs `scenario` as the init of a pid namespace of its own, with a /proc of that namespace, where
// it may choose the next pid: its report, or "!" and why there is no such namespace.
std::string in_a_pid_namespace(std::string (*scenario)()) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("!no pipe: ") + std::strerror(errno);
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t outer = ::fork();
  if (outer == 0) {
    // The child of a fork has one thread, which a new user namespace needs.
    std::string seen;
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) {
      seen = std::string("!no pid namespace: ") + std::strerror(errno);
    } else if (!write_file("/proc/self/setgroups", "deny") ||
               !write_file("/proc/self/uid_map", one_to_one(uid)) ||
               !write_file("/proc/self/gid_map", one_to_one(gid))) {
      seen = "!the user namespace takes no mapping of this user";
    } else if (const pid_t init = ::fork(); init == 0) {
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        seen = std::string("!no /proc of its own: ") + std::strerror(errno);
      else
        seen = scenario();
      (void)!::write(report[1], seen.data(), seen.size());
      ::_exit(0);
    } else if (init < 0) {
      seen = std::string("!no init: ") + std::strerror(errno);
    } else {
      ::waitpid(init, nullptr, 0);
    }
    (void)!::write(report[1], seen.data(), seen.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string seen = outer < 0 ? std::string("!no child: ") + std::strerror(errno) : "";
  if (outer > 0) {
    bool closed = false;
    seen = read_to_end(report[0], std::chrono::seconds(60), &closed);
    if (!closed) {
      seen += "the namespace's init did not end within 60 s";
      ::kill(outer, SIGKILL);
    }
    ::waitpid(outer, nullptr, 0);
  }
  ::close(report[0]);
  return seen;
}

// In a pid namespace: the child ends and is waited for; its number, which was its group's, is
// handed to the next process, which leads a group of its own, where that number is free. Ending
// the child leaves that process running. "" when it does.
std::string a_group_number_handed_out_again_is_left_alone() {
  std::string error;
  auto child = xt::ChildProcess::spawn({"/bin/true"}, {}, &error);
  if (!child) return "the child did not start: " + error;
  const pid_t number = child->pid();
  if (child->wait_exit(std::chrono::seconds(30)) != 0) return "the child did not end";
  if (!write_file("/proc/sys/kernel/ns_last_pid", std::to_string(number - 1)))
    return "!the next pid cannot be chosen";
  const pid_t other = ::fork();
  if (other == 0) {
    ::setpgid(0, 0);
    ::pause();
    ::_exit(0);
  }
  if (other < 0) return std::string("no other process: ") + std::strerror(errno);
  ::setpgid(other, other);
  child.reset();
  const bool running = ::waitpid(other, nullptr, WNOHANG) == 0;
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  if (running) return "";
  return "the process given number " + std::to_string(other) + " (the child's was " +
         std::to_string(number) + ") was ended with the child";
}

TEST(ChildProcessEnd, AGroupNumberHandedOutAgainIsLeftAlone) {
  const std::string seen = in_a_pid_namespace(&a_group_number_handed_out_again_is_left_alone);
  if (seen.starts_with("!")) KESTRELINK_SKIP_UNLESS_CI(seen.substr(1));
  EXPECT_EQ(seen, "");
}

}  // namespace
