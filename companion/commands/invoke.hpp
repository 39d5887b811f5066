// The companion command path: what a paired phone or tablet may run through POST "/invoke".
// The command table gives every row its reach; a row that also reaches the companion carries
// its companion form, run here. Any other name is refused: a desktop-only row by its name, a
// name outside the table as not available on companion. Answers are JSON value trees, so every
// object lists its keys in ascending byte order.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "companion/commands/rows.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"

namespace companion::commands {

// One row of the command table as the companion path sees it.
struct Route {
  std::string_view name;
  Reach reach;
};

// The row of the name, compared byte for byte (no case folding, no trimming); null when the
// table has none.
const Route* find_route(std::span<const Route> routes, std::string_view cmd);

// Runs one command of a paired device by its row: its answer or failure's text with the user's
// paths marked (engine::core::for_phone), whatever the row.
runtime::Task<Outcome> invoke(std::span<const Route> routes, std::string cmd, nlohmann::json args,
                              const engine::Engine& engine, Caller caller);

// Routes the command requests of `server` through `routes`, which must outlive it, on
// `engine`. The engine is held weakly: a request after its end answers an error.
void install(const CompanionServerContext& server, const std::shared_ptr<engine::Engine>& engine,
             std::span<const Route> routes);

}  // namespace companion::commands
