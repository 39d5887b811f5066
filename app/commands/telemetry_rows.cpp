#include "app/commands/row.hpp"
#include "engine/commands/telemetry/endpoint_commands.hpp"
#include "engine/commands/telemetry/endpoint_values.hpp"
#include "engine/commands/telemetry/investigation.hpp"
#include "engine/commands/telemetry/probe.hpp"
#include "engine/commands/telemetry/raw_api.hpp"
#include "engine/commands/telemetry/subtree.hpp"
#include "engine/commands/telemetry/tree_dump.hpp"

namespace app::commands {

namespace telemetry = engine::commands::telemetry;

namespace {

runtime::Task<Outcome> open_export_folder(const engine::Engine&, std::string file_path) {
  return telemetry::open_export_folder(std::move(file_path));
}

// An absent or null list of needs is the empty list: every need.
runtime::Task<Outcome> scan_investigation(const engine::Engine& e,
                                          std::optional<std::vector<std::string>> needs) {
  return telemetry::scan_endpoint_investigation_candidates(
      e, needs.value_or(std::vector<std::string>{}));
}

constexpr Row kTelemetryRows[] = {
    {"get_tsw_api_dump", kTelemetry, &run<&telemetry::api_tree_dump>, kDesktopOnly},
    {"preview_tsw_subtree_export", kTelemetry,
     &run<&telemetry::preview_tsw_subtree_export, Arg<std::string, "nodePath">>, kDesktopOnly},
    {"export_tsw_subtree", kTelemetry,
     &run<&telemetry::export_telemetry_subtree, Arg<std::string, "nodePath">>, kDesktopOnly},
    {"probe_tsw_node_path", kTelemetry,
     &run<&telemetry::inspect_tsw_node, Arg<std::string, "nodePath">>, kDesktopOnly},
    {"open_export_folder", kTelemetry, &run<&open_export_folder, Arg<std::string, "filePath">>,
     kDesktopOnly},
    {"scan_endpoint_investigation_candidates", kTelemetry,
     &run<&scan_investigation, Opt<std::vector<std::string>, "needs">>,
     companion(&cp::tsw<&companion::commands::scan_investigation,
                        cp::Opt<std::vector<std::string>, "needs">>)},
    {"sample_endpoint_investigation_candidate", kTelemetry,
     &run<&telemetry::sample_endpoint_investigation_candidate, Arg<std::string, "endpoint">,
          Opt<std::string, "need">>,
     companion(&cp::tsw<&telemetry::sample_endpoint_investigation_candidate,
                        cp::Req<std::string, "endpoint">, cp::Opt<std::string, "need">>)},
    {"update_endpoint_investigation_status", kTelemetry,
     &run<&telemetry::update_endpoint_investigation_status, Arg<std::string, "id">,
          Arg<std::string, "status">, Opt<std::string, "notes">>,
     companion(
         &cp::run<&telemetry::update_endpoint_investigation_status, cp::Req<std::string, "id">,
                  cp::Req<std::string, "status">, cp::Opt<std::string, "notes">>)},
    {"save_endpoint_investigation_report", kTelemetry,
     &run<&telemetry::save_endpoint_investigation_report, Arg<std::string, "sourcePath">,
          Arg<std::string, "filePath">>,
     kDesktopOnly},
    {"list_endpoint_investigations", kTelemetry, &run<&telemetry::list_endpoint_investigations>,
     companion(&cp::run<&telemetry::list_endpoint_investigations>)},
    {"get_tsw_raw_api_response", kTelemetry,
     &run<&telemetry::get_tsw_raw_api_response, Arg<std::string, "route">>, kDesktopOnly},
    {"get_endpoint_value", kTelemetry,
     &run<&telemetry::get_endpoint_value, Arg<std::string, "endpoint">, Opt<bool, "forceLive">,
          Opt<bool, "cacheOnly">>,
     companion(&cp::tsw<&telemetry::get_endpoint_value, cp::Req<std::string, "endpoint">,
                        cp::Opt<bool, "forceLive", "force_live">,
                        cp::Opt<bool, "cacheOnly", "cache_only">>)},
    {"add_telemetry_subscription", kTelemetry,
     &run<&telemetry::add_telemetry_subscription, Arg<std::string, "endpoint">>,
     companion(&cp::tsw<&telemetry::add_telemetry_subscription, cp::Req<std::string, "endpoint">>)},
    {"remove_telemetry_subscription", kTelemetry,
     &run<&telemetry::remove_telemetry_subscription, Arg<std::string, "endpoint">>,
     companion(
         &cp::tsw<&telemetry::remove_telemetry_subscription, cp::Req<std::string, "endpoint">>)},
    {"list_nodes", kTelemetry, &run<&telemetry::list_nodes, Arg<std::string, "nodePath">>,
     companion(&cp::tsw<&telemetry::list_nodes, cp::Req<std::string, "nodePath", "node_path">>)},
};
}  // namespace

std::span<const Row> telemetry_rows() { return kTelemetryRows; }

}  // namespace app::commands
