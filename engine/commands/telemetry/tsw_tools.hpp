// What the Train Sim World tree tools do first and last: check the session and take the shared
// client (its lock released at once), and lay out the JSON documents they write.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.hpp"
#include "engine/commands/telemetry/parts.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/client.hpp"

namespace engine::commands::telemetry {

// The current client while a Train Sim World session is active, else "No active TSW session".
runtime::Task<common::Result<std::shared_ptr<const tsw_client::TswClient>, std::string>>
active_tsw_client(TelemetryCommandParts engine);

// Two-space indentation, no line break at the end; bytes that are not UTF-8 become U+FFFD.
std::string to_document_text(const nlohmann::json& document);

// Compact JSON text of a command's answer.
std::string to_answer_text(const nlohmann::json& value);
std::string to_answer_text(const nlohmann::ordered_json& value);

}  // namespace engine::commands::telemetry
