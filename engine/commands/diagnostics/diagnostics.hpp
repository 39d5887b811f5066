// The diagnostics commands: the in-memory log, the control catalog and crash reports.
#pragma once

#include <cstdint>
#include <string>

#include "engine/commands/answer.hpp"
#include "engine/commands/diagnostics/parts.hpp"
#include "engine/core/log_store.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::diagnostics {

// The last `lines` entries, at most the store's capacity.
runtime::Task<Answer> get_log_tail(DiagnosticsCommandParts engine, std::uint64_t lines);
runtime::Task<Answer> filter_logs(DiagnosticsCommandParts engine,
                                  core::log_store::LogFilter filter);
// Writes the log to an absolute path the user chose.
runtime::Task<Answer> export_logs(DiagnosticsCommandParts engine, std::string file_path);
runtime::Task<Answer> get_control_catalog(DiagnosticsCommandParts engine);
// Newest first: [{"id", "timestamp", "summary"}].
runtime::Task<Answer> list_pending_crash_reports(DiagnosticsCommandParts engine);
runtime::Task<Answer> discard_crash_report(DiagnosticsCommandParts engine, std::string id);
runtime::Task<Answer> open_crash_reports_folder(DiagnosticsCommandParts engine);

}  // namespace engine::commands::diagnostics
