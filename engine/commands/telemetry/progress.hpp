// What the endpoint tree tools share: the progress event "tsw_api_dump_progress", node names,
// capture times and the files they write in the "api-dumps" folder of the cache folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "engine/desktop.hpp"

namespace engine::commands::telemetry {

inline constexpr std::string_view kDumpProgressEvent = "tsw_api_dump_progress";

struct ApiDumpProgress {
  std::string phase;
  std::string current_path;
  std::uint64_t visited_node_count = 0;
  std::uint64_t queued_node_count = 0;
  std::uint64_t record_count = 0;
  std::uint64_t endpoint_count = 0;
  std::uint64_t stored_endpoint_count = 0;
  std::uint64_t max_nodes = 0;
  std::uint64_t max_duration_secs = 0;
  bool truncated = false;
  std::string message;
};

// The payload's JSON text, keys in declared order.
std::string to_json(const ApiDumpProgress& progress);

// Emits the event to every window; without a desktop, or when delivery fails, nothing happens.
void emit_dump_progress(const std::shared_ptr<Desktop>& desktop, ApiDumpProgress progress);

// The last "/"-separated segment of the normalised path, "Root" when there is none.
std::string node_name_from_path(std::string_view path);

// RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits, the fewest that are exact.
std::string captured_at_utc(common::UtcTime t);
// "%Y%m%dT%H%M%SZ", as the file names carry it.
std::string file_stamp(common::UtcTime t);

// The "api-dumps" folder of the cache folder, created with its parents.
common::Result<std::filesystem::path, std::string> api_dumps_dir();

// Reserves the first free name among `stem` + ".json", `stem` + "-2.json", ... in the folder:
// neither the file nor its ".json.tmp" exists and no running tool of this process holds it.
// The reservation ends when the returned handle goes.
class ReservedFile {
 public:
  static ReservedFile reserve(const std::filesystem::path& folder, const std::string& stem);
  ReservedFile(ReservedFile&& other) noexcept;
  ReservedFile& operator=(ReservedFile&&) = delete;
  ~ReservedFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ReservedFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The document's text goes to the path with ".json" replaced by ".json.tmp", then is renamed
// into place; the file system's text on failure (a failed step leaves the temporary file).
common::Result<void, std::string> write_via_temporary(const std::filesystem::path& path,
                                                      std::string_view text);
// The file's size, 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);

}  // namespace engine::commands::telemetry
