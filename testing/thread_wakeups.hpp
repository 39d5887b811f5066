// How often threads of this process have woken: their context switches as the kernel counts
// them, for tests and benchmarks that pin down an idle thread's cost.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

// The voluntary and involuntary context switches so far of the thread whose /proc folder
// ("/proc/<pid>/task/<tid>") is given; 0 when it is gone.
long long task_context_switches(const std::filesystem::path& task);
// The same of the first thread named `name` so far;
// none when no such thread runs.
std::optional<long long> thread_context_switches(std::string_view name);
// The same summed over every thread of the process that runs now.
long long process_context_switches();
// The same for each name of the threads that run now, threads of one name summed.
std::map<std::string, long long> context_switches_by_name();

}  // namespace testing_support
