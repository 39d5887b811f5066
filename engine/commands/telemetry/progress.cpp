/*
 * Holds the helpers for progress events, node names, time stamps and output files. A tool that
 * writes a file gets the folder from api_dumps_dir, reserves a name in it, writes the text through
 * write_via_temporary and then drops the reservation. Reservations live in one set shared by the
 * whole process and guarded by one mutex, so tools running side by side get different names.
 */
#include "engine/commands/telemetry/progress.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "engine/investigation/node_paths.hpp"
#include "engine/settings/data_folders.hpp"

namespace engine::commands::telemetry {

namespace fs = std::filesystem;

std::string to_json(const ApiDumpProgress& p) {
  nlohmann::ordered_json j;
  j["phase"] = p.phase;
  j["current_path"] = p.current_path;
  j["visited_node_count"] = p.visited_node_count;
  j["queued_node_count"] = p.queued_node_count;
  j["record_count"] = p.record_count;
  j["endpoint_count"] = p.endpoint_count;
  j["stored_endpoint_count"] = p.stored_endpoint_count;
  j["max_nodes"] = p.max_nodes;
  j["max_duration_secs"] = p.max_duration_secs;
  j["truncated"] = p.truncated;
  j["message"] = p.message;
  // The replace handler puts a replacement character where a string holds invalid UTF-8; the
  // default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_dump_progress(const std::shared_ptr<Desktop>& desktop, ApiDumpProgress progress) {
  if (!desktop) return;
  try {
    desktop->emit(kDumpProgressEvent, to_json(progress));
  } catch (...) {
    // A progress line that cannot be delivered costs nothing but itself.
  }
}

std::string node_name_from_path(std::string_view path) {
  const auto normalised = investigation::normalize_node_path(path);
  const auto slash = normalised.rfind('/');
  auto last = slash == std::string::npos ? std::string_view(normalised)
                                         : std::string_view(normalised).substr(slash + 1);
  return last.empty() ? std::string("Root") : std::string(last);
}

std::string captured_at_utc(common::UtcTime t) {
  return common::format_rfc3339(t, {.fraction_digits = -1, .zulu = false});
}

std::string file_stamp(common::UtcTime t) {
  // Fractions of a second are dropped, so two stamps taken within one second are equal and
  // ReservedFile has to tell the files apart.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const std::time_t tt = secs.time_since_epoch().count();
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

common::Result<fs::path, std::string> api_dumps_dir() {
  const auto cache = engine::settings::cache_dir();
  if (!cache) return common::unexpected(std::string("Cannot determine Kestrelink cache directory"));
  auto dir = *cache / "api-dumps";
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(dir, ec);
  if (ec) return common::unexpected(ec.message());
  return dir;
}

namespace {

std::mutex reserved_mutex;
// The set is allocated once and never destroyed, so a handle released late in process exit still
// finds it. Hold reserved_mutex while using it.
std::set<fs::path>& reserved_paths() {
  static auto* paths = new std::set<fs::path>();
  return *paths;
}

// += appends to the file name itself, so "a.json" becomes "a.json.tmp" in the same folder, which
// keeps the later rename within one directory.
fs::path temporary_of(const fs::path& path) {
  auto tmp = path;
  tmp += ".tmp";
  return tmp;
}

// symlink_status looks at a link itself, so a link whose target is gone still counts as taken. The
// caller holds reserved_mutex.
bool taken(const fs::path& path) {
  std::error_code ec;
  return reserved_paths().contains(path) || fs::exists(fs::symlink_status(path, ec)) ||
         fs::exists(fs::symlink_status(temporary_of(path), ec));
}

}  // namespace

ReservedFile ReservedFile::reserve(const fs::path& folder, const std::string& stem) {
  // The lock spans both the search and the insert; otherwise two callers could find the same name
  // free. With "a.json" and "a-2.json" taken, the result is "a-3.json".
  std::lock_guard lock(reserved_mutex);
  auto path = folder / (stem + ".json");
  for (unsigned n = 2; taken(path); ++n) path = folder / fmt::format("{}-{}.json", stem, n);
  reserved_paths().insert(path);
  return ReservedFile(std::move(path));
}

ReservedFile::ReservedFile(ReservedFile&& other) noexcept : path_(std::move(other.path_)) {
  // An empty path marks a handle that owns nothing, so the destructor of the moved-from object
  // leaves the reservation to the new owner.
  other.path_.clear();
}

ReservedFile::~ReservedFile() {
  if (path_.empty()) return;
  std::lock_guard lock(reserved_mutex);
  reserved_paths().erase(path_);
}

common::Result<void, std::string> write_via_temporary(const fs::path& path, std::string_view text) {
  const auto tmp = temporary_of(path);
  auto os_error = [] { return std::error_code(errno, std::generic_category()).message(); };
  // O_TRUNC discards what an earlier failed write left, and O_NOFOLLOW makes the open fail if the
  // temporary name is a symbolic link.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return common::unexpected(os_error());
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The reason is taken before close, which may overwrite errno.
      auto reason = os_error();
      ::close(fd);
      return common::unexpected(std::move(reason));
    }
    // write may take only part of the text: after 4096 of 10000 bytes, the next round starts at
    // offset 4096.
    done += static_cast<std::size_t>(n);
  }
  // Some write errors surface only at close, so it is checked before the rename and the target
  // name is not touched on failure.
  if (::close(fd) != 0) return common::unexpected(os_error());
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return common::unexpected(ec.message());
  return {};
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // On error file_size returns the largest value of its type, which must not reach the caller as a
  // size.
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace engine::commands::telemetry
