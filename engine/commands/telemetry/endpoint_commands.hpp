// Single Train Sim World endpoints for tools and manual exploration: a value from the
// subscriptions' cache or read live, endpoints added to or removed from the polled telemetry
// group, and the child nodes of one node of the endpoint tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/telemetry/parts.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/list.hpp"

namespace engine::commands::telemetry {

// The subscription group that the telemetry commands add to and remove from.
inline constexpr std::uint32_t kTelemetryGroup = 10;

// The endpoint in the client's normal form, or a refusal when it holds a control character, a
// space or "#" (also once percent-decoded), which could change the request it goes into.
common::Result<std::string, std::string> interface_endpoint_path(std::string_view endpoint);

// The cached value unless `force_live`; then, unless `cache_only` ("cache miss"), a live read.
// An endpoint that would make the game act ("Function." followed by "Set", "Jump", "Ask" or
// "Record") is neither read nor subscribed.
runtime::Task<Answer> get_endpoint_value(TelemetryCommandParts engine, std::string endpoint,
                                         std::optional<bool> force_live,
                                         std::optional<bool> cache_only);
runtime::Task<Answer> add_telemetry_subscription(TelemetryCommandParts engine,
                                                 std::string endpoint);
runtime::Task<Answer> remove_telemetry_subscription(TelemetryCommandParts engine,
                                                    std::string endpoint);

// [{"name", "path", "has_children", "child_count", "collapsed_children", "endpoint_count"}] of
// the node's children, in the listing's order.
std::string node_summaries_json(const tsw_client::ListNode& node);
runtime::Task<Answer> list_nodes(TelemetryCommandParts engine, std::string node_path);

}  // namespace engine::commands::telemetry
