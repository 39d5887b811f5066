#include "engine/commands/telemetry/endpoint_commands.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "engine/commands/telemetry/endpoint_values.hpp"
#include "engine/commands/telemetry/raw_api.hpp"
#include "engine/commands/telemetry/tsw_tools.hpp"
#include "engine/investigation/keys.hpp"
#include "engine/investigation/node_paths.hpp"
#include "tsw_client/paths.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::commands::telemetry {

namespace {

// Reading an endpoint such as "Function.SetX" makes the game act; the tree tools and endpoint
// investigation never read them either.
common::Result<void, std::string> refuse_game_action(const std::string& path,
                                                     std::string_view what) {
  if (!investigation::is_unsafe_export_endpoint(investigation::endpoint_member(path))) return {};
  return common::unexpected("Endpoint " + path + " looks like a game-side action and was not " +
                            std::string(what));
}

// The session guard, then the endpoint's normal form.
runtime::Task<common::Result<tsw_client::EndpointPath, std::string>> guarded_endpoint(
    TelemetryCommandParts e, const std::string& endpoint) {
  auto client = co_await active_tsw_client(e);
  if (!client) co_return common::unexpected(std::move(client.error()));
  auto path = interface_endpoint_path(endpoint);
  if (!path) co_return common::unexpected(std::move(path.error()));
  co_return tsw_client::EndpointPath(endpoint);
}

using Change = common::Result<void, tsw_subs::SubscriptionError> (tsw_subs::SubscriptionManager::*)(
    std::uint32_t, const std::string&);

// Takes the endpoint by value: the callers hand back this task without awaiting it.
runtime::Task<Answer> change_subscription(TelemetryCommandParts e, std::string endpoint,
                                          Change change) {
  auto path = co_await guarded_endpoint(e, endpoint);
  if (!path) co_return failure(std::move(path.error()));
  // Removing is always allowed: it only stops polling.
  if (change == &tsw_subs::SubscriptionManager::add_endpoint) {
    if (auto safe = refuse_game_action(path->text(), "subscribed"); !safe)
      co_return failure(std::move(safe.error()));
  }
  auto changed = ((*e.subscriptions).*change)(kTelemetryGroup, path->text());
  if (!changed) co_return failure(changed.error().message());
  co_return null_answer();
}

}  // namespace

common::Result<std::string, std::string> interface_endpoint_path(std::string_view endpoint) {
  std::string path = tsw_client::normalize_endpoint_path(endpoint);
  // The client escapes what it must, but a line break would be dropped by URL parsing and a
  // space or "#" would name another endpoint than the one asked for.
  if (leaves_request_target(endpoint) || leaves_request_target(path)) {
    return common::unexpected(
        std::string("Endpoint path must not contain control characters, spaces or a fragment"));
  }
  return path;
}

runtime::Task<Answer> get_endpoint_value(TelemetryCommandParts e, std::string endpoint,
                                         std::optional<bool> force_live,
                                         std::optional<bool> cache_only) {
  auto client = co_await active_tsw_client(e);
  if (!client) co_return failure(std::move(client.error()));
  if (auto checked = interface_endpoint_path(endpoint); !checked)
    co_return failure(std::move(checked.error()));
  const tsw_client::EndpointPath path(endpoint);
  if (auto safe = refuse_game_action(path.text(), "read"); !safe)
    co_return failure(std::move(safe.error()));
  if (!force_live.value_or(false)) {
    if (auto cached = cached_endpoint_value(*e.subscriptions, path.text(), endpoint))
      co_return to_answer_text(*cached);
  }
  if (cache_only.value_or(false)) co_return failure("cache miss");
  auto value = co_await (*client)->get(path);
  if (!value) co_return failure(value.error().message());
  co_return to_answer_text(*value);
}

runtime::Task<Answer> add_telemetry_subscription(TelemetryCommandParts e, std::string endpoint) {
  return change_subscription(e, std::move(endpoint), &tsw_subs::SubscriptionManager::add_endpoint);
}

runtime::Task<Answer> remove_telemetry_subscription(TelemetryCommandParts e, std::string endpoint) {
  return change_subscription(e, std::move(endpoint),
                             &tsw_subs::SubscriptionManager::remove_endpoint);
}

std::string node_summaries_json(const tsw_client::ListNode& node) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& child : node.children) {
    nlohmann::ordered_json row;
    row["name"] = child.name;
    row["path"] = child.path;
    row["has_children"] = !child.children.empty() || child.collapsed_children > 0;
    row["child_count"] = child.children.size();
    row["collapsed_children"] = child.collapsed_children;
    row["endpoint_count"] = child.endpoints.size();
    rows.push_back(std::move(row));
  }
  return to_answer_text(rows);
}

runtime::Task<Answer> list_nodes(TelemetryCommandParts e, std::string node_path) {
  auto client = co_await active_tsw_client(e);
  if (!client) co_return failure(std::move(client.error()));
  auto listed = co_await (*client)->list(std::move(node_path));
  if (!listed) co_return failure(listed.error().message());
  co_return node_summaries_json(*listed);
}

}  // namespace engine::commands::telemetry
