// The endpoint investigation commands: the scan and the sampling (which need an active Train
// Sim World session), the status review, the report copy and the listing of every log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/commands/answer.hpp"
#include "engine/commands/telemetry/parts.hpp"
#include "engine/investigation/scan.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::telemetry {

// The player's train as the current discovery result knows it: its object class and the name
// made from it; both absent without a result.
investigation::LocoIdentity current_loco_identity(TelemetryCommandParts engine);

runtime::Task<Answer> scan_endpoint_investigation_candidates(TelemetryCommandParts engine,
                                                             std::vector<std::string> needs);
runtime::Task<Answer> sample_endpoint_investigation_candidate(TelemetryCommandParts engine,
                                                              std::string endpoint,
                                                              std::optional<std::string> need);
runtime::Task<Answer> update_endpoint_investigation_status(TelemetryCommandParts engine,
                                                           std::string id, std::string status,
                                                           std::optional<std::string> notes);
runtime::Task<Answer> save_endpoint_investigation_report(TelemetryCommandParts engine,
                                                         std::string source_path,
                                                         std::string file_path);
// Every candidate of every log; a log that cannot be read is named in the log and skipped.
runtime::Task<Answer> list_endpoint_investigations(TelemetryCommandParts engine);

}  // namespace engine::commands::telemetry
