#include "app/commands/row.hpp"
#include "engine/commands/telemetry/endpoint_values.hpp"
#include "engine/commands/telemetry/probe.hpp"
#include "engine/commands/telemetry/subtree.hpp"
#include "engine/commands/telemetry/tree_dump.hpp"

namespace app::commands {

namespace telemetry = engine::commands::telemetry;

namespace {

runtime::Task<Outcome> open_export_folder(const engine::Engine&, std::string file_path) {
  return telemetry::open_export_folder(std::move(file_path));
}

constexpr Row kRows[] = {
    {"get_tsw_api_dump", kTelemetry, &run<&telemetry::api_tree_dump>},
    {"preview_tsw_subtree_export", kTelemetry,
     &run<&telemetry::preview_tsw_subtree_export, Arg<std::string, "nodePath">>},
    {"export_tsw_subtree", kTelemetry,
     &run<&telemetry::export_telemetry_subtree, Arg<std::string, "nodePath">>},
    {"probe_tsw_node_path", kTelemetry,
     &run<&telemetry::inspect_tsw_node, Arg<std::string, "nodePath">>},
    {"open_export_folder", kTelemetry, &run<&open_export_folder, Arg<std::string, "filePath">>},
};
}  // namespace

std::span<const Row> telemetry_rows() { return kRows; }

}  // namespace app::commands
