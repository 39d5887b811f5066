/*
 * Scans the nodes below a root path and turns the result into a size estimate or an exported JSON
 * file. Both commands first run scan_telemetry_subtree, which lists nodes breadth first into a
 * flat map of records keyed by normalised path. The preview only counts those records. The export
 * then reads the endpoint values into a second map keyed by export_full_path, and read_export_node
 * joins the two maps into a nested tree without further requests. Node, depth and time limits do
 * not fail the work but set the truncated flag, which travels with the scan into the results.
 */
#include "engine/commands/telemetry/subtree.hpp"

#include <fmt/format.h>

#include <chrono>
#include <deque>

#include "common/unicode.hpp"
#include "engine/commands/telemetry/progress.hpp"
#include "engine/commands/telemetry/tree_dump.hpp"
#include "engine/commands/telemetry/tsw_tools.hpp"

namespace engine::commands::telemetry {

namespace fs = std::filesystem;
using investigation::normalize_node_path;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Both markers stand in the file where a value would be. INVALID covers a failed read as well as
// an endpoint with no entry in the value map; the summary repeats it as invalid_value_marker so
// that readers can recognise it.
constexpr std::string_view kInvalid = "INVALID";
constexpr std::string_view kSkippedUnsafe = "SKIPPED_UNSAFE";

struct SubtreeEntry {
  std::string path;
  std::uint64_t depth = 0;
};

// Takes the counts from the scan as it stands at the call. queued_node_count is 0 because only the
// scan loop has a queue, and that loop fills in the number itself.
ApiDumpProgress scan_progress(const SubtreeScan& scan, std::string phase, std::string path,
                              std::uint64_t stored, std::string message) {
  return {.phase = std::move(phase),
          .current_path = std::move(path),
          .visited_node_count = scan.visited_node_count,
          .queued_node_count = 0,
          .record_count = scan.records.size(),
          .endpoint_count = scan.endpoint_count,
          .stored_endpoint_count = stored,
          .max_nodes = kScanMaxNodes,
          .max_duration_secs = kScanMaxDurationSecs,
          .truncated = scan.truncated,
          .message = std::move(message)};
}

// ASCII letters, digits and "-" kept, everything else one "_", "_" trimmed at both ends.
std::string export_stem(std::string_view root_path) {
  const auto name = node_name_from_path(root_path);
  std::string stem;
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      const bool keep =
          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      stem.push_back(keep ? static_cast<char>(c) : '_');
      ++i;
      continue;
    }
    // One "_" per character: skip its continuation bytes.
    stem.push_back('_');
    ++i;
    while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) ++i;
  }
  // Only the ends are trimmed, so inner runs stay: the name "(Cab) 1" first becomes "_Cab__1" and
  // then "Cab__1". A name with nothing but replaced characters gives "node", so the stem is never
  // empty.
  const auto first = stem.find_first_not_of('_');
  if (first == std::string::npos) return "node";
  const auto last = stem.find_last_not_of('_');
  return stem.substr(first, last - first + 1);
}

json endpoint_object(const SubtreeNodeRecord& record, const tsw_client::ListEndpoint& e,
                     const std::unordered_map<std::string, json>& values) {
  // The key must be built exactly as export_subtree builds it when storing values; a difference
  // would show every value as INVALID.
  const auto full_path = export_full_path(record.node_path, e.name);
  const auto value = values.find(full_path);
  json j = json::object();
  j["full_path"] = full_path;
  j["name"] = e.name;
  j["type"] = e.type ? json(*e.type) : json(nullptr);
  // A missing type or writable flag is written as null, so each endpoint object has the same five
  // keys.
  j["value"] = value != values.end() ? value->second : json(kInvalid);
  j["writable"] = e.writable ? json(*e.writable) : json(nullptr);
  return j;
}

}  // namespace

