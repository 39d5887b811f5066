/*
 * Turns the game's node listing into a map of nodes and the controls found on them. The tree is
 * listed once, the actor's part is cut out, and a recursive coroutine goes through it depth first,
 * reading a few endpoints for each node whose name marks it as a control. Results are merged on
 * the way up under the last part of the node path, so nodes of equal name share an entry. A failed
 * listing, a missing actor or too deep a tree fails the whole walk, whereas a failed endpoint read
 * just leaves a field empty or at its default. The client is held by reference and must outlive
 * the walk.
 */
#include "tsw_discovery/walk.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <limits>
#include <optional>

#include "tsw_client/paths.hpp"

namespace tsw_discovery::walk {

namespace {

using tsw_client::ListEndpoint;
using tsw_client::ListNode;
using tsw_client::TswClient;
using Json = nlohmann::json;

constexpr std::array<std::string_view, 8> kControlNames{
    "Horn",       "Sand",        "CabLight",       "WipersRear",
    "Headlights", "WipersFront", "AFB_Controller", "EmergencyBrake"};

bool ends_with(std::string_view text, std::string_view tail) {
  // The length check comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the tail.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The value at the path, or nothing when there is no path or the read fails.
boost::asio::awaitable<std::optional<Json>> read_optional(const TswClient& client,
                                                          std::optional<std::string> path) {
  // The path is taken by value so that it lives in the coroutine frame while the read is pending.
  if (!path) co_return std::nullopt;
  auto r = co_await client.get(tsw_client::EndpointPath(*path));
  // The error is dropped on purpose of the return type: an absent endpoint and a failed request
  // look the same to the caller.
  if (!r) co_return std::nullopt;
  co_return std::move(*r);
}

// The result points into the given vector, or is null when nothing matches. It is valid while that
// vector lives unchanged.
const ListEndpoint* first_where(const std::vector<ListEndpoint>& endpoints, auto&& pred) {
  for (const auto& e : endpoints)
    if (pred(e)) return &e;
  return nullptr;
}

bool is_plain_integer(const Json& v) {
  // The JSON library reports unsigned numbers as integers too, so those above the signed 64-bit
  // maximum are ruled out: 9223372036854775807 passes, 9223372036854775808 does not.
  return v.is_number_integer() &&
         (!v.is_number_unsigned() ||
          v.get<std::uint64_t>() <=
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::string node_name(std::string_view node_path) {
  std::size_t slash = node_path.rfind('/');
  // "Root/A/B" gives "B", and a path without a slash is returned whole.
  return std::string(slash == std::string_view::npos ? node_path : node_path.substr(slash + 1));
}

std::string relative_node_path(std::string_view node_path) {
  // Removes one leading "Root/" and leaves other paths alone, so "Root/A/B" and "A/B" both give
  // "A/B".
  if (node_path.substr(0, 5) == "Root/") node_path.remove_prefix(5);
  return std::string(node_path);
}

bool is_control_name(std::string_view name) {
  // "(Lever)" needs its own test, because the closing bracket keeps such names from ending in
  // "Lever".
  if (ends_with(name, "_F") || ends_with(name, "Lever") || ends_with(name, "(Lever)")) return true;
  if (!roles_for_control(name).empty()) return true;
  return std::find(kControlNames.begin(), kControlNames.end(), name) != kControlNames.end();
}

// Keeps the first occurrence's order and appends what is new. Controls are compared by path alone,
// so when a path turns up again the values stored first stay.
void merge_control(NodeMap& map, const std::string& name, DiscoveredNode node) {
  auto it = map.find(name);
  if (it == map.end()) {
    map.emplace(name, std::move(node));
    return;
  }
  DiscoveredNode& entry = it->second;
  for (auto& child : node.child_names)
    if (std::find(entry.child_names.begin(), entry.child_names.end(), child) ==
        entry.child_names.end())
      entry.child_names.push_back(std::move(child));
  for (auto& control : node.controls) {
    bool known = std::any_of(entry.controls.begin(), entry.controls.end(),
                             [&](const DiscoveredControl& c) { return c.path == control.path; });
    if (!known) entry.controls.push_back(std::move(control));
  }
}

// The endpoints are a reference held across the reads, so the caller must keep them alive until
// this has finished; walk_node does so by owning the node in its own frame.
boost::asio::awaitable<DiscoveredControl> read_control(const TswClient& client, std::string name,
                                                       std::string node_path,
                                                       const std::vector<ListEndpoint>& endpoints) {
  using namespace boost::asio::experimental::awaitable_operators;
  const std::string relative = relative_node_path(node_path);
  auto endpoint_path = [&](const ListEndpoint* e) -> std::optional<std::string> {
    if (!e) return std::nullopt;
    return relative + "." + e->name;
  };

  // The first match in listing order wins. "Function.GetMinimumInputValue" also ends this way once
  // normalised, so it becomes the input if it is listed before "InputValue".
  const ListEndpoint* input = first_where(endpoints, [](const ListEndpoint& e) {
    return ends_with(normalize_control_name(e.name), "inputvalue");
  });
  const std::string input_name = input ? input->name : std::string(kDefaultInputEndpoint);
  // Supplies the listed type and writable flag. It is null when the default name was used and is
  // not in the listing.
  const ListEndpoint* entry =
      first_where(endpoints, [&](const ListEndpoint& e) { return e.name == input_name; });
  const ListEndpoint* min_endpoint =
      first_where(endpoints, [](const ListEndpoint& e) { return is_min_input_value_name(e.name); });
  const ListEndpoint* max_endpoint =
      first_where(endpoints, [](const ListEndpoint& e) { return is_max_input_value_name(e.name); });
  const ListEndpoint* notch_endpoint = first_where(endpoints, [](const ListEndpoint& e) {
    return normalize_control_name(e.name).find("notchcount") != std::string::npos;
  });

  DiscoveredControl control;
  control.name = name;
  control.path = relative + "." + input_name;

  // The up to four reads run together within this task.
  auto [value, min_value, max_value, notches] = co_await (
      read_optional(client, control.path) && read_optional(client, endpoint_path(min_endpoint)) &&
      read_optional(client, endpoint_path(max_endpoint)) &&
      read_optional(client, endpoint_path(notch_endpoint)));

  // The answer's own type goes before the listed one. Null, fractions and failed reads say nothing
  // here, so they fall through to the listing and then to "Float".
  if (value && value->is_boolean()) {
    control.value_type = "Bool";
  } else if (value && value->is_string()) {
    control.value_type = "String";
  } else if (value && is_plain_integer(*value)) {
    control.value_type = "Int";
  } else if (entry && entry->type) {
    control.value_type = *entry->type;
  } else {
    control.value_type = "Float";
  }
  auto as_float = [](const std::optional<Json>& v) -> std::optional<float> {
    if (!v || !v->is_number()) return std::nullopt;
    return static_cast<float>(v->get<double>());
  };
  control.min_value = as_float(min_value);
  control.max_value = as_float(max_value);
  // A parsed 8 is unsigned and is kept; 8.0, -1 and "8" are not, and leave the count empty.
  if (notches && notches->is_number_unsigned())
    control.notch_count = static_cast<std::uint32_t>(notches->get<std::uint64_t>());
  // The condition covers both the entry and its flag, so an unlisted endpoint and one without a
  // flag both count as writable.
  control.writable = entry && entry->writable ? *entry->writable : true;
  control.roles = roles_for_control(name);
  co_return control;
}

// GCC 12 takes Asio's frame allocator, once inlined into this recursive coroutine, for a
// mismatched new and delete; the pair is Asio's own and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// The node is taken by value: its endpoints stay alive in this frame during the reads, and its
// children can be moved into the calls below.
boost::asio::awaitable<common::Result<NodeMap, DiscoveryError>> walk_node(const TswClient& client,
                                                                          ListNode node,
                                                                          std::uint32_t depth) {
  // Depth counts from 0 at the actor. With a limit of 5, a node at depth 6 fails the walk before
  // its own endpoints are read.
  if (depth > kMaxWalkDepth)
    co_return common::unexpected(DiscoveryError::depth_exceeded(kMaxWalkDepth));
  std::string name = node_name(node.path);
  DiscoveredNode self;
  // This has to happen before the loop below moves the children away, since their paths are needed
  // here.
  for (const auto& child : node.children) self.child_names.push_back(node_name(child.path));
  if (is_control_name(name))
    self.controls.push_back(co_await read_control(client, name, node.path, node.endpoints));

  NodeMap map;
  // The node goes in before its descendants, so on a shared name its children and controls stand
  // first.
  merge_control(map, name, std::move(self));
  for (auto& child : node.children) {
    // Children are walked one after another, which keeps the requests in flight to those of a
    // single control.
    auto sub = co_await walk_node(client, std::move(child), depth + 1);
    // The first failure below ends the walk here too, and what was gathered so far is thrown away.
    if (!sub) co_return common::unexpected(std::move(sub).error());
    for (auto& [child_name, entry] : *sub) merge_control(map, child_name, std::move(entry));
  }
  co_return map;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

boost::asio::awaitable<common::Result<WalkResult, DiscoveryError>> walk_tree(
    const TswClient& client) {
  auto listing = co_await client.list(std::string(kListedNodePath));
  if (!listing) co_return common::unexpected(DiscoveryError(std::move(listing).error()));
  const ListNode* actor = tsw_client::find_node_by_path(*listing, kActorPath);
  if (!actor)
    co_return common::unexpected(
        DiscoveryError(tsw_client::TswError::node_not_found(std::string(kActorPath))));
  // A copy is needed because actor points into the listing, which the next line clears; actor must
  // not be used after that.
  ListNode subtree = *actor;
  listing = {};  // only the actor's part of the answer is kept
  auto nodes = co_await walk_node(client, std::move(subtree), 0);
  if (!nodes) co_return common::unexpected(std::move(nodes).error());
  co_return WalkResult{std::string(kRootPath), std::move(*nodes)};
}

}  // namespace tsw_discovery::walk
