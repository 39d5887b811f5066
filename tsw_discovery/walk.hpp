// The walk of the player's train in the game's node tree: one listing of "Root", then every
// node below the current drivable actor down to depth 5, reading the input value, range and
// notch count of each control it meets.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tsw_client/client.hpp"
#include "tsw_client/list.hpp"
#include "tsw_discovery/classify.hpp"
#include "tsw_discovery/records.hpp"

namespace tsw_discovery::walk {

inline constexpr std::uint32_t kMaxWalkDepth = 5;
inline constexpr std::string_view kListedNodePath = "Root";
inline constexpr std::string_view kActorPath = "Root/CurrentDrivableActor";
inline constexpr std::string_view kRootPath = "CurrentDrivableActor";
inline constexpr std::string_view kDefaultInputEndpoint = "InputValue";

// The part after the last "/" (the whole text without one).
std::string node_name(std::string_view node_path);
// The node path without a leading "Root/".
std::string relative_node_path(std::string_view node_path);
// A name ending in "_F", "Lever" or "(Lever)", one that some role matches, or one of the
// eight named controls.
bool is_control_name(std::string_view name);

boost::asio::awaitable<common::Result<WalkResult, DiscoveryError>> walk_tree(
    const tsw_client::TswClient& client);
boost::asio::awaitable<common::Result<NodeMap, DiscoveryError>> walk_node(
    const tsw_client::TswClient& client, tsw_client::ListNode node, std::uint32_t depth);
// Never fails: a read that fails leaves its field at the fallback.
boost::asio::awaitable<DiscoveredControl> read_control(
    const tsw_client::TswClient& client, std::string name, std::string node_path,
    const std::vector<tsw_client::ListEndpoint>& endpoints);
// Nodes of one name share an entry: child names are united, controls of new paths appended.
void merge_control(NodeMap& map, const std::string& name, DiscoveredNode node);

}  // namespace tsw_discovery::walk