runtime::Task<common::Result<SubtreeScan, std::string>> scan_telemetry_subtree(
    std::shared_ptr<const tsw_client::TswClient> client, std::string root_path,
    std::shared_ptr<Desktop> desktop, const common::Clock& clock) {
  const auto root = normalize_node_path(root_path);
  SubtreeScan scan;
  std::deque<SubtreeEntry> queue;
  queue.push_back({root, 0});
  // Paths are marked when taken from the queue, not when added. The queue, and so the reported
  // queue length, can hold the same path twice, but it is listed once. This also ends the scan
  // when child lists form a loop.
  std::unordered_set<std::string> visited;
  const auto started = clock.now_mono();
  while (!queue.empty()) {
    auto entry = std::move(queue.front());
    queue.pop_front();
    if (!visited.insert(entry.path).second) continue;
    // The queue runs in order of depth, so the first entry that is too deep means that the rest
    // are at least as deep, and the whole scan can stop. The path just inserted counts, so at most
    // kScanMaxNodes nodes are listed. Time is checked between listings only; the limit does not
    // interrupt a request under way.
    if (entry.depth > kScanMaxDepth || visited.size() > kScanMaxNodes ||
        clock.now_mono() - started > std::chrono::seconds(kScanMaxDurationSecs)) {
      scan.truncated = true;
      break;
    }
    if (desktop) {
      auto event = scan_progress(scan, "scanning", entry.path, 0, "Scanning telemetry subtree");
      event.queued_node_count = queue.size();
      event.truncated = false;
      emit_dump_progress(desktop, std::move(event));
    }
    auto listed = co_await client->list(entry.path);
    ++scan.visited_node_count;
    // A node that cannot be listed gets a record with the error and no children, and the scan goes
    // on with its siblings. Only an error at the root fails the scan, and that is decided after
    // the loop.
    if (!listed) {
      ++scan.list_error_count;
      auto path = normalize_node_path(entry.path);
      SubtreeNodeRecord record{node_name_from_path(path), path, {}, {},
                               listed.error().message(),  0};
      scan.records.insert_or_assign(std::move(path), std::move(record));
      continue;
    }
    scan.endpoint_count += listed->endpoints.size();
    SubtreeNodeRecord record;
    record.node_name = listed->name;
    // The record is keyed by the path the listing reports, not the one asked for. The root lookup
    // after the loop therefore fails if the root is answered under another path.
    record.node_path = normalize_node_path(listed->path);
    record.endpoints = std::move(listed->endpoints);
    record.collapsed_children = listed->collapsed_children;
    record.children.reserve(listed->children.size());
    for (const auto& child : listed->children)
      record.children.push_back(normalize_node_path(child.path));
    // Collapsed children count as skipped only when there are no inline children to follow;
    // otherwise the number is just kept in the record.
    if (record.children.empty()) scan.skipped_descendant_count += listed->collapsed_children;
    for (const auto& child : record.children) queue.push_back({child, entry.depth + 1});
    auto key = record.node_path;
    scan.records.insert_or_assign(std::move(key), std::move(record));
  }
  if (!queue.empty()) scan.truncated = true;
  const auto found = scan.records.find(root);
  if (found == scan.records.end())
    co_return common::unexpected(fmt::format("Failed to load export root node {}", root));
  // The root's record exists even when its listing failed, so the stored error has to be checked
  // as well.
  if (found->second.list_error)
    co_return common::unexpected(
        fmt::format("Failed to list export root {}: {}", root, *found->second.list_error));
  co_return scan;
}

