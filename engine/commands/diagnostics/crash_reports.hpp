// The crash reports that the panic hook left in the crash reports folder: listed for the
// interface at start-up, discarded one by one, and the folder opened for the user.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.hpp"
#include "engine/core/error.hpp"

namespace engine::commands::diagnostics {

struct CrashReportRow {
  std::string id;
  std::string timestamp;
  std::string summary;
  std::filesystem::path file;  // where the listing found it; not sent
  friend bool operator==(const CrashReportRow&, const CrashReportRow&) = default;
};

// The ".json" files of the folder that hold a report with an id, newest first; an unreadable
// folder or file only leaves rows out.
std::vector<CrashReportRow> pending_crash_reports(const std::filesystem::path& folder);

// The rows as the interface reads them: [{"id", "timestamp", "summary"}].
std::string crash_reports_json(const std::vector<CrashReportRow>& rows);

// The refusal of an id that is no plain file name: empty, "." or "..", or holding a slash, a
// backslash, a colon or a NUL.
inline constexpr std::string_view kNotAPlainReportId =
    "crash report id must name a file inside the crash report folder";

// Deletes the report with this id: "<id>.json" when that file holds it, else the file the
// listing finds it in, whatever that file's name, or else "<id>.json" all the same; a regular
// file, or a link itself but never what it points to. A report already gone is success. An id
// no listed report holds fails with kNotAPlainReportId, deleting nothing, when it names no
// plain file, is too long for the file system or names a folder or any entry other than a file
// or link; otherwise with the system's description.
common::Result<void, std::string> discard_crash_report_file(const std::filesystem::path& folder,
                                                            const std::string& id);

// Creates the folder when missing and opens it in the file browser, `program` started with the
// folder as its one argument.
common::Result<void, std::string> open_crash_reports_folder(
    const std::filesystem::path& folder, const std::string& program = "xdg-open");

// The system error's text with its number, "Permission denied (os error 13)".
std::string os_description(const std::error_code& code);

// Removes "<report_id>.json" directly inside the crash report folder, as the discard above
// does without looking in the listing. An id that names no report file is refused with
// kNotAPlainReportId; a report that is already gone is success.
common::Result<void, core::Error> discard_crash_file(const std::filesystem::path& crash_reports_dir,
                                                     std::string_view report_id);

}  // namespace engine::commands::diagnostics
