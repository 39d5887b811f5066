// The diagnostics commands: the in-memory log, the control catalog and crash reports.
#pragma once

#include <cstdint>
#include <string>

#include "engine/commands/answer.hpp"
#include "engine/engine.hpp"
#include "engine/log_store.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::diagnostics {

// The last `lines` entries, at most the store's capacity.
runtime::Task<Answer> get_log_tail(const Engine& engine, std::uint64_t lines);
runtime::Task<Answer> filter_logs(const Engine& engine, log_store::LogFilter filter);
// Writes the log to an absolute path the user chose.
runtime::Task<Answer> export_logs(const Engine& engine, std::string file_path);
runtime::Task<Answer> get_control_catalog(const Engine& engine);
// Newest first: [{"id", "timestamp", "summary"}].
runtime::Task<Answer> list_pending_crash_reports(const Engine& engine);
runtime::Task<Answer> discard_crash_report(const Engine& engine, std::string id);
runtime::Task<Answer> open_crash_reports_folder(const Engine& engine);

}  // namespace engine::commands::diagnostics
