/*
 * Finds which control nodes belong to which input identifier by querying a client, and derives
 * from the result the endpoints that a power display needs. build_direct_input_map gathers
 * candidate paths, then runs two phases of spawned tasks: one gives each path an identifier, the
 * next reads the details of the accepted paths. Each phase collects its results through its own
 * channel. A failed read of a single property only leaves that value out, while a failed listing
 * ends the whole build with an empty map.
 */
#include "dispatcher/direct_input.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "common/unicode.hpp"
#include "logging/logging.hpp"
#include "runtime/mpsc.hpp"

namespace dispatcher {

namespace {

constexpr std::string_view kDirectInputTarget = "direct_input";

// These are accepted even when the caller's known set lacks them, and only their nodes get
// DisplayInfo read.
constexpr std::array<std::string_view, 4> kBuiltInIdentifiers = {
    "Throttle", "DirectBrake", "AutomaticBrake", "IndependentBrake"};

bool is_built_in(std::string_view id) {
  return std::find(kBuiltInIdentifiers.begin(), kBuiltInIdentifiers.end(), id) !=
         kBuiltInIdentifiers.end();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// One read; every failure, an empty answer and a value of another kind are all "nothing".
runtime::Task<std::optional<nlohmann::json>> read(const TswClientHandle& client,
                                                  std::string endpoint) {
  auto value = co_await client->get(tsw_client::EndpointPath(endpoint));
  // A JSON null counts as no answer, so a value handed on from here is never null.
  if (!value || value->is_null()) co_return std::nullopt;
  co_return std::move(*value);
}

runtime::Task<std::optional<std::string>> read_text(const TswClientHandle& client,
                                                    std::string endpoint) {
  auto value = co_await read(client, std::move(endpoint));
  if (!value || !value->is_string()) co_return std::nullopt;
  co_return value->get<std::string>();
}

runtime::Task<std::optional<double>> read_number(const TswClientHandle& client,
                                                 std::string endpoint) {
  auto value = co_await read(client, std::move(endpoint));
  if (!value || !value->is_number()) co_return std::nullopt;
  co_return value->get<double>();
}

std::optional<std::uint32_t> notch_count_of(const std::optional<nlohmann::json>& value) {
  // The JSON parser stores a whole number without a minus sign as unsigned, so -1 and 4.0 both
  // fail here. The range test below then turns away 0 and anything above 4294967295, which the
  // cast would otherwise cut short.
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  const auto n = value->get<std::uint64_t>();
  if (n < 1 || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Aborts the tasks of a phase that is abandoned before they finished.
struct TaskSet {
  std::vector<runtime::JoinHandle<void>> handles;
  ~TaskSet() {
    for (auto& h : handles) h.abort();
  }
};

using Identified = std::pair<std::string, std::optional<std::string>>;
using ReadNode = std::pair<std::string, DirectInputNode>;

// Parameters are taken by value because the task runs on after the loop that spawned it has moved
// to the next candidate. The sender copy goes away with the task, and that is how the receiving
// loop learns that no more results can come.
runtime::Task<void> identify_into(TswClientHandle client, DirectInputCandidate candidate,
                                  runtime::mpsc::Sender<Identified> results) {
  auto identified = co_await identify_candidate(std::move(client), std::move(candidate));
  (void)results.try_send(std::move(identified));
}

runtime::Task<void> read_into(TswClientHandle client, std::string path, std::string identifier,
                              runtime::mpsc::Sender<ReadNode> results) {
  auto node =
      co_await read_direct_input_node(std::move(client), std::move(path), std::move(identifier));
  (void)results.try_send(std::move(node));
}

// The pointer refers into the object itself and holds only while that object lives unchanged. A
// value that is not an object has no members, so it gives null as well.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// All or nothing: one missing field or one of the wrong kind drops the whole element. The order of
// min and max is not checked.
std::optional<NamedValue> named_value(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto* name = member(element, "displayName");
  if (!name || !name->is_string()) return std::nullopt;
  const auto* format = member(element, "bDisplayNameIsFormatString");
  if (!format || !format->is_boolean()) return std::nullopt;
  const auto* range = member(element, "valueRange");
  if (!range || !range->is_object()) return std::nullopt;
  const auto* min = member(*range, "min");
  const auto* max = member(*range, "max");
  if (!min || !min->is_number() || !max || !max->is_number()) return std::nullopt;
  const auto* source = member(element, "valueSource");
  if (!source || !source->is_string()) return std::nullopt;
  return NamedValue{name->get<std::string>(), format->get<bool>(), min->get<double>(),
                    max->get<double>(), source->get<std::string>()};
}

}  // namespace

// Built on the first call and kept for the life of the program, so the reference stays valid. An
// entry pairs a path with its bare name, as in "CurrentDrivableActor/Throttle" with "Throttle".
const std::vector<DirectInputCandidate>& fixed_direct_input_candidates() {
  static const std::vector<DirectInputCandidate> candidates = [] {
    std::vector<DirectInputCandidate> out;
    for (const char* name : {"TrainBrake", "DirectBrake", "IndependentBrake", "LocomotiveBrake",
                             "Throttle", "Throttle_F", "Throttle_B", "PowerController_F",
                             "PowerController_B", "MasterController"}) {
      out.push_back({std::string("CurrentDrivableActor/") + name, name});
    }
    return out;
  }();
  return candidates;
}

// A usable input identifier wins outright, whatever the class says; " Throttle " comes back as
// "Throttle". Only when it is absent, blank or "None" do the object class and the node name
// decide, and that fallback can yield just CruiseControlAdjust or Throttle. A brake is therefore
// recognised by its input identifier alone.
std::optional<std::string> candidate_identifier(std::string_view name,
                                                const std::optional<std::string>& input_identifier,
                                                const std::optional<std::string>& object_class) {
  if (input_identifier) {
    const std::string_view trimmed = common::trim_white_space(*input_identifier);
    if (!trimmed.empty() && trimmed != "None") return std::string(trimmed);
  }
  if (!object_class) return std::nullopt;
  const std::string cls = normalize_key(*object_class);
  // Tested first, so a class that contains both "pushbutton" and "controller" is still turned
  // away.
  if (contains(cls, "pushbutton")) return std::nullopt;
  if (!contains(cls, "lever") && !contains(cls, "controller")) return std::nullopt;
  const std::string key = normalize_key(name);
  // These keys must match in full, while below a part is enough: "powercontrollerf" becomes
  // Throttle, but "afbspeed" becomes nothing.
  if (key == "afbspeedf" || key == "afbspeedb" || key == "afbcontroller") {
    return "CruiseControlAdjust";
  }
  if (contains(key, "powercontroller") || contains(key, "mastercontroller") ||
      contains(key, "throttle")) {
    return "Throttle";
  }
  return std::nullopt;
}

// The path travels back with the answer because results arrive in any order and the receiver could
// not otherwise tell them apart.
runtime::Task<std::pair<std::string, std::optional<std::string>>> identify_candidate(
    TswClientHandle client, DirectInputCandidate candidate) {
  auto input_identifier = co_await read_text(client, candidate.path + ".Property.InputIdentifier");
  auto object_class = co_await read_text(client, candidate.path + ".ObjectClass");
  auto identifier = candidate_identifier(candidate.name, input_identifier, object_class);
  co_return std::pair<std::string, std::optional<std::string>>{std::move(candidate.path),
                                                               std::move(identifier)};
}

runtime::Task<std::pair<std::string, DirectInputNode>> read_direct_input_node(
    TswClientHandle client, std::string path, std::string identifier) {
  DirectInputNode node;
  // Copied, not moved, since every endpoint below is still built from path.
  node.path = path;
  if (auto v = co_await read_number(client, path + ".Function.GetMinimumInputValue"))
    node.minimum_input_value = static_cast<float>(*v);
  if (auto v = co_await read_number(client, path + ".Function.GetMaximumInputValue"))
    node.maximum_input_value = static_cast<float>(*v);
  if (auto v = co_await read_number(client, path + ".Function.GetDefaultInputValue"))
    node.default_input_value = static_cast<float>(*v);
  node.notch_count = notch_count_of(co_await read(client, path + ".Function.GetNotchCount"));
  if (auto v = co_await read_number(client, path + ".Function.GetMinimumOutputValue"))
    node.minimum_output_value = *v;
  if (is_built_in(identifier)) {
    if (auto v = co_await read(client, path + ".Property.DisplayInfo"))
      node.display_info = parse_display_info(path, *v);
  }
  co_return std::pair<std::string, DirectInputNode>{std::move(identifier), std::move(node)};
}

// The runtime is held by reference across suspensions and must outlive this task; the client and
// the known set are the coroutine's own.
runtime::Task<DirectInputMap> build_direct_input_map(runtime::Runtime& runtime,
                                                     TswClientHandle client,
                                                     std::unordered_set<std::string> known) {
  auto listing = co_await client->list("DriverInput");
  if (!listing) {
    LOG_WARN(kDirectInputTarget, "failed to list DriverInput",
             {{"error", listing.error().message()}});
    // The caller gets the same empty map as when no candidate is accepted; only the log tells the
    // two apart.
    co_return DirectInputMap{};
  }
  std::vector<DirectInputCandidate> candidates;
  candidates.reserve(listing->children.size() + fixed_direct_input_candidates().size());
  for (const auto& child : listing->children) {
    candidates.push_back({"DriverInput/" + child.name, child.name});
  }
  // Paths are not compared with the listed ones, so a control that answers under both prefixes can
  // give two nodes for one identifier.
  for (const auto& fixed : fixed_direct_input_candidates()) candidates.push_back(fixed);

  // Phase 1: identification, collected in the order the tasks finish.
  std::vector<std::pair<std::string, std::string>> accepted;
  {
    // Each task sends one result, so with a slot per candidate try_send does not find the channel
    // full. The fixed candidates keep this count above zero.
    auto [tx, rx] = runtime::mpsc::channel<Identified>(candidates.size());
    TaskSet tasks;
    {
      // Moving the sender into this block destroys it at the closing brace, leaving only the
      // tasks' copies. If it lived on, the receiving loop below would wait forever after the last
      // result.
      auto results = std::move(tx);
      for (auto& candidate : candidates) {
        tasks.handles.push_back(
            runtime.spawn(identify_into(client, std::move(candidate), results)));
      }
    }
    while (auto result = co_await rx.recv()) {
      auto& [path, identifier] = *result;
      if (!identifier || identifier->empty() || *identifier == "None") continue;
      // CruiseControlAdjust is not built in, so it passes only when the caller's set names it,
      // while Throttle passes regardless.
      if (!known.contains(*identifier) && !is_built_in(*identifier)) continue;
      accepted.emplace_back(std::move(path), std::move(*identifier));
    }
  }

  // Phase 2: node reads, appended in the order the tasks finish.
  DirectInputMap map;
  std::size_t node_count = 0;
  {
    // No candidate may have been accepted, and the capacity is then raised from 0 to 1. The loop
    // below ends at once in that case, as no sender is left.
    auto [tx, rx] = runtime::mpsc::channel<ReadNode>(std::max<std::size_t>(accepted.size(), 1));
    TaskSet tasks;
    {
      auto results = std::move(tx);
      for (auto& [path, identifier] : accepted) {
        tasks.handles.push_back(
            runtime.spawn(read_into(client, std::move(path), std::move(identifier), results)));
      }
    }
    while (auto result = co_await rx.recv()) {
      // Nodes that share an identifier gather in one list, whose order can change from one build
      // to the next.
      map[std::move(result->first)].push_back(std::move(result->second));
      ++node_count;
    }
  }

  LOG_INFO(kDirectInputTarget, "directInput map built",
           {{"identifier_count", map.size()}, {"node_count", node_count}});
  co_return map;
}

// Nothing is returned only when the listing fails; an empty listing gives an empty vector. The
// reads run one after another, so the time taken grows with the number of children.
runtime::Task<std::optional<std::vector<DriverInputSurfaceEntry>>> list_driver_input_surface(
    TswClientHandle client) {
  auto listing = co_await client->list("DriverInput");
  if (!listing) co_return std::nullopt;
  std::vector<DriverInputSurfaceEntry> entries;
  entries.reserve(listing->children.size());
  for (const auto& child : listing->children) {
    auto value = co_await read(client, "DriverInput/" + child.name + ".Property.bInputEnabled");
    std::optional<bool> enabled;
    // A failed read or a value that is not a boolean leaves the state unset, and the entry is
    // still listed.
    if (value && value->is_boolean()) enabled = value->get<bool>();
    entries.push_back({child.name, enabled});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  co_return entries;
}

// The views refer to string literals, so they outlive the argument. Matching is exact, and both
// spellings of the normalised sources lead to the same function.
std::optional<std::string_view> value_function_name(std::string_view value_source) {
  if (value_source == "Input") return "GetCurrentInputValue";
  if (value_source == "Output") return "GetCurrentOutputValue";
  if (value_source == "InputNormalised" || value_source == "InputNormalized")
    return "GetNormalisedInputValue";
  if (value_source == "OutputNormalised" || value_source == "OutputNormalized")
    return "GetNormalisedOutputValue";
  return std::nullopt;
}

std::optional<std::string_view> resolve_value_source(std::string_view node,
                                                     std::optional<std::size_t> element,
                                                     std::string_view value_source) {
  auto function = value_function_name(value_source);
  if (function) return function;
  // An index marks an entry of namedValues; without one the warning is about the DisplayInfo
  // itself.
  if (element) {
    LOG_WARN(kDirectInputTarget, "namedValues entry has unknown throttle valueSource",
             {{"node", node}, {"index", *element}, {"value_source", value_source}});
  } else {
    LOG_WARN(kDirectInputTarget, "DisplayInfo has unknown throttle valueSource",
             {{"node", node}, {"value_source", value_source}});
  }
  return std::nullopt;
}

std::optional<DisplayInfo> parse_display_info(std::string_view node, const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const nlohmann::json* object = &value;
  // The fields may sit under "value" or directly in the answer. If "value" is there but is not an
  // object, the outer object is used.
  if (const auto* inner = member(value, "value"); inner && inner->is_object()) object = inner;

  const auto* mode = member(*object, "mode");
  if (!mode || !mode->is_string()) return std::nullopt;
  const auto* source = member(*object, "valueSource");
  if (!source || !source->is_string()) return std::nullopt;
  const auto* named = member(*object, "namedValues");
  if (!named || !named->is_array()) return std::nullopt;

  DisplayInfo info{mode->get<std::string>(), source->get<std::string>(), {}};
  (void)resolve_value_source(node, std::nullopt, info.value_source);
  // i counts the elements as received, not those kept: if element 0 is malformed, element 1 is
  // stored first but a warning about it still says index 1. An unknown source is only logged, and
  // its entry stays in the list.
  for (std::size_t i = 0; i < named->size(); ++i) {
    auto entry = named_value((*named)[i]);
    if (!entry) continue;
    (void)resolve_value_source(node, i, entry->value_source);
    info.named_values.push_back(std::move(*entry));
  }
  return info;
}

std::vector<std::string> power_display_endpoints(const DirectInputMap& map) {
  static constexpr std::array<std::string_view, 8> kCommon = {
      ".Property.bInputEnabled",
      ".Property.bControlIsLocked",
      ".Property.bIsSlaveLinked",
      ".Property.InteractionEnvironmentComponent",
      ".Property.DisplayInfo",
      ".Function.GetCurrentInputValue",
      ".Function.GetNormalisedInputValue",
      ".Function.GetNormalisedOutputValue"};
  std::vector<std::string> out;
  for (const auto& [identifier, nodes] : map) {
    // A cruise control node contributes two endpoints, its current output and its target output,
    // and skips the rest.
    const bool cruise = identifier == "CruiseControlAdjust";
    if (!cruise && !is_built_in(identifier)) continue;
    for (const auto& node : nodes) {
      if (identifier == "Throttle" && node.notch_count) {
        out.push_back(node.path + ".Function.GetCurrentNotchIndex");
      }
      out.push_back(node.path + ".Function.GetCurrentOutputValue");
      if (cruise) {
        out.push_back(node.path + ".Function.CalcTargetOutputValue");
        continue;
      }
      for (std::string_view suffix : kCommon) out.push_back(node.path + std::string(suffix));
      if (!node.display_info) continue;
      auto add_function = [&](std::string_view source) {
        // An unknown source adds no endpoint.
        if (auto function = value_function_name(source)) {
          out.push_back(node.path + ".Function." + std::string(*function));
        }
      };
      add_function(node.display_info->value_source);
      for (const auto& named : node.display_info->named_values) add_function(named.value_source);
    }
  }
  // Repeats are expected: a source of "Output" names GetCurrentOutputValue, which is already in
  // the list. Sorting has to come first because unique drops only neighbouring duplicates, and it
  // also hides the varying node order of the map.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace dispatcher
