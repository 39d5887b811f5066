/*
 * Walks the endpoint tree with one list request at a time, then rebuilds it as nested JSON without
 * further requests. Paths wait in a first-in first-out queue; an answer fills a row of a table
 * keyed by normalised path and queues the children that the budgets allow. Once the queue is empty
 * or a budget ends the loop, the recursive build reads the table from "Root", with its own guards
 * against cycles, repeats and size. Both halves depend on the same path normalisation, since a key
 * spelt otherwise would find no row.
 */
#include "engine/commands/telemetry/tree_crawl.hpp"

#include <chrono>
#include <deque>
#include <optional>

#include "engine/commands/telemetry/progress.hpp"
#include "engine/investigation/node_paths.hpp"

namespace engine::commands::telemetry {

using investigation::normalize_node_path;
using nlohmann::json;

namespace {

json endpoint_record(const tsw_client::ListEndpoint& e) {
  json j = json::object();
  j["Name"] = e.name;
  if (e.type) j["Type"] = *e.type;
  if (e.writable) j["Writable"] = *e.writable;
  return j;
}

struct QueueEntry {
  std::string path;
  std::uint64_t depth = 0;
};

}  // namespace

// Placeholder row for a path without a listing of its own: a child not reached yet, or a path
// whose listing failed.
ApiTreeNodeRecord empty_node_record(std::string_view path) {
  return ApiTreeNodeRecord{node_name_from_path(path), {}, {}};
}

json build_dump_tree(std::string_view path, const ApiNodeTable& table, TreeWalk& walk,
                     std::uint64_t depth) {
  // Every call costs one node, name-only results included. The test keeps the unsigned count from
  // wrapping when a caller starts at zero.
  if (walk.nodes_left > 0) --walk.nodes_left;
  auto key = normalize_node_path(path);
  const auto found = table.find(key);
  if (found == table.end()) return json{{"NodeName", node_name_from_path(key)}};
  const auto& record = found->second;
  // This test must come before the one on `expanded`: a path on the chain is in both sets, and the
  // other order would write it by name without a cycle marker.
  if (walk.chain.contains(key)) {
    walk.cycle_markers.push_back(key);
    return json{{"NodeName", record.name}};
  }
  // No crawl lists below its depth budget: a deeper chain comes only from answers that name
  // other paths than the ones asked for.
  if (depth > kCrawlMaxDepth && !record.children.empty()) {
    if (!walk.cut_reason) walk.cut_reason = "depth_budget";
    return json{{"NodeName", record.name}};
  }
  // If A and B both list C, the C met first, under A, is written in full and the one under B by
  // name only.
  if (!walk.expanded.insert(key).second) return json{{"NodeName", record.name}};
  walk.chain.insert(key);
  json nodes = json::array();
  for (const auto& child : record.children) {
    if (walk.nodes_left == 0) {
      if (!walk.cut_reason) walk.cut_reason = "node_budget";
      break;
    }
    nodes.push_back(build_dump_tree(child, table, walk, depth + 1));
  }
  // Off the chain again, or a later branch that reaches this path would be marked as a cycle. It
  // stays in `expanded`.
  walk.chain.erase(key);
  json node = json::object();
  node["NodeName"] = record.name;
  if (!record.endpoints.empty()) node["Endpoints"] = record.endpoints;
  if (!nodes.empty()) node["Nodes"] = std::move(nodes);
  return node;
}

// The shared pointers live in the coroutine's frame, but `clock` is a reference and must outlive
// the task.
runtime::Task<json> api_tree_crawl(std::shared_ptr<const tsw_client::TswClient> client,
                                   std::shared_ptr<Desktop> desktop, const common::Clock& clock) {
  std::deque<QueueEntry> queue;
  queue.push_back({"Root", 0});
  std::unordered_set<std::string> visited;
  ApiNodeTable table;
  std::uint64_t endpoint_count = 0;
  std::uint64_t list_error_count = 0;
  bool truncated = false;
  std::optional<std::string> reason;
  const auto started = clock.now_mono();
  // One second back, so that the first path passes the half-second test below and is reported at
  // once.
  auto last_progress = started - std::chrono::seconds(1);

  auto progress = [&](std::string phase, std::string path, std::string message) {
    emit_dump_progress(desktop, {.phase = std::move(phase),
                                 .current_path = std::move(path),
                                 .visited_node_count = visited.size(),
                                 .queued_node_count = queue.size(),
                                 .record_count = table.size(),
                                 .endpoint_count = endpoint_count,
                                 .stored_endpoint_count = endpoint_count,
                                 .max_nodes = kCrawlMaxNodes,
                                 .max_duration_secs = kCrawlMaxDurationSecs,
                                 .truncated = truncated,
                                 .message = std::move(message)});
  };
  progress("started", "Root", "Starting list-only API tree crawl");

  while (!queue.empty()) {
    auto entry = std::move(queue.front());
    queue.pop_front();
    const auto now = clock.now_mono();
    // Whole seconds, rounded down: 299.9 s goes on, 300 s stops. The test runs between listings
    // and does not interrupt one under way.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - started).count() >=
        static_cast<std::int64_t>(kCrawlMaxDurationSecs)) {
      truncated = true;
      reason = "time_budget";
      break;
    }
    auto path = normalize_node_path(entry.path);
    // A path can be queued twice, since children are checked against `visited` but not against the
    // queue; the second copy is dropped here.
    if (!visited.insert(path).second) continue;
    if (visited.size() >= kCrawlMaxNodes) {
      truncated = true;
      reason = "node_budget";
      break;
    }
    if (visited.size() % 50 == 0 || now - last_progress >= std::chrono::milliseconds(500)) {
      last_progress = now;
      progress("crawling", path, "Walking /list tree");
    }
    auto listed = co_await client->list(path);
    if (!listed) {
      ++list_error_count;
      table.insert_or_assign(path, empty_node_record(path));
      continue;
    }
    ApiTreeNodeRecord record;
    record.name = listed->name;
    record.endpoints.reserve(listed->endpoints.size());
    for (const auto& e : listed->endpoints) {
      ++endpoint_count;
      record.endpoints.push_back(endpoint_record(e));
    }
    record.children.reserve(listed->children.size());
    for (const auto& child : listed->children) {
      auto child_path = normalize_node_path(child.path);
      record.children.push_back(child_path);
      // An existing row may already hold a full listing, which an empty one must not replace.
      if (!table.contains(child_path)) table.emplace(child_path, empty_node_record(child_path));
      // Children of a node at depth 64 would be at 65: they keep their row and their place in the
      // parent's list but are not queued. The loop goes on, and only a budget that ends it
      // overwrites the reason set here.
      if (entry.depth + 1 > kCrawlMaxDepth) {
        truncated = true;
        if (!reason) reason = "depth_budget";
      } else if (queue.size() + visited.size() >= kCrawlMaxNodes) {
        truncated = true;
        if (!reason) reason = "node_budget";
      } else if (!visited.contains(child_path)) {
        queue.push_back({std::move(child_path), entry.depth + 1});
      }
    }
    // Stored after the loop, so that the full record also replaces the placeholder made when a
    // node lists itself as a child.
    table.insert_or_assign(normalize_node_path(listed->path), std::move(record));
  }

