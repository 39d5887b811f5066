// The text rules of the endpoint investigation: node paths in normal form, the telemetry need
// a text names, the member of an endpoint, game-side actions, the filter of endpoints worth
// proposing and the confidence rating of a candidate. Pure functions on texts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/investigation/categories.hpp"
#include "engine/investigation/node_paths.hpp"
#include "engine/investigation/records.hpp"

namespace engine::investigation {

using TelemetryNeed = TelemetryCategory;
inline constexpr std::size_t kNeedCount = kTelemetryCategoryCount;

// "speed", "acceleration", ..., "identity".
std::string_view need_id(TelemetryNeed need);
std::string_view need_label(TelemetryNeed need);
// The first need whose id or label has the text's key; none when no need matches.
std::optional<TelemetryNeed> need_from_text(std::string_view text);

// The last "/" segment of the path, from after that segment's first "." when it holds one:
// "Function.HUD_GetSpeed" of "CurrentDrivableActor.Function.HUD_GetSpeed".
std::string_view endpoint_member(std::string_view endpoint_path);
// False for a game-side action (functions that set, jump, ask or record, any letter case).
bool is_safe_to_sample(std::string_view member);
bool has_context_keyword(std::string_view key);
bool is_candidate_endpoint(std::string_view endpoint_path, std::string_view node_path,
                           std::string_view member);
EndpointInvestigationConfidence classify_endpoint(
    std::string_view member, std::string_view source_node_path,
    std::span<const EndpointInvestigationSample> samples);

}  // namespace engine::investigation
