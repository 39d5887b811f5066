// The investigation logs on disk: one JSON file per locomotive class in the folder
// "endpoint-investigations" of the configuration folder, and older files directly in the
// configuration folder. Every write goes through a sibling ".tmp" file renamed over the log.
// Failures are message texts, handed to the interface as they are.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "engine/investigation/records.hpp"

namespace engine::investigation {

using Failure = std::string;
inline constexpr std::string_view kNoConfigDir = "Cannot determine Kestrelink config directory";
inline constexpr std::string_view kNotAReport =
    "Endpoint investigation report is not a known Kestrelink report";

// The configuration folder the logs belong to; none makes every operation fail with
// kNoConfigDir. Tests give their own.
using ConfigDir = std::optional<std::filesystem::path>;

common::Result<std::filesystem::path, Failure> log_dir(const ConfigDir& config);
// The log of an object class: ASCII letters, digits, "-" and "_" kept, every other character
// one "_", underscores trimmed at both ends, "unknown" when nothing is left.
common::Result<std::filesystem::path, Failure> log_path(
    const ConfigDir& config, const std::optional<std::string>& object_class);
// The older single file, the older class files, then the folder's ".json" files, each folder
// in listing order.
common::Result<std::vector<std::filesystem::path>, Failure> list_log_files(const ConfigDir& config);
// The largest log file that read_log takes.
inline constexpr std::size_t kMaxLogBytes = 16u << 20;
// A missing file reads as an empty log of version 1; a stored version 0 reads as 1.
common::Result<EndpointInvestigationLog, Failure> read_log(const std::filesystem::path& path);
// Refuses a log whose text would be larger than kMaxLogBytes and leaves the file as it was:
// every later read of it would fail.
common::Result<void, Failure> write_log(const std::filesystem::path& path,
                                        const EndpointInvestigationLog& log);

struct DamagedLog {
  std::filesystem::path path;
  Failure reason;
};
struct LogListing {
  std::vector<EndpointInvestigationCandidate> candidates;
  // Files that could not be read; the others are listed all the same.
  std::vector<DamagedLog> damaged;
};
common::Result<LogListing, Failure> list_logs(const ConfigDir& config);

common::Result<void, Failure> save_report(const ConfigDir& config, std::string_view source,
                                          std::string_view target);

// Held across every read, change and write of a log, so that one edit never overwrites
// another made in between (a verdict given while a scan merges, say).
std::unique_lock<std::mutex> lock_logs();

}  // namespace engine::investigation
