// The records a discovery of the player's train produces and keeps, and the error of the
// discovery operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tsw_client/error.hpp"

namespace tsw_discovery::walk {

struct DiscoveredControl {
  std::string name;        // the node name
  std::string path;        // endpoint path of its input value
  std::string value_type;  // "Bool", "String", "Int", the listed Type, or "Float"
  std::vector<std::string> roles;
  std::optional<float> min_value;
  std::optional<float> max_value;
  std::optional<std::uint32_t> notch_count;
  bool writable = true;

  bool operator==(const DiscoveredControl&) const = default;
};

struct DiscoveredNode {
  std::vector<std::string> child_names;     // in walk order, each once
  std::vector<DiscoveredControl> controls;  // in walk order, no two with the same path

  bool operator==(const DiscoveredNode&) const = default;
};

using NodeMap = std::unordered_map<std::string, DiscoveredNode>;

struct WalkResult {
  std::string root_path;  // always "CurrentDrivableActor"
  NodeMap nodes;          // node name to what the walk found under that name

  bool operator==(const WalkResult&) const = default;
};

struct RoleResolution {
  std::string role;
  std::vector<std::string> candidates;  // endpoint paths, best first
  std::optional<std::string> fallback;  // only when there is no candidate
  bool resolved = false;                // candidates is not empty

  bool operator==(const RoleResolution&) const = default;
};

enum class DiscoveryErrorKind : std::uint8_t { Tsw6, DepthExceeded };

class DiscoveryError {
 public:
  // A client error passes through unchanged.
  DiscoveryError(tsw_client::TswError error)  // NOLINT(google-explicit-constructor)
      : kind_(DiscoveryErrorKind::Tsw6), tsw_(std::move(error)) {}
  static DiscoveryError depth_exceeded(std::uint32_t limit);

  DiscoveryErrorKind kind() const { return kind_; }
  // Tsw6 only.
  const std::optional<tsw_client::TswError>& tsw_error() const { return tsw_; }
  // DepthExceeded: the walk's depth limit.
  std::uint32_t depth() const { return depth_; }

  // The client error's own text, or "Tree walk exceeded max depth (5)".
  std::string message() const;
  // "Tsw6(...)" or "DepthExceeded(5)".
  std::string debug() const;

  bool operator==(const DiscoveryError&) const = default;

 private:
  DiscoveryError(DiscoveryErrorKind kind, std::uint32_t depth) : kind_(kind), depth_(depth) {}
  DiscoveryErrorKind kind_;
  std::optional<tsw_client::TswError> tsw_;
  std::uint32_t depth_ = 0;
};

}  // namespace tsw_discovery::walk

namespace tsw_discovery {
using walk::DiscoveredControl;
using walk::DiscoveredNode;
using walk::DiscoveryError;
using walk::DiscoveryErrorKind;
using walk::RoleResolution;
using walk::WalkResult;
}  // namespace tsw_discovery
