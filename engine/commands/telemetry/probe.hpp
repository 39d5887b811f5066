// The probe of one node path: its listing with a sample of its children, and reads of fifteen
// fixed properties of the node. Changes nothing and stores nothing.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/commands/answer.hpp"
#include "engine/commands/telemetry/parts.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/client.hpp"

namespace engine::commands::telemetry {

inline constexpr std::size_t kChildrenSampleLimit = 50;

// The result object (sorted keys), or "node path is empty".
runtime::Task<common::Result<nlohmann::json, std::string>> probe_node(
    std::shared_ptr<const tsw_client::TswClient> client, std::string node_path);

// `probe_tsw_node_path`: needs an active Train Sim World session.
runtime::Task<Answer> inspect_tsw_node(TelemetryCommandParts engine, std::string node_path);

}  // namespace engine::commands::telemetry