common::Result<ordered_json, std::string> subtree_preview(const SubtreeScan& scan,
                                                          const std::string& root) {
  const auto found = scan.records.find(root);
  if (found == scan.records.end())
    return common::unexpected(fmt::format("Missing export root record for {}", root));
  std::uint64_t unsafe = 0;
  for (const auto& [path, record] : scan.records)
    for (const auto& e : record.endpoints) unsafe += is_unsafe_export_endpoint(e.name) ? 1 : 0;
  const std::uint64_t nodes = scan.records.size();
  // The counts are unsigned, so the difference is held at 0 instead of wrapping round.
  const std::uint64_t safe = scan.endpoint_count > unsafe ? scan.endpoint_count - unsafe : 0;
  // Assumes 120 ms per listing and 180 ms per value read. Ten nodes with 50 safe endpoints give
  // (1200 + 9000) / 1000 = 10 seconds; one node with two gives 480 / 1000 = 0, which is reported
  // as 1.
  const std::uint64_t secs = (120 * nodes + 180 * safe) / 1000;
  ordered_json out;
  out["node_name"] = found->second.node_name;
  out["node_path"] = root;
  out["total_node_count"] = nodes;
  // The root is one of the records and is not its own descendant.
  out["descendant_node_count"] = nodes > 0 ? nodes - 1 : 0;
  out["endpoint_count"] = scan.endpoint_count;
  out["unsafe_endpoint_count"] = unsafe;
  out["estimated_request_count"] = nodes + safe;
  out["estimated_duration_secs"] = secs == 0 ? 1 : secs;
  out["truncated"] = scan.truncated;
  return out;
}

std::string export_full_path(std::string_view node_path, std::string_view name) {
  // "Root/Player/Cab" and "Speed" give "Player/Cab.Speed". A bare "Root" has no slash after it and
  // is kept, giving "Root.Speed".
  if (node_path.starts_with("Root/")) node_path.remove_prefix(5);
  std::string full(node_path);
  full += '.';
  full += name;
  return full;
}

json read_export_node(std::string_view path,
                      const std::unordered_map<std::string, SubtreeNodeRecord>& records,
                      const std::unordered_map<std::string, json>& values, TreeWalk& walk,
                      std::uint64_t depth) {
  // Each call uses one unit of the budget, including calls that write a node by name only or
  // report a missing record, because those also add an object to the file.
  if (walk.nodes_left > 0) --walk.nodes_left;
  auto key = normalize_node_path(path);
  const auto found = records.find(key);
  json node = json::object();
  // The scan can know a child's path without having listed it, for example after stopping at a
  // limit. Such a child is written with an error text instead of being left out.
  if (found == records.end()) {
    node["children"] = json::array();
    node["endpoints"] = json::array();
    node["list_error"] = "node record missing from export crawl";
    node["node_name"] = node_name_from_path(key);
    node["node_path"] = key;
    return node;
  }
  const auto& record = found->second;
  // A node written by name and path only, not followed again.
  auto by_name = [&](bool cycle) {
    node["children"] = json::array();
    if (cycle) node["cycle"] = true;
    node["endpoints"] = json::array();
    node["node_name"] = record.node_name;
    node["node_path"] = record.node_path;
    return node;
  };
  // The chain holds the nodes from the root down to the current parent. It is checked before the
  // expanded set, which also contains these ancestors; the other way round, a cycle would pass for
  // a shared node. In A, B, A the inner A gets "cycle" and a marker.
  if (walk.chain.contains(key)) {
    // The child list leads back to an ancestor.
    walk.cycle_markers.push_back(key);
    return by_name(true);
  }
  // Past the depth limit a node without children is still written in full, since it leads no
  // deeper. cut_reason keeps the first reason only.
  if (depth > kScanMaxDepth && !record.children.empty()) {
    if (!walk.cut_reason) walk.cut_reason = "depth_budget";
    return by_name(false);
  }
  // Shared by several parents: written in full under the first only.
  if (!walk.expanded.insert(key).second) return by_name(false);
  walk.chain.insert(key);
  json endpoints = json::array();
  for (const auto& e : record.endpoints) endpoints.push_back(endpoint_object(record, e, values));
  json children = json::array();
  for (const auto& child : record.children) {
    // The budget is tested before each child, so the children already written stay and the
    // remaining ones are left out.
    if (walk.nodes_left == 0) {
      if (!walk.cut_reason) walk.cut_reason = "node_budget";
      break;
    }
    children.push_back(read_export_node(child, records, values, walk, depth + 1));
  }
  // Taking the node off again limits the chain to real ancestors. When B and C both have the child
  // D, the second D is then a shared node and not a cycle.
  walk.chain.erase(key);
  node["children"] = std::move(children);
  node["collapsed_children"] = record.collapsed_children;
  node["endpoints"] = std::move(endpoints);
  node["list_error"] = record.list_error ? json(*record.list_error) : json(nullptr);
  node["node_name"] = record.node_name;
  node["node_path"] = record.node_path;
  return node;
}

