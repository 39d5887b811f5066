// The list-only crawl of the game's endpoint tree from "Root", breadth first within fixed depth,
// node and time budgets, and the API dump tree built from what it found.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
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

// {"Endpoints"?, "NodeName", "Nodes"?} of the path; a path met again on its own chain from the
// root is written by name only and appended to `cycle_markers`.
nlohmann::json build_dump_tree(std::string_view path, const ApiNodeTable& table,
                               std::unordered_set<std::string>& chain,
                               std::vector<std::string>& cycle_markers);

// The crawler object (keys in ascending order). Failed listings are counted, budgets set
// "truncated"; it never fails. Progress goes to the desktop's windows.
runtime::Task<nlohmann::json> api_tree_crawl(
    std::shared_ptr<const tsw_client::TswClient> client, std::shared_ptr<Desktop> desktop,
    const common::Clock& clock = common::SystemClock::instance());

}  // namespace engine::commands::telemetry
