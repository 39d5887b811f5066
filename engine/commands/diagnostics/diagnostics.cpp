/*
 * Answers requests about the log, the control catalog and the crash reports, each as a coroutine
 * that takes the engine's parts by value and finishes without awaiting anything. Queries return
 * text built by the log store, the catalog or the crash report functions, while commands that act
 * give a null answer on success and a failure carrying the error's text.
 */
#include "engine/commands/diagnostics/diagnostics.hpp"

#include <algorithm>

#include "engine/commands/diagnostics/crash_reports.hpp"
#include "engine/commands/user_paths.hpp"
#include "input_keyboard/control_catalog.hpp"

namespace engine::commands::diagnostics {

runtime::Task<Answer> get_log_tail(DiagnosticsCommandParts e, std::uint64_t lines) {
  // The clamp runs in 64 bits, before the cast: with a 32-bit size_t, a request for 4294967296
  // lines would otherwise wrap to 0.
  co_return core::log_store::entries_to_json(e.log_store->tail(static_cast<std::size_t>(
      std::min<std::uint64_t>(lines, core::log_store::LogStore::kCapacity))));
}

runtime::Task<Answer> filter_logs(DiagnosticsCommandParts e, core::log_store::LogFilter filter) {
  co_return core::log_store::entries_to_json(e.log_store->filter(filter));
}

runtime::Task<Answer> export_logs(DiagnosticsCommandParts e, std::string file_path) {
  auto path = user_file_path(file_path);
  // A refused path ends the command here, before the log is read or written.
  if (!path) co_return failure(core::Error::io(path.error().code, path.error().reason).text());
  auto done = core::log_store::export_logs(*e.log_store, *path);
  if (!done) co_return failure(done.error().text());
  co_return null_answer();
}

runtime::Task<Answer> get_control_catalog(DiagnosticsCommandParts) {
  co_return input_keyboard::action_map::control_catalog_view_text();
}

runtime::Task<Answer> list_pending_crash_reports(DiagnosticsCommandParts e) {
  co_return crash_reports_json(pending_crash_reports(e.crash_reports_dir));
}

runtime::Task<Answer> discard_crash_report(DiagnosticsCommandParts e, std::string id) {
  auto done = discard_crash_report_file(e.crash_reports_dir, id);
  if (!done) co_return failure(std::move(done.error()));
  co_return null_answer();
}

runtime::Task<Answer> open_crash_reports_folder(DiagnosticsCommandParts e) {
  // The path argument selects the overload from crash_reports.hpp rather than this coroutine, and
  // leaves its program at the default.
  auto opened = diagnostics::open_crash_reports_folder(e.crash_reports_dir);
  if (!opened) co_return failure(std::move(opened.error()));
  co_return null_answer();
}

}  // namespace engine::commands::diagnostics
