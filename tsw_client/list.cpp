/*
 * Turns a node path into a request target and the JSON answer back into a tree of nodes, from
 * which the asked node is taken. An answer's text passes through count_values, the JSON parser and
 * classify_api_result before NodeBuilder makes any node. NodeBuilder's node() and members() call
 * each other down the tree and draw on one byte budget and one deadline check. The finished tree
 * is searched by find_node_by_path, which accepts paths with or without the leading "Root/".
 * Faults come back as TswError values in the Result, and no partial tree is returned with them.
 */
#include "tsw_client/list.hpp"

#include <cmath>
#include <cstdint>

#include "codec/read.hpp"
#include "tsw_client/answer_reader.hpp"
#include "tsw_client/answers.hpp"
#include "tsw_client/list_budget.hpp"
#include "tsw_client/text.hpp"

namespace tsw_client {

namespace {

using json = nlohmann::json;

constexpr char kHex[] = "0123456789ABCDEF";

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

TswError decode_error(std::string description) { return TswError::decode(std::move(description)); }

// Splits on the raw slashes first and decodes each segment by itself, so an escape is never read
// across a separator. Empty segments are kept, so "/a//b" comes back with the same slashes, unlike
// in list_target.
std::string decode_node_path(std::string_view node_path) {
  std::string out;
  std::size_t start = 0;
  // Runs one step past the end so that the last segment, which no slash follows, is also written
  // out.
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

// The pointer parameter is unused and serves to choose the overload by type. The record is built
// once, on the first call, and shared from then on. The order of the field calls matters for the
// array form, where values are told apart by position.
const codec::Record<ListEndpoint>& codec_describe(const ListEndpoint*) {
  static const auto r = codec::Record<ListEndpoint>("ListEndpoint")
                            .field("Name", &ListEndpoint::name)
                            .field("Type", &ListEndpoint::type, codec::optional)
                            .field("Writable", &ListEndpoint::writable, codec::optional);
  return r;
}

// Drops the "Root/" prefix and empty segments, then encodes each byte outside the unreserved set:
// "Root/Player//My Car" gives "list/Player/My%20Car". An empty path gives "list/", not "list".
std::string list_target(std::string_view path) {
  if (path == "Root") return "list";
  while (path.starts_with("Root/")) path.remove_prefix(5);
  path = trim_slashes(path);
  std::string joined;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string_view segment = path.substr(start, i - start);
      start = i + 1;
      if (segment.empty()) continue;
      if (!joined.empty()) joined.push_back('/');
      // The bytes must be unsigned: a byte of 0xC3 then gives the digit indexes 12 and 3, so
      // "%C3", where a negative char would index before the start of kHex.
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

namespace {

using codec::Value;

// The member of an object by its key; of a key given twice, the later value.
const Value* member(const Value& object, std::string_view key) {
  // The scan has no early exit, which is what makes the later of two equal keys win. The pointer
  // returned points into `object` and lasts no longer than it.
  const Value* found = nullptr;
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object.key(i).is_text() && object.key(i).text() == key) found = &object.value(i);
  }
  return found;
}

bool has_member(const Value& object, std::string_view key) { return member(object, key); }

// JSON null, as which a number that no double holds reads.
bool is_json_null(const Value& v) {
  return v.is_null() || (v.is_float() && !std::isfinite(v.as_float()));
}

// Makes the nodes of an answer's JSON, asking the deadline check every few hundred nodes and
// counting the bytes they take, so that a decode past either ends before the tree is whole.
class NodeBuilder {
 public:
  NodeBuilder(const StopCheck& stop, std::size_t max_bytes)
      : stop_(stop), bytes_left_(max_bytes), max_bytes_(max_bytes) {}

  // Builds one node and, through members(), everything below it. A bare string is a leaf with just
  // a name. Without a parent path the node's name is also its path; under "Root/Player" a node
  // "Seat" without a NodePath becomes "Root/Player/Seat".
  common::Result<ListNode, TswError> node(const Value& value,
                                          std::optional<std::string_view> parent_path) {
    ListNode node;
    if (value.is_text()) {
      node.name = value.text();
      node.path = parent_path ? std::string(*parent_path) + "/" + node.name : node.name;
      if (auto fault = charge(node)) return common::unexpected(std::move(*fault));
      return node;
    }
    if (!value.is_map()) {
      return common::unexpected(decode_error("list node is not an object or string"));
    }
    const Value* name = member(value, "NodeName");
    // "Name" is tried only when "NodeName" is absent. A "NodeName" that is present but not text
    // fails the decode, even beside a usable "Name".
    if (!name) name = member(value, "Name");
    if (!name || !name->is_text()) {
      return common::unexpected(decode_error("list node is missing NodeName/Name"));
    }
    node.name = name->text();
    if (const Value* path = member(value, "NodePath"); path && path->is_text()) {
      node.path = decode_node_path(path->text());
    } else {
      node.path = parent_path ? std::string(*parent_path) + "/" + node.name : node.name;
    }
    // Charged before the children are read, so a tree over the budget ends on the way down and not
    // after its branches are built.
    if (auto fault = charge(node)) return common::unexpected(std::move(*fault));
    auto members = this->members(value, node.path);
    if (!members) return common::unexpected(members.error());
    node.children = std::move(members->children);
    node.endpoints = std::move(members->endpoints);
    node.collapsed_children = members->collapsed_children;
    return node;
  }

  // Reads what hangs below a node; `node_path` becomes the parent path of the children. Absent
  // members leave their defaults, and a "Nodes" that is not a list is ignored, but one bad child
  // or endpoint fails the whole call.
  common::Result<NodeMembers, TswError> members(const Value& object, std::string_view node_path) {
    NodeMembers out;
    if (!object.is_map() || object.empty()) return out;
    if (const Value* nodes = member(object, "Nodes"); nodes && nodes->is_list()) {
      out.children.reserve(nodes->size());
      for (const Value& element : nodes->children()) {
        auto child = node(element, node_path);
        if (!child) return common::unexpected(child.error());
        out.children.push_back(std::move(*child));
      }
    }
    if (const Value* endpoints = member(object, "Endpoints");
        endpoints && !is_json_null(*endpoints)) {
      // Through the JSON value form, whose reading of the records every listing shares.
      auto as_json = codec::to_nlohmann_json(*endpoints);
      if (!as_json) return common::unexpected(decode_error(as_json.error().to_string()));
      auto read = codec::from_json<std::vector<ListEndpoint>>(*as_json);
      if (!read) return common::unexpected(decode_error(read.error().to_string()));
      for (const auto& e : *read) {
        if (auto fault =
                charge(sizeof(ListEndpoint) + e.name.size() + (e.type ? e.type->size() : 0)))
          return common::unexpected(std::move(*fault));
      }
      out.endpoints = std::move(*read);
    }
    // A count that is negative, fractional or above 4294967295 is ignored and leaves 0, so the
    // cast below cannot cut off bits.
    if (const Value* collapsed = member(object, "CollapsedChildren");
        collapsed && collapsed->is_uint() && collapsed->as_uint() <= 0xFFFFFFFFull) {
      out.collapsed_children = static_cast<std::uint32_t>(collapsed->as_uint());
    }
    return out;
  }

 private:
  static constexpr std::size_t kStopCheckEvery = 256;

  std::optional<TswError> charge(const ListNode& node) {
    return charge(sizeof(ListNode) + node.path.size() + node.name.size());
  }
  // The first charge asks the deadline too, so that a small answer read past it ends as well.
  std::optional<TswError> charge(std::size_t bytes) {
    // Compared before subtracting because the counter is unsigned: taking more than is left would
    // wrap to a huge budget.
    if (bytes > bytes_left_) {
      return decode_error("list response exceeds " + std::to_string(max_bytes_) +
                          " bytes in memory");
    }
    bytes_left_ -= bytes;
    // The counter moves only when a stop check is set. It is asked on charges 1, 257, 513 and so
    // on, and endpoints count as charges as well as nodes.
    if (stop_ && charges_++ % kStopCheckEvery == 0 && stop_()) {
      return decode_error("deadline passed while decoding");
    }
    return std::nullopt;
  }

  // Held by reference, so the caller's check must outlive the builder.
  const StopCheck& stop_;
  std::size_t bytes_left_;
  std::size_t max_bytes_;
  std::size_t charges_ = 0;
};

// Refuses a text of more than `max` values and keys before any of them is read into memory.
// They are counted as the text opens lists and maps and separates their items, strings passed
// over: a bound within one of the real count.
std::optional<TswError> count_values(std::string_view text, std::size_t max,
                                     const StopCheck& stop) {
  constexpr std::size_t kStopCheckEvery = 1u << 20;
  // Starts at 1 for the outermost value. {"a":1,"b":2} adds one brace, two colons and one comma,
  // which makes 5: the map, two keys and two values.
  std::size_t items = 1;
  std::size_t line = 1;
  std::size_t line_start = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Asked at the last byte of each full 1048576, so a shorter text is scanned without asking.
    if (i % kStopCheckEvery == kStopCheckEvery - 1 && stop && stop()) {
      return decode_error("deadline passed while decoding");
    }
    const char c = text[i];
    if (in_string) {
      // The escaped state is tested first so that \" does not close the string, while in \\" the
      // second backslash is used up and the quote does close it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '\n':
        ++line;
        line_start = i + 1;
        break;
      case ',':
      case ':':
      case '[':
      case '{':
        // Exactly `max` items pass and the next one fails. The column counts bytes from 1 within
        // the line.
        if (++items > max) {
          return decode_error("value limit exceeded at line " + std::to_string(line) + " column " +
                              std::to_string(i - line_start + 1));
        }
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

// A static object, because NodeBuilder keeps a reference to the check it is given.
const StopCheck& no_stop() {
  static const StopCheck none;
  return none;
}

// The nlohmann forms, as codec values without a bound of their own.
common::Result<Value, TswError> as_value(const json& value) {
  auto v = codec::from_json_value(value);
  if (!v) return common::unexpected(decode_error(v.error().to_string()));
  return std::move(*v);
}

// The node of the path in a tree the caller owns, taken out of it whole.
common::Result<ListNode, TswError> take_node(ListNode& root, std::string_view path) {
  // The const_cast is sound because `root` is itself not const. The node is moved out, so the tree
  // must not be used for its contents afterwards.
  if (auto* found = const_cast<ListNode*>(find_node_by_path(root, path))) {
    return std::move(*found);
  }
  return common::unexpected(TswError::node_not_found(std::string(path)));
}

}  // namespace

common::Result<NodeMembers, TswError> parse_node_members(const json& object,
                                                         std::string_view node_path) {
  auto v = as_value(object);
  if (!v) return common::unexpected(v.error());
  return NodeBuilder(no_stop(), SIZE_MAX).members(*v, node_path);
}

common::Result<ListNode, TswError> parse_list_node(const json& value,
                                                   std::optional<std::string_view> parent_path) {
  auto v = as_value(value);
  if (!v) return common::unexpected(v.error());
  return NodeBuilder(no_stop(), SIZE_MAX).node(*v, parent_path);
}

common::Result<ListNode, TswError> parse_list_response(std::string_view path, std::string_view body,
                                                       ListAnswer answer, const StopCheck& stop) {
  return parse_list_response(path, body, answer, stop, ListBudget{});
}

common::Result<ListNode, TswError> parse_list_response(std::string_view path, std::string_view body,
                                                       ListAnswer answer, const StopCheck& stop,
                                                       const ListBudget& budget) {
  // Comes before parsing because the parser would already hold all the values in memory by the
  // time they could be counted.
  if (auto fault = count_values(body, budget.max_values, stop)) {
    return common::unexpected(std::move(*fault));
  }
  codec::JsonLimits limits{answer_reader::kMaxDepth, stop};
  auto parsed = codec::parse_json_text(body, limits);
  if (!parsed) return common::unexpected(answer_reader::decode_error(parsed.error()));
  const Value& v = *parsed;

  // An answer without a textual "Result" counts as a success, so plain listings pass the check
  // below.
  std::string verdict = "Success";
  std::optional<std::string> message;
  if (v.is_map()) {
    if (const Value* r = member(v, "Result"); r && r->is_text()) verdict = r->text();
    if (const Value* m = member(v, "Message"); m && m->is_text()) message = m->text();
  }
  auto judged = classify_api_result(verdict, message, AnswerContext::endpoint(path));
  if (!judged) return common::unexpected(judged.error());
  if (!v.is_map()) return common::unexpected(decode_error("list response is not an object"));

  NodeBuilder builder(stop, budget.max_tree_bytes);
  // An answer that names itself is one tree with its own root. For "Root" it is returned whole,
  // whatever its name; for another path the node is looked up inside it.
  if (has_member(v, "NodeName") || has_member(v, "Name") || has_member(v, "NodePath")) {
    auto root = builder.node(v, std::nullopt);
    if (!root) return common::unexpected(root.error());
    if (path == "Root") return std::move(*root);
    return take_node(*root, path);
  }

  // A nameless answer is first read as a root listing, with its "Nodes" placed under a made-up
  // "Root". Top-level endpoints and the collapsed count are not read in this step.
  ListNode root;
  root.path = "Root";
  root.name = "Root";
  if (const Value* nodes = member(v, "Nodes"); nodes && nodes->is_list()) {
    for (const Value& element : nodes->children()) {
      auto child = builder.node(element, std::string_view("Root"));
      if (!child) return common::unexpected(child.error());
      root.children.push_back(std::move(*child));
    }
  }
  if (path == "Root") return root;
  if (find_node_by_path(root, path)) return take_node(root, path);
  // The root listing in place of the path's own holds the path or nothing about it.
  if (answer == ListAnswer::Fallback) {
    return common::unexpected(TswError::node_not_found(std::string(path)));
  }
  // Nothing matched, so a direct answer is taken as the path's own listing. The members are built
  // again because derived paths depend on the parent: for "Player", a child "Seat" was "Root/Seat"
  // above and is now "Root/Player/Seat". Both passes draw on the same byte budget.
  ListNode self;
  self.path = canonical_node_path(path);
  self.name = node_name_from_path(self.path);
  auto members = builder.members(v, self.path);
  if (!members) return common::unexpected(members.error());
  self.children = std::move(members->children);
  self.endpoints = std::move(members->endpoints);
  self.collapsed_children = members->collapsed_children;
  return self;
}

// Compares exactly, without trimming slashes or changing case. If several nodes share a path, the
// first one met is returned. The pointer refers into the tree and is valid only while that tree is
// unchanged.
const ListNode* find_node_by_path(const ListNode& node, std::string_view wanted) {
  std::string_view p = node.path;
  if (p == wanted || (p.starts_with("Root/") && p.substr(5) == wanted) ||
      (wanted.starts_with("Root/") && wanted.substr(5) == p)) {
    return &node;
  }
  for (const auto& child : node.children)
    if (const ListNode* found = find_node_by_path(child, wanted)) return found;
  return nullptr;
}

// "/Player/" and "Player" both give "Root/Player"; an empty path or one of slashes alone gives
// "Root".
std::string canonical_node_path(std::string_view path) {
  path = trim_slashes(path);
  if (path.empty() || path == "Root") return "Root";
  if (path.starts_with("Root/")) return std::string(path);
  return "Root/" + std::string(path);
}

// Expects a path without a trailing slash, as canonical_node_path gives it: an empty last segment
// yields "Root", not the segment before it.
std::string node_name_from_path(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return "Root";
  return std::string(name);
}

}  // namespace tsw_client
