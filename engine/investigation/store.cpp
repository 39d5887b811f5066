/*
 * Finds, reads and writes the log files below the config folder and copies one of them out as a
 * report. New logs go to a folder of their own, one file per cleaned class name, while older files
 * lying directly in the config folder are still listed and can be updated in place. Reading and
 * writing take no lock themselves: whoever reads a log to change it holds lock_logs() until the
 * write is done. Listing for display tolerates damage and reports it, whereas listing for an edit
 * or a report fails on a folder that cannot be listed.
 */
#include "engine/investigation/store.hpp"

#include <system_error>

#include "common/atomic_file.hpp"

namespace engine::investigation {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolder = "endpoint-investigations";
// The exact old name lacks the hyphen that ends the prefix, so the two tests cannot list one file
// twice.
constexpr std::string_view kOldFile = "endpoint-investigations.json";
constexpr std::string_view kOldPrefix = "endpoint-investigations-";

// Characters such as slashes, dots and spaces become underscores, and underscores at both ends are
// trimmed: "Ä4 (x)" turns into "_4__x_" and then "4__x". A name with nothing left, like "..",
// gives "unknown". Classes such as "A B" and "A/B" share the file "A_B"; their candidates stay
// distinct because the id hashes the class as given.
std::string stem_of(const std::optional<std::string>& object_class) {
  if (!object_class) return "unknown";
  std::string out;
  out.reserve(object_class->size());
  for (unsigned char c : *object_class) {
    // Every byte of a non-ASCII character is outside the set; one underscore stands for it.
    if (c >= 0x80 && (c & 0xC0) == 0x80) continue;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "unknown";
  const auto last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

// The entries of a folder whose names are valid UTF-8 and pass the test, in listing order.
// A folder that cannot be listed (to its end) fails; with `unlisted` it is noted there
// instead, and the entries listed before the fault are kept.
template <class Accept>
common::Result<void, Failure> add_entries(const fs::path& dir, Accept accept,
                                          std::vector<fs::path>& out,
                                          std::vector<DamagedLog>* unlisted) {
  std::error_code ec;
  // Captures ec by reference, so it reports whichever step failed last.
  auto fault = [&]() -> common::Result<void, Failure> {
    if (!unlisted) return common::unexpected(ec.message());
    unlisted->push_back({dir, ec.message()});
    return {};
  };
  fs::directory_iterator it(dir, ec);
  if (ec) return fault();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fault();
    const std::string name = it->path().filename().string();
    if (accept(name)) out.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // folder were finished; only ec tells the two apart.
  if (ec) return fault();
  return {};
}

// The lead byte gives the length n, and the following n - 1 bytes must have the form 10xxxxxx. For
// é (C3 A9), C3 >> 5 is 6, so n is 2 and A9 passes; a lone C3 at the end fails because i + n
// exceeds the size.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// An error while asking counts as absent, with no exception thrown.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

common::Result<fs::path, Failure> log_dir(const ConfigDir& config) {
  if (!config) return common::unexpected(Failure(kNoConfigDir));
  return *config / kFolder;
}

// Only forms the path; the folder is created by write_log when the first log is stored.
common::Result<fs::path, Failure> log_path(const ConfigDir& config,
                                           const std::optional<std::string>& object_class) {
  auto dir = log_dir(config);
  if (!dir) return common::unexpected(std::move(dir).error());
  return *dir / (stem_of(object_class) + ".json");
}

namespace {

// The older files come first, which matters to update_status, as it stops at the first file
// holding the id. A folder that does not exist adds nothing and is no failure, so a fresh setup
// gives an empty list.
common::Result<std::vector<fs::path>, Failure> collect_log_files(
    const ConfigDir& config, std::vector<DamagedLog>* unlisted) {
  if (!config) return common::unexpected(Failure(kNoConfigDir));
  std::vector<fs::path> out;
  if (present(*config)) {
    if (present(*config / kOldFile)) out.push_back(*config / kOldFile);
    auto added = add_entries(
        *config,
        [](const std::string& name) {
          return valid_utf8(name) && name.starts_with(kOldPrefix) && name.ends_with(".json");
        },
        out, unlisted);
    if (!added) return common::unexpected(std::move(added).error());
  }
  const fs::path dir = *config / kFolder;
  if (present(dir)) {
    auto added = add_entries(
        dir, [](const std::string& name) { return valid_utf8(name) && name.ends_with(".json"); },
        out, unlisted);
    if (!added) return common::unexpected(std::move(added).error());
  }
  return out;
}

}  // namespace

common::Result<std::vector<fs::path>, Failure> list_log_files(const ConfigDir& config) {
  return collect_log_files(config, nullptr);
}

common::Result<EndpointInvestigationLog, Failure> read_log(const fs::path& path) {
  std::error_code ec;
  // A class without a file yet starts from an empty log, so a first scan or sampling needs no
  // special case. A file deleted between listing and reading likewise adds no candidates.
  if (!fs::exists(path, ec) || ec) return EndpointInvestigationLog{};
  auto text = common::read_file(path, kMaxLogBytes);
  if (!text) return common::unexpected(text.error().message);
  auto log = parse_log_text(*text);
  if (!log) return common::unexpected(log.error().to_string());
  // Version 0 is raised to 1, the version a new log carries, and is stored that way at the next
  // write.
  if (log->version == 0) log->version = 1;
  return std::move(*log);
}

common::Result<void, Failure> write_log(const fs::path& path, const EndpointInvestigationLog& log) {
  const std::string text = log_file_text(log);
  // Checked before the disk is touched: a log over the limit would be written once and then
  // refused by every read_log, so the previous file is left as it was.
  if (text.size() > kMaxLogBytes) {
    return common::unexpected("Endpoint investigation log " + path.filename().string() +
                              " would be " + std::to_string(text.size()) +
                              " bytes, more than the " + std::to_string(kMaxLogBytes) +
                              " that are read back");
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return common::unexpected(ec.message());
  auto written = common::write_file_atomic(path, text, ".tmp");
  if (!written) return common::unexpected(written.error().message);
  return {};
}

common::Result<LogListing, Failure> list_logs(const ConfigDir& config) {
  LogListing out;
  // A folder that cannot be listed is reported like a damaged file: the rest is listed.
  auto files = collect_log_files(config, &out.damaged);
  if (!files) return common::unexpected(std::move(files).error());
  // Held over the whole loop, so that no edit made through this lock falls between two of the
  // files.
  auto lock = lock_logs();
  for (const auto& file : *files) {
    auto log = read_log(file);
    if (!log) {
      out.damaged.push_back({file, std::move(log).error()});
      continue;
    }
    for (auto& c : log->candidates) out.candidates.push_back(std::move(c));
  }
  return out;
}

// Copies a file only if it is one of the listed logs. Both sides are compared in canonical form,
// so a relative path, a ".." or a symbolic link to a log is still recognised, and the source must
// exist.
common::Result<void, Failure> save_report(const ConfigDir& config, std::string_view source,
                                          std::string_view target) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(fs::path(source), ec);
  if (ec) return common::unexpected(ec.message());
  auto files = list_log_files(config);
  if (!files) return common::unexpected(std::move(files).error());
  bool known = false;
  for (const auto& file : *files) {
    // A separate error code lets a listed file that has vanished be passed over without failing
    // the copy.
    std::error_code fec;
    const fs::path candidate = fs::canonical(file, fec);
    if (!fec && candidate == resolved) {
      known = true;
      break;
    }
  }
  if (!known) return common::unexpected(Failure(kNotAReport));
  const fs::path to(target);
  // A bare file name has no parent folder to create.
  if (to.has_parent_path()) {
    fs::create_directories(to.parent_path(), ec);
    if (ec) return common::unexpected(ec.message());
  }
  // Read and written whole: a target that is no regular file (a FIFO, a device) is refused
  // rather than waited on.
  auto contents = common::read_file(resolved);
  if (!contents) return common::unexpected(contents.error().message);
  auto written = common::write_file_replacing(to, *contents);
  if (!written) return common::unexpected(written.error().message);
  return {};
}

// One mutex for the whole process; other processes are not held back. It is not recursive, so a
// function that holds it must not call list_logs or update_status. The result must be kept in a
// named variable, since a discarded lock is released at once.
std::unique_lock<std::mutex> lock_logs() {
  static std::mutex edits;
  return std::unique_lock(edits);
}

}  // namespace engine::investigation
