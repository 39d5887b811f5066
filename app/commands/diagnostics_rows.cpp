/*
 * Registers commands for reading and exporting logs, inspecting keyboard output and controls, and
 * handling crash reports. Most arguments use the plain key-to-member mapping, but the log count
 * and the log filter add a check and a custom reader. The constant table leaves through
 * diagnostics_rows.
 */
#include "app/commands/common_args.hpp"
#include "app/commands/row.hpp"
#include "engine/commands/diagnostics/diagnostics.hpp"
#include "engine/commands/diagnostics/keyboard.hpp"

namespace app::commands {

namespace diagnostics = engine::commands::diagnostics;
using engine::core::log_store::LogFilter;

namespace {

struct TailArgs {
  std::uint64_t lines = 0;
};
constexpr auto command_args(const TailArgs*) {
  // The count check is attached to the descriptor because the 64-bit member alone would accept
  // very large values.
  return std::tuple{arg("lines", &TailArgs::lines).checked(ArgCheck::Count)};
}

struct FilterArgs {
  LogFilter filter;
};
constexpr auto command_args(const FilterArgs*) {
  // The filter is converted by the log store's own JSON function, so the accepted filter fields
  // are decided there and not by this record.
  return std::tuple{
      arg("filter", &FilterArgs::filter).read_by(&engine::core::log_store::log_filter_from_json)};
}

struct CrashReportArgs {
  std::string id;
};
constexpr auto command_args(const CrashReportArgs*) {
  return std::tuple{arg("id", &CrashReportArgs::id)};
}

// Exporting logs and opening the crash folder pass no phone policy, whereas reading logs and
// listing or discarding crash reports do. Export borrows FilePathArgs, which the profile and
// blueprint imports use too, so a change to that record reaches them as well.
constexpr Row kDiagnosticsRows[] = {
    row<&diagnostics::get_log_tail, TailArgs, PhoneBy<&companion::commands::log_tail>>(
        "get_log_tail", kDiagnostics),
    row<&diagnostics::filter_logs, FilterArgs, PhoneBy<&companion::commands::filter_logs>>(
        "filter_logs", kDiagnostics),
    row<&diagnostics::export_logs, FilePathArgs>("export_logs", kDiagnostics),
    row<&diagnostics::get_keyboard_action_list, NoArgs, Phone<>>("get_keyboard_action_list",
                                                                 kDiagnostics),
    row<&diagnostics::get_keyboard_output_health>("get_keyboard_output_health", kDiagnostics),
    row<&diagnostics::get_control_catalog, NoArgs, Phone<>>("get_control_catalog", kDiagnostics),
    row<&diagnostics::discard_crash_report, CrashReportArgs, Phone<>>("discard_crash_report",
                                                                      kDiagnostics),
    row<&diagnostics::list_pending_crash_reports, NoArgs, Phone<>>("list_pending_crash_reports",
                                                                   kDiagnostics),
    row<&diagnostics::open_crash_reports_folder>("open_crash_reports_folder", kDiagnostics),
};

}  // namespace

std::span<const Row> diagnostics_rows() { return kDiagnosticsRows; }

}  // namespace app::commands
