// The list-only crawl of the game's endpoint tree from "Root", breadth first within fixed depth,
// node and time budgets, and the API dump tree built from what it found.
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
#include "engine/desktop.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/client.hpp"

namespace engine::commands::telemetry {

inline constexpr std::uint64_t kCrawlMaxDepth = 64;
inline constexpr std::uint64_t kCrawlMaxNodes = 100000;
inline constexpr std::uint64_t kCrawlMaxDurationSecs = 300;

struct ApiTreeNodeRecord {
  std::string name;
  std::vector<nlohmann::json> endpoints;  // {"Name", "Type"?, "Writable"?}
  std::vector<std::string> children;      // normalised paths
};

using ApiNodeTable = std::unordered_map<std::string, ApiTreeNodeRecord>;

ApiTreeNodeRecord empty_node_record(std::string_view path);

// At most this many nodes in a dump tree: room for every node a crawl lists and for the
// unlisted children at the edge of a cut crawl.
inline constexpr std::uint64_t kDumpTreeMaxNodes = 2 * kCrawlMaxNodes;

// What one build of a tree keeps between its nodes. A node shared by several parents is
// written in full once; listings that share children would otherwise double the tree at
// every level.
struct TreeWalk {
  std::unordered_set<std::string> chain;     // the paths from the root to the node being built
  std::unordered_set<std::string> expanded;  // the paths written in full
  std::vector<std::string> cycle_markers;
  std::uint64_t nodes_left = kDumpTreeMaxNodes;
  // "node_budget" or "depth_budget" once either cut the tree short.
  std::optional<std::string> cut_reason;
};

// {"Endpoints"?, "NodeName", "Nodes"?} of the path. A path met again on its own chain from the
// root is written by name only and appended to the cycle markers; one written in full before,
// or one with children below the crawl's depth, by name only. Past the node budget no more
// children are written.
nlohmann::json build_dump_tree(std::string_view path, const ApiNodeTable& table, TreeWalk& walk,
                               std::uint64_t depth = 0);

// The crawler object (keys in ascending order). Failed listings are counted, budgets set
// "truncated"; it never fails. Progress goes to the desktop's windows.
runtime::Task<nlohmann::json> api_tree_crawl(
    std::shared_ptr<const tsw_client::TswClient> client, std::shared_ptr<Desktop> desktop,
    const common::Clock& clock = common::SystemClock::instance());

}  // namespace engine::commands::telemetry
