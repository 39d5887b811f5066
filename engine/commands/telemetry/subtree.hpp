// One node's subtree: the breadth-first walk that lists it, the preview of what an export would
// cost, and the export with the current value of every endpoint that is safe to read.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/telemetry/parts.hpp"
#include "engine/commands/telemetry/tree_crawl.hpp"
#include "engine/desktop.hpp"
#include "engine/investigation/node_paths.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/client.hpp"

namespace engine::commands::telemetry {

using investigation::is_unsafe_export_endpoint;

inline constexpr std::uint64_t kScanMaxDepth = 64;
inline constexpr std::uint64_t kScanMaxNodes = 100000;
inline constexpr std::uint64_t kScanMaxDurationSecs = 180;

struct SubtreeNodeRecord {
  std::string node_name;
  std::string node_path;
  std::vector<tsw_client::ListEndpoint> endpoints;
  std::vector<std::string> children;
  std::optional<std::string> list_error;
  std::uint32_t collapsed_children = 0;
};

struct SubtreeScan {
  std::unordered_map<std::string, SubtreeNodeRecord> records;
  std::uint64_t visited_node_count = 0;
  std::uint64_t endpoint_count = 0;
  std::uint64_t endpoint_success_count = 0;
  std::uint64_t invalid_endpoint_count = 0;
  std::uint64_t skipped_unsafe_endpoint_count = 0;
  std::uint64_t list_error_count = 0;
  std::uint64_t skipped_descendant_count = 0;
  bool truncated = false;
};

// Lists the subtree one request at a time within 64 levels, 100000 nodes and 180 s; a failed
// listing below the root is a record with its error. Fails when the root has no listing.
// With a desktop, a "scanning" event goes out before every listing.
runtime::Task<common::Result<SubtreeScan, std::string>> scan_telemetry_subtree(
    std::shared_ptr<const tsw_client::TswClient> client, std::string root_path,
    std::shared_ptr<Desktop> desktop, const common::Clock& clock = common::SystemClock::instance());

// The SubtreeExportPreview object of a scan of `root_path` (normalised).
common::Result<nlohmann::ordered_json, std::string> subtree_preview(const SubtreeScan& scan,
                                                                    const std::string& root_path);

// The endpoint's path as it is read: the record path without "Root/", ".", the name.
std::string export_full_path(std::string_view node_path, std::string_view endpoint_name);

// At most this many nodes in an export's tree, as in a dump's.
inline constexpr std::uint64_t kExportTreeMaxNodes = 2 * kScanMaxNodes;

// The node object of the path and everything below it. A child that leads back to a node on
// its own chain from the root is written as a cycle mark and appended to the cycle markers; a
// node written in full before, or one with children below the walk's depth, by name and path
// only. Past the walk's node budget no more children are written.
nlohmann::json read_export_node(std::string_view path,
                                const std::unordered_map<std::string, SubtreeNodeRecord>& records,
                                const std::unordered_map<std::string, nlohmann::json>& values,
                                TreeWalk& walk, std::uint64_t depth = 0);

// The export file's path for the root, with the "api-dumps" folder created.
common::Result<std::filesystem::path, std::string> subtree_export_file_path(
    std::string_view root_path, common::UtcTime captured);

// The export through this client; the SubtreeExportResult object or the failure's text.
runtime::Task<common::Result<nlohmann::ordered_json, std::string>> export_subtree(
    std::shared_ptr<const tsw_client::TswClient> client, std::string node_path,
    std::shared_ptr<Desktop> desktop, std::shared_ptr<runtime::Mutex> write_lock = nullptr,
    const common::Clock& clock = common::SystemClock::instance());

// `preview_tsw_subtree_export` and `export_tsw_subtree`: need an active Train Sim World session.
runtime::Task<Answer> preview_tsw_subtree_export(TelemetryCommandParts engine,
                                                 std::string node_path);
runtime::Task<Answer> export_telemetry_subtree(TelemetryCommandParts engine, std::string node_path);

}  // namespace engine::commands::telemetry
