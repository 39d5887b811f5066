/*
 * Builds the telemetry group of the command table: tree dumps and exports, endpoint
 * investigations, raw responses, single values, subscriptions and node listing. A call's arguments
 * are read into one of the records below through its command_args overload, and the values are
 * then passed to the operation named in the row. The records keep nothing between calls, and some
 * serve several rows.
 */
#include "app/commands/common_args.hpp"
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
using std::optional;
using std::string;

namespace {

// Adapts a function that needs no engine to the form the table calls, with the engine first. It is
// not a coroutine itself: the inner function is called at once and its task is what the caller
// awaits.
runtime::Task<Outcome> open_export_folder(const engine::Engine&, string file_path) {
  return telemetry::open_export_folder(std::move(file_path));
}

struct NodePathArgs {
  string node_path;
};
// Four rows share this record, and of these only list_nodes reaches a phone. The desktop reads
// nodePath alone and does not consult the alias.
constexpr auto command_args(const NodePathArgs*) {
  return std::tuple{arg("nodePath", &NodePathArgs::node_path).alias_after("node_path")};
}

struct NeedsArgs {
  optional<std::vector<string>> needs;
};
// read_desktop_field does not look at this default; on the desktop a missing list is left to the
// optional reader.
constexpr auto command_args(const NeedsArgs*) {
  return std::tuple{arg("needs", &NeedsArgs::needs).defaults_to("[]")};
}

struct SampleArgs {
  string endpoint;
  optional<string> need;
};
constexpr auto command_args(const SampleArgs*) {
  return std::tuple{arg("endpoint", &SampleArgs::endpoint), arg("need", &SampleArgs::need)};
}

struct InvestigationStatusArgs {
  string id;
  string status;
  optional<string> notes;
};
// Values go to the operation by position, not by name. Swapping id and status, both strings, would
// still compile but would exchange their meaning.
constexpr auto command_args(const InvestigationStatusArgs*) {
  using A = InvestigationStatusArgs;
  return std::tuple{arg("id", &A::id), arg("status", &A::status), arg("notes", &A::notes)};
}

struct ReportArgs {
  string source_path;
  string file_path;
};
constexpr auto command_args(const ReportArgs*) {
  return std::tuple{arg("sourcePath", &ReportArgs::source_path),
                    arg("filePath", &ReportArgs::file_path)};
}

struct RouteArgs {
  string route;
};
constexpr auto command_args(const RouteArgs*) {
  return std::tuple{arg("route", &RouteArgs::route)};
}

struct EndpointValueArgs {
  string endpoint;
  // Optional rather than plain bool, so that an omitted flag stays distinct from an explicit
  // false.
  optional<bool> force_live;
  optional<bool> cache_only;
};
constexpr auto command_args(const EndpointValueArgs*) {
  using A = EndpointValueArgs;
  return std::tuple{arg("endpoint", &A::endpoint),
                    arg("forceLive", &A::force_live).alias_after("force_live"),
                    arg("cacheOnly", &A::cache_only).alias_after("cache_only")};
}

// Adding and removing a subscription share this record, so both take the same key.
struct EndpointArgs {
  string endpoint;
};
constexpr auto command_args(const EndpointArgs*) {
  return std::tuple{arg("endpoint", &EndpointArgs::endpoint)};
}

using ScanOnPhone =
    Phone<&companion::commands::scan_investigation, cp::AsWritten, cp::Guard::TswSession>;

// The quoted name is what callers use and need not match the function: probe_tsw_node_path runs
// inspect_tsw_node. Rows with no third template argument are desktop only.
constexpr Row kTelemetryRows[] = {
    row<&telemetry::api_tree_dump>("get_tsw_api_dump", kTelemetry),
    row<&telemetry::preview_tsw_subtree_export, NodePathArgs>("preview_tsw_subtree_export",
                                                              kTelemetry),
    row<&telemetry::export_telemetry_subtree, NodePathArgs>("export_tsw_subtree", kTelemetry),
    row<&telemetry::inspect_tsw_node, NodePathArgs>("probe_tsw_node_path", kTelemetry),
    row<&open_export_folder, FilePathArgs>("open_export_folder", kTelemetry),
    row<&companion::commands::scan_investigation, NeedsArgs, ScanOnPhone>(
        "scan_endpoint_investigation_candidates", kTelemetry),
    row<&telemetry::sample_endpoint_investigation_candidate, SampleArgs, PhoneTsw>(
        "sample_endpoint_investigation_candidate", kTelemetry),
    row<&telemetry::update_endpoint_investigation_status, InvestigationStatusArgs, Phone<>>(
        "update_endpoint_investigation_status", kTelemetry),
    row<&telemetry::save_endpoint_investigation_report, ReportArgs>(
        "save_endpoint_investigation_report", kTelemetry),
    row<&telemetry::list_endpoint_investigations, NoArgs, Phone<>>("list_endpoint_investigations",
                                                                   kTelemetry),
    row<&telemetry::get_tsw_raw_api_response, RouteArgs>("get_tsw_raw_api_response", kTelemetry),
    row<&telemetry::get_endpoint_value, EndpointValueArgs, PhoneTsw>("get_endpoint_value",
                                                                     kTelemetry),
    row<&telemetry::add_telemetry_subscription, EndpointArgs, PhoneTsw>(
        "add_telemetry_subscription", kTelemetry),
    row<&telemetry::remove_telemetry_subscription, EndpointArgs, PhoneTsw>(
        "remove_telemetry_subscription", kTelemetry),
    row<&telemetry::list_nodes, NodePathArgs, PhoneTsw>("list_nodes", kTelemetry),
};

}  // namespace

std::span<const Row> telemetry_rows() { return kTelemetryRows; }

}  // namespace app::commands
