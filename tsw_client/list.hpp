// Listings of the game's node tree: request targets, the tolerant reading of the answer
// shapes, and the lookup of a node by its path.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.hpp"
#include "common/result.hpp"
#include "tsw_client/answers.hpp"
#include "tsw_client/error.hpp"

namespace tsw_client {

struct ListEndpoint {
  std::string name;                 // "Name"
  std::optional<std::string> type;  // "Type"
  std::optional<bool> writable;     // "Writable"

  bool operator==(const ListEndpoint&) const = default;
};

// Read from a JSON value in its object or array form (trailing fields may be left out).
const codec::Record<ListEndpoint>& codec_describe(const ListEndpoint*);

struct ListNode {
  std::string path;
  std::string name;
  std::vector<ListNode> children;
  std::vector<ListEndpoint> endpoints;
  std::uint32_t collapsed_children = 0;

  bool operator==(const ListNode&) const = default;
};

struct NodeMembers {
  std::vector<ListNode> children;
  std::vector<ListEndpoint> endpoints;
  std::uint32_t collapsed_children = 0;
};

// "list" is for "Root" only; other paths give "list/" and their percent-encoded segments.
std::string list_target(std::string_view path);

// How an answer came to be read: a root listing asked for in place of a failed listing of
// the path must contain the path; it is never taken as the path's own listing.
enum class ListAnswer : std::uint8_t { Direct, Fallback };

common::Result<ListNode, TswError> parse_list_response(std::string_view path, std::string_view body,
                                                       ListAnswer answer = ListAnswer::Direct,
                                                       const StopCheck& stop = {});
common::Result<ListNode, TswError> parse_list_node(const nlohmann::json& value,
                                                   std::optional<std::string_view> parent_path);
common::Result<NodeMembers, TswError> parse_node_members(const nlohmann::json& object,
                                                         std::string_view node_path);

// Depth first, the node before its children; matches with or without a leading "Root/".
const ListNode* find_node_by_path(const ListNode& node, std::string_view wanted);

std::string canonical_node_path(std::string_view path);
std::string node_name_from_path(std::string_view path);

}  // namespace tsw_client
