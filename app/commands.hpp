// The command table: the page's named commands, each run as its own task on the runtime, which
// decodes the arguments, runs the engine operation and answers once. The rows of each module
// group are in app/commands/; this table only finds a name and starts its row. Any other name is
// declined.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/commands/row.hpp"
#include "app/shell/shell.hpp"
#include "companion/commands/invoke.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"

namespace app::commands {

// What every command can reach: the runtime it runs on, the engine handle once the setup hook
// has registered it, and the window for the commands that take it.
struct Context {
  runtime::Runtime* runtime = nullptr;
  std::atomic<std::shared_ptr<engine::Engine>> engine;
  // The companion display server, set by whoever starts it.
  std::atomic<companion::CompanionServerContext> companion;
  shell::Shell* shell = nullptr;

  // Keeps the first handle registered; false when one was there already.
  bool register_engine(std::shared_ptr<engine::Engine> handle);
};

// Runs one operation for a call and settles the call's answer exactly once, also when the engine
// is not registered yet or the operation throws.
runtime::Task<void> run_operation(std::shared_ptr<Context> context, Operation operation,
                                  std::shared_ptr<shell::Call> call);

// Every row, in table order: the module groups in their order, each group's rows in theirs.
std::span<const Row> rows();

// The names the table answers, in table order.
std::span<const std::string_view> command_names();

// Every row as the companion path sees it: its name and its reach, in table order.
std::span<const companion::commands::Route> companion_routes();

// Routes the companion server's command requests through the table, on `engine`.
void install_companion_commands(const companion::CompanionServerContext& server,
                                const std::shared_ptr<engine::Engine>& engine);

// "Command {} not found"
std::string not_found_text(std::string_view name);

// Takes a call of the page: when the name is in the table (compared byte for byte), starts its
// task and returns true; otherwise returns false and touches nothing.
bool invoke_handler(const std::shared_ptr<Context>& context, shell::Call& call);

}  // namespace app::commands
