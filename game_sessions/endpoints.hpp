// The endpoint names that a control of a session may be bound to, by the session's endpoint
// catalog kind. Membership is exact: byte for byte, case-sensitive, untrimmed.
#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/records.hpp"

namespace game_sessions {

// Adds every text "input_identifier" found at any depth of `value`.
void collect_input_identifiers(const nlohmann::json& value, std::set<std::string>& out);

// A new set on every call. tsw_catalog takes every input identifier of the embedded control
// catalog, the other games' tabs included; it fails with InvalidData "control catalog tabs
// missing" when the catalog has no tabs.
common::Result<std::set<std::string>, Error> endpoint_names(EndpointCatalogKind kind);

common::Result<bool, Error> endpoint_supported(EndpointCatalogKind kind, std::string_view endpoint);

}  // namespace game_sessions
