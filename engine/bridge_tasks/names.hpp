// Rules over the simulator's names: comparison keys, friendly locomotive names, the choice of
// the endpoints that the dynamic dashboard subscriptions follow, and the features a train
// offers. Plain functions without state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "profiles/library.hpp"
#include "tsw_client/list.hpp"
#include "tsw_discovery/service.hpp"

namespace engine::bridge_tasks {

// ASCII letters lower-cased and digits, in order; everything else dropped.
std::string lowercase_key(std::string_view text);

// The object class without its publisher prefix and variant suffixes, underscores as spaces.
std::string strip_locomotive_variant(std::string_view object_class);

// How strongly a path looks like effort, brake force, door or display telemetry.
std::uint32_t dashboard_endpoint_score(std::string_view path);

// A list of endpoint paths that never holds one twice.
struct EndpointList {
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
};

void push_unique_endpoint(EndpointList& list, std::string path);

// The full path of every endpoint under the node, depth first, own endpoints first.
void collect_endpoint_paths(const tsw_client::ListNode& node, std::vector<std::string>& out);

// Appends the node's endpoints that the dashboard follows, best scored first.
void classify_dashboard_endpoints(const tsw_client::ListNode& node, EndpointList& list);

// The feature keys, in the order every result lists them.
inline constexpr std::string_view kFeatureKeys[] = {"afb_speed", "power_mode", "cylinder_drains",
                                                    "safety_release", "safety_override"};

// The roles the discovery resolved, in byte order.
std::vector<std::string> feature_endpoints(const tsw_discovery::DiscoveryResult& snapshot);

// The feature keys the train resolves and the active profile leaves unbound.
std::vector<std::string> feature_flags(const profiles::library::ProfileLibrary& library,
                                       const tsw_discovery::DiscoveryResult& snapshot);

}  // namespace engine::bridge_tasks
