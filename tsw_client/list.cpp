#include "tsw_client/list.hpp"

#include "tsw_client/answers.hpp"
#include "tsw_client/text.hpp"

namespace tsw_client {

namespace {

using json = nlohmann::json;

constexpr char kHex[] = "0123456789ABCDEF";

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

TswError decode_error(std::string description) { return TswError::decode(std::move(description)); }

std::string decode_node_path(std::string_view node_path) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= node_path.size(); ++i) {
    if (i == node_path.size() || node_path[i] == '/') {
      if (start > 0) out.push_back('/');
      out += text::percent_decode_if_utf8(node_path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

const codec::Record<ListEndpoint>& codec_describe(const ListEndpoint*) {
  static const auto r = codec::Record<ListEndpoint>("ListEndpoint")
                            .field("Name", &ListEndpoint::name)
                            .field("Type", &ListEndpoint::type, codec::optional)
                            .field("Writable", &ListEndpoint::writable, codec::optional);
  return r;
}

std::string list_target(std::string_view path) {
  if (path == "Root") return "list";
  while (starts_with(path, "Root/")) path.remove_prefix(5);
  path = trim_slashes(path);
  std::string joined;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string_view segment = path.substr(start, i - start);
      start = i + 1;
      if (segment.empty()) continue;
      if (!joined.empty()) joined.push_back('/');
      for (unsigned char b : segment) {
        bool unreserved = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                          (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
          joined.push_back(static_cast<char>(b));
        } else {
          joined.push_back('%');
          joined.push_back(kHex[b >> 4]);
          joined.push_back(kHex[b & 0xF]);
        }
      }
    }
  }
  return "list/" + joined;
}

common::Result<NodeMembers, TswError> parse_node_members(const json& object,
                                                         std::string_view node_path) {
  NodeMembers out;
  if (!object.is_object() || object.empty()) return out;
  if (auto nodes = object.find("Nodes"); nodes != object.end() && nodes->is_array()) {
    for (const auto& element : *nodes) {
      auto child = parse_list_node(element, node_path);
      if (!child) return common::unexpected(child.error());
      out.children.push_back(std::move(*child));
    }
  }
  if (auto endpoints = object.find("Endpoints");
      endpoints != object.end() && !endpoints->is_null()) {
    auto read = codec::from_json<std::vector<ListEndpoint>>(*endpoints);
    if (!read) return common::unexpected(decode_error(read.error().to_string()));
    out.endpoints = std::move(*read);
  }
  if (auto collapsed = object.find("CollapsedChildren");
      collapsed != object.end() && collapsed->is_number_unsigned()) {
    auto v = collapsed->get<std::uint64_t>();
    if (v <= 0xFFFFFFFFull) out.collapsed_children = static_cast<std::uint32_t>(v);
  }
  return out;
}

common::Result<ListNode, TswError> parse_list_node(const json& value,
                                                   std::optional<std::string_view> parent_path) {
  ListNode node;
  if (value.is_string()) {
    node.name = value.get<std::string>();
    node.path = parent_path ? std::string(*parent_path) + "/" + node.name : node.name;
    return node;
  }
  if (!value.is_object()) {
    return common::unexpected(decode_error("list node is not an object or string"));
  }
  auto name = value.find("NodeName");
  if (name == value.end()) name = value.find("Name");
  if (name == value.end() || !name->is_string()) {
    return common::unexpected(decode_error("list node is missing NodeName/Name"));
  }
  node.name = name->get<std::string>();
  if (auto path = value.find("NodePath"); path != value.end() && path->is_string()) {
    node.path = decode_node_path(path->get_ref<const std::string&>());
  } else {
    node.path = parent_path ? std::string(*parent_path) + "/" + node.name : node.name;
  }
  auto members = parse_node_members(value, node.path);
  if (!members) return common::unexpected(members.error());
  node.children = std::move(members->children);
  node.endpoints = std::move(members->endpoints);
  node.collapsed_children = members->collapsed_children;
  return node;
}

common::Result<ListNode, TswError> parse_list_response(std::string_view path, std::string_view body,
                                                       ListAnswer answer, const StopCheck& stop) {
  auto parsed = read_json_value(body, stop);
  if (!parsed) return common::unexpected(parsed.error());
  const json& v = *parsed;

  std::string verdict = "Success";
  std::optional<std::string> message;
  if (v.is_object()) {
    if (auto r = v.find("Result"); r != v.end() && r->is_string()) verdict = r->get<std::string>();
    if (auto m = v.find("Message"); m != v.end() && m->is_string()) message = m->get<std::string>();
  }
  auto judged = classify_api_result(verdict, message, AnswerContext::endpoint(path));
  if (!judged) return common::unexpected(judged.error());
  if (!v.is_object()) return common::unexpected(decode_error("list response is not an object"));

  if (v.contains("NodeName") || v.contains("Name") || v.contains("NodePath")) {
    auto root = parse_list_node(v, std::nullopt);
    if (!root) return common::unexpected(root.error());
    if (path == "Root") return std::move(*root);
    if (const ListNode* found = find_node_by_path(*root, path)) return *found;
    return common::unexpected(TswError::node_not_found(std::string(path)));
  }

  ListNode root;
  root.path = "Root";
  root.name = "Root";
  if (auto nodes = v.find("Nodes"); nodes != v.end() && nodes->is_array()) {
    for (const auto& element : *nodes) {
      auto child = parse_list_node(element, std::string_view("Root"));
      if (!child) return common::unexpected(child.error());
      root.children.push_back(std::move(*child));
    }
  }
  if (path == "Root") return root;
  if (const ListNode* found = find_node_by_path(root, path)) return *found;
  // The root listing in place of the path's own holds the path or nothing about it.
  if (answer == ListAnswer::Fallback) {
    return common::unexpected(TswError::node_not_found(std::string(path)));
  }
  ListNode self;
  self.path = canonical_node_path(path);
  self.name = node_name_from_path(self.path);
  auto members = parse_node_members(v, self.path);
  if (!members) return common::unexpected(members.error());
  self.children = std::move(members->children);
  self.endpoints = std::move(members->endpoints);
  self.collapsed_children = members->collapsed_children;
  return self;
}

const ListNode* find_node_by_path(const ListNode& node, std::string_view wanted) {
  std::string_view p = node.path;
  if (p == wanted || (starts_with(p, "Root/") && p.substr(5) == wanted) ||
      (starts_with(wanted, "Root/") && wanted.substr(5) == p)) {
    return &node;
  }
  for (const auto& child : node.children)
    if (const ListNode* found = find_node_by_path(child, wanted)) return found;
  return nullptr;
}

std::string canonical_node_path(std::string_view path) {
  path = trim_slashes(path);
  if (path.empty() || path == "Root") return "Root";
  if (starts_with(path, "Root/")) return std::string(path);
  return "Root/" + std::string(path);
}

std::string node_name_from_path(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return "Root";
  return std::string(name);
}

}  // namespace tsw_client