common::Result<fs::path, std::string> subtree_export_file_path(std::string_view root_path,
                                                               common::UtcTime captured) {
  auto dir = api_dumps_dir();
  if (!dir) return common::unexpected(std::move(dir.error()));
  return *dir /
         fmt::format("tsw-api-export-{}-{}.json", export_stem(root_path), file_stamp(captured));
}

runtime::Task<common::Result<ordered_json, std::string>> export_subtree(
    std::shared_ptr<const tsw_client::TswClient> client, std::string node_path,
    std::shared_ptr<Desktop> desktop, std::shared_ptr<runtime::Mutex> write_lock,
    const common::Clock& clock) {
  const auto root = normalize_node_path(node_path);
  // Taken once before the scan, so the stamp in the file name and captured_at_utc in the document
  // name the same moment.
  const auto captured = common::now_utc();
  auto chosen = subtree_export_file_path(root, captured);
  if (!chosen) co_return common::unexpected(std::move(chosen.error()));
  // An export of the same stem and second gets a name of its own.
  auto file = ReservedFile::reserve(chosen->parent_path(), chosen->stem().string());
  const auto display = common::from_utf8_lossy(file.path().string());

  auto scanned = co_await scan_telemetry_subtree(client, root, desktop, clock);
  if (!scanned) co_return common::unexpected(std::move(scanned.error()));
  auto& scan = *scanned;

  std::unordered_map<std::string, json> values;
  std::uint64_t reads_started = 0;
  for (const auto& [path, record] : scan.records) {
    for (const auto& e : record.endpoints) {
      auto full_path = export_full_path(record.node_path, e.name);
      // Decided by the endpoint's name before any request is made: a skipped endpoint is never
      // read, only marked and counted.
      if (is_unsafe_export_endpoint(e.name)) {
        ++scan.skipped_unsafe_endpoint_count;
        values.insert_or_assign(std::move(full_path), json(kSkippedUnsafe));
        continue;
      }
      // Counted before the request, so the event for the first read already shows 1.
      ++reads_started;
      emit_dump_progress(desktop, scan_progress(scan, "reading", full_path, reads_started,
                                                "Reading endpoint values for export"));
      // Read by the name the game listed, as it stands: decoding an escape in it would read
      // another endpoint than the one the rule above let through.
      auto value = co_await client->get(tsw_client::EndpointPath::decoded(full_path));
      if (value) {
        ++scan.endpoint_success_count;
        values.insert_or_assign(std::move(full_path), std::move(*value));
      } else {
        ++scan.invalid_endpoint_count;
        values.insert_or_assign(std::move(full_path), json(kInvalid));
      }
    }
  }

  TreeWalk walk;
  // The tree has its own budget because a node shared by several parents is one record but appears
  // in the file once per parent.
  walk.nodes_left = kExportTreeMaxNodes;
  json tree = read_export_node(root, scan.records, values, walk);
  // A complete scan can still give a cut tree, so the flag is set before the summary, the last
  // events and the answer copy it.
  if (walk.cut_reason) scan.truncated = true;
  const auto node_name = node_name_from_path(root);
  json summary = json::object();
  summary["cycle_markers"] = std::move(walk.cycle_markers);
  summary["endpoint_count"] = scan.endpoint_count;
  summary["endpoint_success_count"] = scan.endpoint_success_count;
  summary["invalid_endpoint_count"] = scan.invalid_endpoint_count;
  summary["invalid_value_marker"] = kInvalid;
  summary["list_error_count"] = scan.list_error_count;
  summary["max_depth"] = kScanMaxDepth;
  summary["max_duration_secs"] = kScanMaxDurationSecs;
  summary["max_nodes"] = kScanMaxNodes;
  summary["node_count"] = scan.records.size();
  summary["root"] = root;
  summary["skipped_descendant_count"] = scan.skipped_descendant_count;
  summary["skipped_unsafe_endpoint_count"] = scan.skipped_unsafe_endpoint_count;
  summary["truncated"] = scan.truncated;
  summary["visited_node_count"] = scan.visited_node_count;
  json document = json::object();
  document["api_dump_version"] = 1;
  document["captured_at_utc"] = captured_at_utc(captured);
  document["client"] = client_summary(client->config());
  document["crawler_summary"] = std::move(summary);
  document["export_kind"] = "telemetry_subtree";
  document["selected_root"] = json{{"node_name", node_name}, {"node_path", root}};
  document["tree"] = std::move(tree);

  // Skipped endpoints are left out: 40 values read, 3 failed and 5 skipped give 43.
  const auto stored = scan.endpoint_success_count + scan.invalid_endpoint_count;
  emit_dump_progress(
      desktop, scan_progress(scan, "writing", display, stored, "Writing subtree export file"));
  const auto text = to_document_text(document);
  {
    // The guard is optional because a caller may pass no lock. It is declared outside the if so
    // that it lasts through the write, and the block ends it before the size is read.
    std::optional<runtime::MutexGuard> serial;
    if (write_lock) serial.emplace(co_await write_lock->lock());
    if (auto written = write_via_temporary(file.path(), text); !written)
      co_return common::unexpected(std::move(written.error()));
  }
  const auto size = file_size_or_zero(file.path());
  const auto file_name = file.path().filename().string();
  emit_dump_progress(desktop, scan_progress(scan, "finished", display, stored,
                                            "Telemetry subtree export finished"));
  ordered_json out;
  // The answer carries a fixed name when the real one is empty or has a UTF-8 fault; the file on
  // disk keeps its own name.
  out["file_name"] = file_name.empty() || common::find_utf8_fault(file_name)
                         ? std::string("telemetry-export.json")
                         : file_name;
  out["file_path"] = display;
  out["file_size_bytes"] = size;
  out["node_name"] = node_name;
  out["node_path"] = root;
  out["endpoint_success_count"] = scan.endpoint_success_count;
  out["invalid_endpoint_count"] = scan.invalid_endpoint_count;
  out["skipped_unsafe_endpoint_count"] = scan.skipped_unsafe_endpoint_count;
  out["truncated"] = scan.truncated;
  co_return out;
}

runtime::Task<Answer> preview_tsw_subtree_export(TelemetryCommandParts e, std::string node_path) {
  auto client = co_await active_tsw_client(e);
  if (!client) co_return failure(std::move(client.error()));
  const auto root = normalize_node_path(node_path);
  // No desktop is passed, so a preview scans without sending progress events.
  auto scan = co_await scan_telemetry_subtree(*client, root, nullptr);
  if (!scan) co_return failure(std::move(scan.error()));
  auto preview = subtree_preview(*scan, root);
  if (!preview) co_return failure(std::move(preview.error()));
  co_return to_answer_text(*preview);
}

runtime::Task<Answer> export_telemetry_subtree(TelemetryCommandParts e, std::string node_path) {
  auto client = co_await active_tsw_client(e);
  if (!client) co_return failure(std::move(client.error()));
  // The tree_tool_files lock is handed on for the write step alone, so scans and reads of several
  // exports may overlap.
  auto exported =
      co_await export_subtree(*client, std::move(node_path), e.desktop, e.tree_tool_files);
  if (!exported) co_return failure(std::move(exported.error()));
  co_return to_answer_text(*exported);
}

}  // namespace engine::commands::telemetry
