// Train Sim World's driver-input surface: finding the player train's control nodes (children
// of "DriverInput" and fixed components of "CurrentDrivableActor"), deciding which input
// identifier each one drives, reading their static properties into a DirectInputMap, parsing
// their DisplayInfo, and listing the endpoints the power display subscribes. Everything here
// only reads the simulator, and every failed read becomes a default or an absent field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/shared_text.hpp"
#include "common/unicode.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/client.hpp"

namespace dispatcher {

using TswClientHandle = std::shared_ptr<const tsw_client::TswClient>;

// One labelled range of a control's value.
struct NamedValue {
  std::string display_name;
  bool display_name_is_format_string = false;
  double min = 0.0;
  double max = 0.0;
  std::string value_source;

  friend bool operator==(const NamedValue&, const NamedValue&) = default;
};

// How a control's value is shown.
struct DisplayInfo {
  std::string mode;
  std::string value_source;
  std::vector<NamedValue> named_values;

  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// One simulator control node that drives an input identifier; read once per map build.
struct DirectInputNode {
  std::string path;  // e.g. "DriverInput/Throttle" or "CurrentDrivableActor/Throttle"
  float minimum_input_value = 0.0f;
  float maximum_input_value = 1.0f;
  float default_input_value = 0.0f;
  std::optional<std::uint32_t> notch_count;
  double minimum_output_value = 0.0;
  std::optional<DisplayInfo> display_info;

  friend bool operator==(const DirectInputNode&, const DirectInputNode&) = default;
};

// Input identifier (exact text) to the nodes that drive it, in the order their reads completed.
using DirectInputMap = std::unordered_map<std::string, std::vector<DirectInputNode>,
                                          common::TextHash, std::equal_to<>>;

struct DirectInputCandidate {
  std::string path;
  std::string name;
};

struct DriverInputSurfaceEntry {
  std::string name;
  std::optional<bool> input_enabled;

  friend bool operator==(const DriverInputSurfaceEntry&, const DriverInputSurfaceEntry&) = default;
};

// Tried after the DriverInput children, in this order.
const std::vector<DirectInputCandidate>& fixed_direct_input_candidates();

// Lists DriverInput, identifies every candidate at once, then reads every accepted node at
// once. A failed listing gives an empty map. Tasks run on `runtime`; abandoning the build
// aborts them.
runtime::Task<DirectInputMap> build_direct_input_map(runtime::Runtime& runtime,
                                                     TswClientHandle client,
                                                     std::unordered_set<std::string> known);

// The children of DriverInput with their bInputEnabled flag, sorted by name; none when the
// listing fails.
runtime::Task<std::optional<std::vector<DriverInputSurfaceEntry>>> list_driver_input_surface(
    TswClientHandle client);

// Reads the node's InputIdentifier and ObjectClass and decides its identifier.
runtime::Task<std::pair<std::string, std::optional<std::string>>> identify_candidate(
    TswClientHandle client, DirectInputCandidate candidate);

std::optional<std::string> candidate_identifier(std::string_view name,
                                                const std::optional<std::string>& input_identifier,
                                                const std::optional<std::string>& object_class);

// Reads the node's range, default, notch count, minimum output and (for the four built-in
// identifiers) its DisplayInfo.
runtime::Task<std::pair<std::string, DirectInputNode>> read_direct_input_node(
    TswClientHandle client, std::string path, std::string identifier);

// `node` is used only in log records.
std::optional<DisplayInfo> parse_display_info(std::string_view node, const nlohmann::json& value);

// The function behind a value source; logs a warning when there is none. `element` is the
// position in "namedValues", absent for the top-level source.
std::optional<std::string_view> resolve_value_source(std::string_view node,
                                                     std::optional<std::size_t> element,
                                                     std::string_view value_source);

// "Input" -> "GetCurrentInputValue", "OutputNormalised" -> "GetNormalisedOutputValue", ...
std::optional<std::string_view> value_function_name(std::string_view value_source);

// Every endpoint the power display subscribes for the map, sorted, without duplicates.
std::vector<std::string> power_display_endpoints(const DirectInputMap& map);

// Only the ASCII letters and digits of the text, letters lower-cased.
using common::normalize_key;

}  // namespace dispatcher