  TreeWalk walk;
  json tree = build_dump_tree("Root", table, walk);
  if (walk.cut_reason) {
    // A cut made by the build counts as truncation too, but a reason from the crawl takes
    // precedence.
    truncated = true;
    if (!reason) reason = walk.cut_reason;
  }
  json crawler = json::object();
  crawler["abandoned_queued_node_count"] = queue.size();
  crawler["cycle_markers"] = std::move(walk.cycle_markers);
  crawler["dump_schema"] = "api_list_shape";
  crawler["endpoint_count"] = endpoint_count;
  crawler["list_error_count"] = list_error_count;
  crawler["max_depth"] = kCrawlMaxDepth;
  crawler["max_duration_secs"] = kCrawlMaxDurationSecs;
  crawler["max_nodes"] = kCrawlMaxNodes;
  // Counts placeholder rows as well, so it can exceed the visited count.
  crawler["node_count"] = table.size();
  crawler["root"] = "Root";
  crawler["root_list_path"] = "/list";
  crawler["stored_endpoint_count"] = endpoint_count;
  crawler["tree"] = std::move(tree);
  crawler["truncated"] = truncated;
  crawler["truncation_reason"] = reason ? json(*reason) : json(nullptr);
  crawler["value_reads"] = "disabled";
  crawler["visited_node_count"] = visited.size();
  co_return crawler;
}

}  // namespace engine::commands::telemetry
