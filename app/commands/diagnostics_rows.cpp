#include "app/commands/row.hpp"
#include "engine/commands/diagnostics/diagnostics.hpp"
#include "engine/commands/diagnostics/keyboard.hpp"

namespace app::commands {

namespace diagnostics = engine::commands::diagnostics;
using engine::core::log_store::LogFilter;

namespace {
constexpr Row kDiagnosticsRows[] = {
    {"get_log_tail", kDiagnostics, &run<&diagnostics::get_log_tail, Arg<std::uint64_t, "lines">>,
     companion(&cp::run<&diagnostics::get_log_tail, cp::Count<"lines">>)},
    {"filter_logs", kDiagnostics,
     &run<&diagnostics::filter_logs,
          ArgWith<LogFilter, "filter", &engine::core::log_store::log_filter_from_json>>,
     companion(
         &cp::run<&diagnostics::filter_logs,
                  cp::With<LogFilter, "filter", &engine::core::log_store::log_filter_from_json>>)},
    {"export_logs", kDiagnostics, &run<&diagnostics::export_logs, Arg<std::string, "filePath">>,
     kDesktopOnly},
    {"get_keyboard_action_list", kDiagnostics, &run<&diagnostics::get_keyboard_action_list>,
     companion(&cp::run<&diagnostics::get_keyboard_action_list>)},
    {"get_keyboard_output_health", kDiagnostics, &run<&diagnostics::get_keyboard_output_health>,
     kDesktopOnly},
    {"get_control_catalog", kDiagnostics, &run<&diagnostics::get_control_catalog>,
     companion(&cp::run<&diagnostics::get_control_catalog>)},
    {"discard_crash_report", kDiagnostics,
     &run<&diagnostics::discard_crash_report, Arg<std::string, "id">>,
     companion(&cp::run<&diagnostics::discard_crash_report, cp::Req<std::string, "id">>)},
    {"list_pending_crash_reports", kDiagnostics, &run<&diagnostics::list_pending_crash_reports>,
     companion(&cp::run<&diagnostics::list_pending_crash_reports>)},
    {"open_crash_reports_folder", kDiagnostics, &run<&diagnostics::open_crash_reports_folder>,
     kDesktopOnly},
};
}  // namespace

std::span<const Row> diagnostics_rows() { return kDiagnosticsRows; }

}  // namespace app::commands
