/*
 * Counts context switches of this process's live threads from Linux's /proc/self/task: one helper
 * adds up a single thread's status, and the queries differ in which threads they pass to it.
 */
#include "testing/thread_wakeups.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

long long task_context_switches(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  long long total = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:") ||
        line.starts_with("nonvoluntary_ctxt_switches:")) {
      // stoll skips the tab after the colon, so "voluntary_ctxt_switches:\t12" adds 12.
      total += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  // 0 when the thread ended before its status could be opened.
  return total;
}

// Where several threads share the name, the first one listed answers alone.
std::optional<long long> thread_context_switches(std::string_view name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string shown;
    // Linux keeps the first 15 characters of a thread's name.
    if (std::getline(comm, shown) && shown == name.substr(0, 15))
      return task_context_switches(task.path());
  }
  return std::nullopt;
}

std::map<std::string, long long> context_switches_by_name() {
  std::map<std::string, long long> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // Threads of one name are summed: 3 and 4 give 7.
    if (std::getline(comm, name)) out[name] += task_context_switches(task.path());
  }
  return out;
}

// An ended thread takes its count with it, so a later total can be lower.
long long process_context_switches() {
  long long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    total += task_context_switches(task.path());
  }
  return total;
}

}  // namespace testing_support
