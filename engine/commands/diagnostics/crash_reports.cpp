#include "engine/commands/diagnostics/crash_reports.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/unicode.hpp"
#include "engine/commands/telemetry/open_folder.hpp"

namespace engine::commands::diagnostics {

namespace {

namespace fs = std::filesystem;

std::string member_text(const nlohmann::json& value, const char* key, std::string fallback) {
  if (!value.is_object()) return fallback;
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// "a.json" yes, ".json" and "c.JSON" no.
bool json_file_name(const fs::path& name) {
  const std::string text = name.filename().string();
  const auto dot = text.rfind('.');
  return dot != std::string::npos && dot != 0 && text.compare(dot, std::string::npos, ".json") == 0;
}

// A NUL would end the name the system is given before ".json".
bool plain_file_name(std::string_view id) {
  constexpr std::string_view kSeparators("/\\:\0", 4);
  return !id.empty() && id != "." && id != ".." && id.find_first_of(kSeparators) == id.npos;
}

// Why a report's file stays: the path names no report file (`refused`), or the system failed.
struct Kept {
  bool refused;
  std::error_code code;
};

// Removes a report's file: a regular file, or a link itself, never what it points to. Nothing
// at the path is the report gone already (false). A name too long for the file system, or a
// folder or any other kind of entry, is no report file.
common::Result<bool, Kept> remove_report_file(const fs::path& path) {
  std::error_code ec;
  const auto type = fs::symlink_status(path, ec).type();
  if (type == fs::file_type::not_found) return false;
  if (ec == std::errc::filename_too_long) return common::unexpected(Kept{true, ec});
  if (ec) return common::unexpected(Kept{false, ec});
  if (type != fs::file_type::regular && type != fs::file_type::symlink) {
    return common::unexpected(Kept{true, {}});
  }
  // Unlike remove(), unlink() never takes a folder put in the file's place since the look.
  if (::unlink(path.c_str()) != 0) {
    const int err = errno;
    if (err == ENOENT) return false;
    return common::unexpected(Kept{false, std::error_code(err, std::generic_category())});
  }
  return true;
}

// Removes "<id>.json" in the folder; true when there was one.
common::Result<bool, Kept> remove_named_report(const fs::path& folder, std::string_view id) {
  if (!plain_file_name(id)) return common::unexpected(Kept{true, {}});
  return remove_report_file(folder / (std::string(id) + ".json"));
}

// The row of the report in the file, when it holds one with an id.
std::optional<CrashReportRow> read_report(const fs::path& path) {
  // A report is a few kilobytes; a folder or a huge file is no report.
  auto text = common::read_file(path, 1u << 20);
  if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  CrashReportRow row{member_text(value, "id", {}), member_text(value, "timestamp", {}),
                     member_text(value, "summary", "Unexpected error"), path};
  if (row.id.empty()) return std::nullopt;
  return row;
}

std::string kept_text(const Kept& kept) {
  return kept.refused ? std::string(kNotAPlainReportId) : os_description(kept.code);
}

// Removes the file that holds the report with this id, or else "<id>.json".
common::Result<bool, Kept> remove_report_with_id(const fs::path& folder, const std::string& id) {
  // The panic hook names each file after its report, so that file is looked at first: the page
  // discards every listed report at once, and a listing for each would read the whole folder
  // every time.
  if (plain_file_name(id)) {
    const fs::path named = folder / (id + ".json");
    if (auto report = read_report(named); report && report->id == id) {
      return remove_report_file(named);
    }
  }
  // Otherwise a listed report goes by the id it holds, whatever its file is called: a file
  // renamed since the panic hook named it, or one whose id no file name could hold.
  const auto rows = pending_crash_reports(folder);
  const auto listed = std::find_if(rows.begin(), rows.end(),
                                   [&](const CrashReportRow& row) { return row.id == id; });
  return listed != rows.end() ? remove_report_file(listed->file) : remove_named_report(folder, id);
}

}  // namespace

std::vector<CrashReportRow> pending_crash_reports(const fs::path& folder) {
  std::vector<CrashReportRow> rows;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return rows;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (!json_file_name(path)) continue;
    if (auto row = read_report(path)) rows.push_back(std::move(*row));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
  return rows;
}

std::string crash_reports_json(const std::vector<CrashReportRow>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : rows) {
    out.push_back({{"id", r.id}, {"timestamp", r.timestamp}, {"summary", r.summary}});
  }
  return out.dump();
}

common::Result<void, std::string> discard_crash_report_file(const fs::path& folder,
                                                            const std::string& id) {
  auto removed = remove_report_with_id(folder, id);
  if (!removed) return common::unexpected(kept_text(removed.error()));
  return {};
}

common::Result<void, std::string> open_crash_reports_folder(const fs::path& folder,
                                                            const std::string& program) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return common::unexpected(os_description(ec));
  return telemetry::open_folder(folder.string(), program);
}

std::string os_description(const std::error_code& code) {
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

common::Result<void, core::Error> discard_crash_file(const std::filesystem::path& crash_reports_dir,
                                                     std::string_view report_id) {
  auto removed = remove_named_report(crash_reports_dir, report_id);
  if (removed) return {};
  if (removed.error().refused) {
    return common::unexpected(core::Error::io(std::make_error_code(std::errc::invalid_argument),
                                              std::string(kNotAPlainReportId)));
  }
  return common::unexpected(core::Error::io(removed.error().code));
}

}  // namespace engine::commands::diagnostics
