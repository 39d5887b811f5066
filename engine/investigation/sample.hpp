// What a reviewer does with a candidate endpoint: sample it once (read from the game and
// recorded on its candidate, game-side actions refused) and give it a verdict.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/investigation/scan.hpp"

namespace engine::investigation {

inline constexpr std::size_t kMaxSamples = 12;

// null, booleans and numbers as their JSON text; strings bare, cut to 157 characters and
// "..." beyond 160 bytes; "array len N"; "object keys [a, b, ...]" with at most 8 keys.
std::string summarize_value(const nlohmann::json& value);
// "null", "boolean", "number", "string", "array" or "object".
std::string_view value_shape(const nlohmann::json& value);
// Only ASCII letters and digits count, without letter case: "Con-firmed" is confirmed.
std::optional<EndpointInvestigationStatus> parse_status(std::string_view text);

runtime::Task<common::Result<EndpointInvestigationCandidate, Failure>> sample_candidate(
    ConfigDir config, std::string endpoint, std::optional<std::string> need, LocoIdentity loco,
    std::shared_ptr<const tsw_client::TswClient> client, ScanClocks clocks = {});

// The longest notes a verdict may carry, in bytes of UTF-8.
inline constexpr std::size_t kMaxNotesBytes = 4096;

// Longer notes are refused before any log is read.
common::Result<EndpointInvestigationCandidate, Failure> update_status(
    const ConfigDir& config, std::string_view id, EndpointInvestigationStatus status,
    const std::optional<std::string>& notes, ScanClocks clocks = {});

}  // namespace engine::investigation
