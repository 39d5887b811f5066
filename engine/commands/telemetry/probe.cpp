/*
 * Answers what the simulator says about one node path. The path is trimmed, listed once, and then
 * asked for a fixed set of property names, one request after another. Failed requests are written
 * into the result beside the successful ones, so the caller sees what each attempt gave. Only a
 * missing client or an empty path turns the whole answer into a failure.
 */
#include "engine/commands/telemetry/probe.hpp"

#include <array>
#include <string_view>

#include "common/unicode.hpp"
#include "engine/commands/telemetry/progress.hpp"
#include "engine/commands/telemetry/tsw_tools.hpp"

namespace engine::commands::telemetry {

using nlohmann::json;

namespace {

// The order here is the order of the requests and of the entries in value_property_probes.
constexpr std::array<std::string_view, 15> kProperties = {"InputValue",
                                                          "ForwardSpeed",
                                                          "Speed",
                                                          "Velocity",
                                                          "VelocityKPH",
                                                          "SpeedKPH",
                                                          "VehicleSpeed",
                                                          "GetSpeed",
                                                          "HUD_GetSpeed",
                                                          "CurrentSpeed",
                                                          "GetForwardSpeed",
                                                          "SpeedMPH",
                                                          "GetMinimumInputValue",
                                                          "GetMaximumInputValue",
                                                          "GetNotchCount"};

constexpr std::string_view kNote =
    "CollapsedChildren means TSW reported descendants that were not inline in the parent dump. "
    "If list_probe returns zero children too, the API did not expand this path for Kestrelink.";

// A failed listing becomes an object with "ok" false instead of ending the probe, because the
// property reads may still succeed. child_count is the full number even when the sample is cut:
// 120 children give child_count 120 and 50 sample entries.
json list_probe(const common::Result<tsw_client::ListNode, tsw_client::TswError>& listed) {
  if (!listed) return json{{"error", listed.error().message()}, {"ok", false}};
  json sample = json::array();
  for (std::size_t i = 0; i < listed->children.size() && i < kChildrenSampleLimit; ++i) {
    const auto& child = listed->children[i];
    sample.push_back({{"child_count", child.children.size()},
                      {"collapsed_children", child.collapsed_children},
                      {"node_name", child.name},
                      {"node_path", child.path}});
  }
  return json{{"child_count", listed->children.size()},
              {"children_sample", std::move(sample)},
              {"children_sample_limit", kChildrenSampleLimit},
              {"collapsed_children", listed->collapsed_children},
              {"node_name", listed->name},
              {"node_path", listed->path},
              {"ok", true}};
}

}  // namespace

runtime::Task<common::Result<json, std::string>> probe_node(
    std::shared_ptr<const tsw_client::TswClient> client, std::string node_path) {
  const std::string requested(common::trim_white_space(node_path));
  if (requested.empty()) co_return common::unexpected(std::string("node path is empty"));
  auto listed = co_await client->list(requested);
  // The listing takes the path as requested, but endpoints are named without the "Root/" prefix:
  // "Root/Player/Cab" gives the base "Player/Cab" and reads such as "Player/Cab.Speed".
  const std::string base =
      std::string_view(requested).starts_with("Root/") ? requested.substr(5) : requested;
  json probes = json::array();
  // A dot means that the path already names an endpoint, so adding a property would give something
  // like "Cab.Speed.Velocity". The reads are skipped and value_property_probes stays an empty
  // array.
  if (base.find('.') == std::string::npos) {
    for (auto property : kProperties) {
      const tsw_client::EndpointPath endpoint(base + "." + std::string(property));
      // Each read is awaited before the next starts. An error is kept in its own entry and the
      // loop goes on, so "value" and "error" never stand in the same entry.
      auto value = co_await client->get(endpoint);
      json entry = json::object();
      entry["endpoint"] = endpoint.text();
      entry["ok"] = value.has_value();
      entry["property"] = property;
      if (value)
        entry["value"] = std::move(*value);
      else
        entry["error"] = value.error().message();
      probes.push_back(std::move(entry));
    }
  }
  json out = json::object();
  out["captured_at_utc"] = captured_at_utc(common::now_utc());
  out["endpoint_base"] = base;
  out["list_probe"] = list_probe(listed);
  out["note"] = kNote;
  out["requested_node_path"] = requested;
  out["value_property_probes"] = std::move(probes);
  co_return out;
}

runtime::Task<Answer> inspect_tsw_node(TelemetryCommandParts e, std::string node_path) {
  auto client = co_await active_tsw_client(e);
  if (!client) co_return failure(std::move(client.error()));
  auto probed = co_await probe_node(*client, std::move(node_path));
  if (!probed) co_return failure(std::move(probed.error()));
  co_return to_answer_text(*probed);
}

}  // namespace engine::commands::telemetry
