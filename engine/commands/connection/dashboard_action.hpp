// A press of a custom dashboard button, handed to the dispatcher as one output action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dispatcher/dispatcher.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/connection/parts.hpp"
#include "game_sessions/records.hpp"
#include "mapper/output_action.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::connection {

// The identifier for a control id: the running session profile's control endpoint, else the
// keyboard catalog's input identifier (a control's or its split target's); none when neither.
std::optional<std::string> dashboard_control_identifier(
    const std::optional<game_sessions::GameProfile>& profile, std::string_view control_id);

// The output action of a press: the action, its control and the control's identifier, the
// value clamped to 0..1 (1 when absent) and the hold clamped to 10..250 ms.
runtime::Task<mapper::OutputAction> dashboard_control_output(ConnectionCommandParts engine,
                                                             std::string action,
                                                             std::optional<double> value,
                                                             std::optional<std::string> control_id,
                                                             std::optional<std::uint32_t> hold_ms);

// Hands the press to the dispatcher; what it did, none without a dispatcher.
runtime::Task<std::optional<dispatcher::DispatchRoute>> dispatch_dashboard_control_action(
    ConnectionCommandParts engine, std::string action, std::optional<double> value,
    std::optional<std::string> control_id, std::optional<std::uint32_t> hold_ms);

// Answers null; what the dispatcher cannot route it logs and drops.
runtime::Task<Answer> send_dashboard_control_action(ConnectionCommandParts engine,
                                                    std::string action, std::optional<double> value,
                                                    std::optional<std::string> control_id,
                                                    std::optional<std::uint32_t> hold_ms);

}  // namespace engine::commands::connection
