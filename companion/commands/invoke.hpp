// The companion command path: what a paired phone or tablet may run through POST "/invoke".
// Every name is accepted (its arguments read under both key spellings and the desktop's engine
// operation run), refused as desktop-only, or not available on companion. Answers are JSON
// value trees, so every object lists its keys in ascending byte order.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "companion/state.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"

namespace companion_invoke {

// A JSON value, or the error text.
using Outcome = common::Result<nlohmann::json, std::string>;

enum class CommandClass { Accepted, DesktopOnly, Unknown };

// Names compare byte for byte: no case folding, no trimming.
CommandClass classify(std::string_view cmd);
std::span<const std::string_view> accepted_commands();
std::span<const std::string_view> desktop_only_commands();

// Runs one command of a paired device.
runtime::Task<Outcome> invoke(std::string cmd, nlohmann::json args, const engine::Engine& engine,
                              companion_display::CompanionServerContext ctx);

// Routes the companion server's command requests of `engine` here. The engine is held weakly:
// a request after its end answers an error.
void install(const std::shared_ptr<engine::Engine>& engine);

}  // namespace companion_invoke
