/*
 * Measures a running process tree by taking readings of /proc and subtracting them. Each look at
 * the tree lists the processes afresh, then walks parent ids down from the root. The CPU and
 * context-switch readings are maps keyed by thread id, so two taken at different times can be
 * matched thread by thread. The CPU share builds on such a pair, and the wait for start-up to end
 * compares successive shares. Nothing is kept between calls.
 */
#include "bench/desktop_process.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "testing/loopback_network.hpp"
#include "testing/thread_wakeups.hpp"

namespace desktop_bench {
namespace {

// The name may itself hold spaces and parentheses, so it runs from the first '(' to the last ')'.
// Fields are split only after it: "42 (a) b) S 7" gives the name "a) b", then f[0] = "S" and f[1]
// = "7", the parent.
bool read_stat(const std::filesystem::path& stat_file, ProcessRow& out) {
  std::ifstream in(stat_file);
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; rest >> field;) f.push_back(field);
  if (f.size() < 2) return false;
  out.ppid = std::stoi(f[1]);
  return true;
}

std::vector<ProcessRow> all_processes() {
  std::vector<ProcessRow> all;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessRow row;
    row.pid = std::stoi(name);
    // A process that ended since the listing has no readable stat file and is left out.
    if (read_stat(e.path() / "stat", row)) all.push_back(std::move(row));
  }
  return all;
}

}  // namespace

// Walks one listing with a stack of parents still to expand. The root is added up front and barred
// from the loop, so it can't be entered twice. A root missing from the listing isn't in the
// result.
std::vector<ProcessRow> process_tree(pid_t root) {
  const auto all = all_processes();
  std::vector<ProcessRow> out;
  std::vector<pid_t> frontier{root};
  for (const auto& p : all) {
    if (p.pid == root) out.push_back(p);
  }
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& p : all) {
      if (p.ppid == parent && p.pid != root) {
        out.push_back(p);
        frontier.push_back(p.pid);
      }
    }
  }
  return out;
}

std::map<pid_t, long double> thread_cpu_ns(pid_t root) {
  std::map<pid_t, long double> out;
  std::error_code ec;
  for (const auto& p : process_tree(root)) {
    // With the error code, a task folder that can't be opened gives an empty loop, not an
    // exception.
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(p.pid) + "/task", ec)) {
      std::ifstream in(task.path() / "schedstat");
      long double on_cpu = 0;
      // The first number in schedstat is the time on the CPU in nanoseconds. An unreadable file
      // leaves no entry.
      if (in >> on_cpu) out[std::stoi(task.path().filename())] = on_cpu;
    }
  }
  return out;
}

double cpu_seconds_between(const std::map<pid_t, long double>& before,
                           const std::map<pid_t, long double>& after) {
  long double ns = 0;
  // With before {7: 2e9} and after {7: 2.5e9, 9: 1e8}, the sum is 0.5e9 + 0.1e9, or 0.6 s.
  for (const auto& [tid, t] : after) {
    auto it = before.find(tid);
    ns += t - (it == before.end() ? 0 : it->second);
  }
  return static_cast<double>(ns / 1e9L);
}

// Sizes stay 0 when the file can't be read.
Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    // stod skips the padding and stops at the unit: "Rss: 2048 kB" gives 2.0.
    auto kib = [&] { return std::stod(line.substr(line.find(':') + 1)) / 1024.0; };
    if (line.starts_with("Rss:")) m.rss_mib = kib();
    if (line.starts_with("Pss:")) m.pss_mib = kib();
    // Private memory is split over two lines, hence the sum.
    if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
      m.uss_mib += kib();
  }
  return m;
}

std::map<pid_t, ThreadSwitches> thread_switches(pid_t pid) {
  std::map<pid_t, ThreadSwitches> out;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name)) continue;
    // "pool-12" becomes "pool"; a name of digits alone ends up empty and is stored as "?".
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) ||
                             name.back() == '-' || name.back() == ' ')) {
      name.pop_back();
    }
    out[std::stoi(task.path().filename())] = {name.empty() ? "?" : name,
                                              testing_support::task_context_switches(task.path())};
  }
  return out;
}

std::map<std::string, long long> switches_between(const std::map<pid_t, ThreadSwitches>& before,
                                                  const std::map<pid_t, ThreadSwitches>& after) {
  std::map<std::string, long long> out;
  for (const auto& [tid, t] : after) {
    auto it = before.find(tid);
    // Threads sharing a name add up: two "pool" workers with 5 and 8 new switches give 13.
    out[t.name] += t.count - (it == before.end() ? 0 : it->second.count);
  }
  return out;
}

double cpu_percent_over(pid_t root, std::chrono::milliseconds span) {
  const auto before = thread_cpu_ns(root);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  // The elapsed time is measured because a sleep may overrun. 0.5 CPU seconds in 2 s give 25;
  // several busy threads can exceed 100.
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return 100.0 * cpu_seconds_between(before, thread_cpu_ns(root)) / wall;
}

bool settle(pid_t root, const std::string& helper, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  double previous = cpu_percent_over(root, std::chrono::seconds(1));
  // The limit is checked only between samples, so the last one may end past it.
  while (std::chrono::steady_clock::now() < until) {
    const double now = cpu_percent_over(root, std::chrono::seconds(1));
    // After 10 per cent a change of 2 passes; after 1 per cent the floor of 0.5 applies.
    const bool steady = std::abs(previous - now) <= std::max(0.5, 0.2 * previous);
    const auto tree = process_tree(root);
    const bool helper_runs =
        helper.empty() || std::any_of(tree.begin(), tree.end(), [&](const ProcessRow& p) {
          // Linux cuts process names to 15 characters, so a longer helper name would never match
          // whole.
          return p.name.starts_with(helper.substr(0, 15));
        });
    if (steady && helper_runs) return true;
    previous = now;
  }
  return false;
}

bool write_tours_seen_settings(const std::filesystem::path& home) {
  const auto folder = home / "config" / "Kestrelink" / "config";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::ofstream out(folder / "settings.json");
  out << R"({"ui":{"onboarding_version":5,"game_session_onboarding_version":1,)"
         R"("tsw_onboarding_version":2}})";
  // Closing flushes the buffer, so a failed write shows in the stream's state before it is
  // returned.
  out.close();
  return !ec && out;
}

void keep_to_loopback(const std::string& bench) {
  if (const auto& network = testing_support::enter_loopback_network(); !network.guarded)
    std::cout << bench << ": runs unguarded, past loopback too: " << network.why_not << "\n";
}

}  // namespace desktop_bench
