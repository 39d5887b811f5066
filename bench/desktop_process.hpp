// What the desktop benchmarks read of a program started under Xvfb: the CPU time and memory of
// its process tree (the program and its helper processes, WebKit's among them) and the wake-ups
// of the program's own threads, all from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/median.hpp"

namespace desktop_bench {

struct ProcessRow {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::string name;
};

// `root` and every process below it, `root` first.
std::vector<ProcessRow> process_tree(pid_t root);
// The scheduler's CPU time of every thread that runs in the tree now, by thread id (clock ticks
// would be 10 ms coarse).
std::map<pid_t, long double> thread_cpu_ns(pid_t root);
// The CPU seconds spent between two readings: by the threads of both in full, by those that
// came meanwhile since they started; those that ended meanwhile are left out.
double cpu_seconds_between(const std::map<pid_t, long double>& before,
                           const std::map<pid_t, long double>& after);

// Resident, proportional and private (unique: pages no other process maps) set sizes.
struct Memory {
  double rss_mib = 0;
  double pss_mib = 0;
  double uss_mib = 0;
};
Memory memory_of(pid_t pid);

// Context switches of each thread of the process so far, by thread id, with the thread's name
// cut of a trailing number (so that a pool's workers share one).
struct ThreadSwitches {
  std::string name;
  long long count = 0;
};
std::map<pid_t, ThreadSwitches> thread_switches(pid_t pid);
// The switches between two readings by name, counted as cpu_seconds_between counts time.
std::map<std::string, long long> switches_between(const std::map<pid_t, ThreadSwitches>& before,
                                                  const std::map<pid_t, ThreadSwitches>& after);

// Share of one core that the tree used over `span`, in per cent.
double cpu_percent_over(pid_t root, std::chrono::milliseconds span);

// Waits until start-up work is over: the tree's CPU share of one second is that of the second
// before (within 0.5 points or a fifth) and the process named `helper` (none: no such wait) runs in
// the tree. False when that has not happened by `limit`.
bool settle(pid_t root, const std::string& helper, std::chrono::seconds limit);

// Writes the program's settings under `home` as those of a user who has been through the guided
// tours, so that no tour (whose backdrop animates) lies over the window that is measured.
// Whether they were written.
bool write_tours_seen_settings(const std::filesystem::path& home);

// Puts this process and what it starts in a network of loopback only, as the tests of the
// program run; says so on standard output when the machine allows none.
void keep_to_loopback(const std::string& bench);

using bench::median;

}  // namespace desktop_bench
