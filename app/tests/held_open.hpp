// A test process ended by a signal while a window is open in it: a test of this binary held open
// in a child process of its own, which is registered only there and says when its window is
// shown, and what the signal's end must leave behind: nothing.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/x11/tests/xvfb.hpp"
#include "testing/eventually.hpp"
#include "testing/setup_skip.hpp"
#include "testing/temp_dir.hpp"

namespace app_test {

// What a held test prints once its window is shown.
constexpr std::string_view kShown = "the window is shown";

// Whether this process is the child that a test below started to hold `variable`'s test open.
inline bool held_open(const char* variable) { return std::getenv(variable) != nullptr; }

// A process as /proc shows it: its number and its start, which no later holder of the number
// shares.
struct ProcessId {
  pid_t pid = 0;
  unsigned long long start = 0;
};

// Every live process below `root`, at any depth.
inline std::vector<ProcessId> descendants(pid_t root) {
  std::vector<std::pair<pid_t, platform::x11::testing::ProcessStat>> all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (auto stat = platform::x11::testing::process_stat(pid)) all.emplace_back(pid, *stat);
  }
  std::vector<ProcessId> found;
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const auto& [pid, stat] : all)
      if (stat.parent == parent && stat.state != 'Z') {
        found.push_back({pid, stat.start});
        parents.push_back(pid);
      }
  }
  return found;
}

// The process still runs: an orphan's zombie waits for a reaper, and runs no more.
inline bool runs(const ProcessId& process) {
  const auto stat = platform::x11::testing::process_stat(process.pid);
  return stat && stat->start == process.start && stat->state != 'Z' && stat->state != 'X';
}

// Starts this binary's held test `filter` with `variable` set and a TMPDIR of its own, sends it
// `sig` (to its whole process group with `to_group`, as Ctrl-C does) once its window is shown, and
// expects it to end by the signal, with none of its processes running and none of its folders
// left. Skips as the held test skipped, but in CI.
inline void expect_signal_ends_it_leaving_nothing(const std::string& filter, const char* variable,
                                                  int sig, bool to_group) {
  using namespace std::chrono_literals;
  using platform::x11::testing::ChildProcess;
  testing_support::TempDir temp;
  std::string error;
  auto run = ChildProcess::spawn(
      {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter},
      {"TMPDIR=" + temp.path().string(), std::string(variable) + "=1"}, &error);
  ASSERT_TRUE(run) << error;
  std::string said;
  std::optional<std::string> line;
  while ((line = run->read_line(120s)) && *line != kShown) said += *line + "\n";
  // Skipped as the held test was, where a part is missing; in CI, where none is, that fails.
  if (!line && !testing_support::in_ci() && said.find("[  SKIPPED ]") != std::string::npos)
    GTEST_SKIP() << said;
  ASSERT_TRUE(line) << "the window was not shown:\n" << said;
  const std::vector<ProcessId> started = descendants(run->pid());
  EXPECT_FALSE(started.empty()) << "the held test started no process (its X server at least)";

  ASSERT_EQ(to_group ? ::kill(-run->pid(), sig) : ::kill(run->pid(), sig), 0);
  const auto end = run->wait_exit(30s);
  if (!end) {
    while ((line = run->read_line(1s))) said += *line + "\n";
    ADD_FAILURE() << "still running 30 s after " << sigabbrev_np(sig) << ":\n" << said;
  } else {
    EXPECT_EQ(*end, 128 + sig) << "it did not end by " << sigabbrev_np(sig);
  }
  run.reset();
  // What it started ends with it, a moment later where it goes when its parent has gone.
  std::vector<ProcessId> left;
  testing_support::eventually(
      [&] {
        left.clear();
        for (const auto& process : started)
          if (runs(process)) left.push_back(process);
        return left.empty();
      },
      30s, 10ms);
  for (const auto& process : left) {
    std::ifstream in("/proc/" + std::to_string(process.pid) + "/cmdline");
    std::string command;
    std::getline(in, command, '\0');
    ADD_FAILURE() << "process " << process.pid << " (" << command << ") still runs";
  }
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
    folders.push_back(entry.path().filename().string());
  EXPECT_EQ(folders, std::vector<std::string>{}) << "left in its TMPDIR";
}

}  // namespace app_test
