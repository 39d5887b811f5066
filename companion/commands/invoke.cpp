/*
 * Looks up a phone's command by name in the route table and runs the row's companion form, or
 * refuses it. A request enters through the invoker that install puts on the server, takes a strong
 * hold of the engine in invoke_held, and is dispatched by invoke, which passes the outcome through
 * for_phone.
 */
#include "companion/commands/invoke.hpp"

#include <utility>

#include "engine/core/phone_text.hpp"

namespace companion::commands {

using engine::Engine;
using nlohmann::json;
using std::string;

const Route* find_route(std::span<const Route> routes, std::string_view name) {
  for (const Route& route : routes)
    if (route.name == name) return &route;
  return nullptr;
}

namespace {

// A phone reads no path of the user's, in an answer or a failure's text.
Outcome for_phone(Outcome outcome) {
  if (!outcome) return common::unexpected(engine::core::for_phone(std::move(outcome).error()));
  engine::core::for_phone(*outcome);
  return outcome;
}

}  // namespace

runtime::Task<Outcome> invoke(std::span<const Route> routes, string name, json args,
                              const Engine& engine, Caller caller) {
  // Every request of the device keeps what it holds (HeldOutputs) held.
  if (caller.ctx) caller.ctx->held_outputs.touch(caller.device_id);
  const Route* route = find_route(routes, name);
  // A row whose reach was left unset fails this test too and is refused as desktop-only.
  if (route && route->reach.kind == Reach::Kind::Companion && route->reach.run) {
    // The handler takes args and caller by reference; they live in this coroutine's frame, which
    // the await keeps until the handler is done.
    co_return for_phone(co_await route->reach.run(engine, args, caller));
  }
  if (route) co_return common::unexpected(name + " is desktop-only");
  co_return common::unexpected(string("command not available on companion"));
}

namespace {
runtime::Task<Outcome> invoke_held(std::span<const Route> routes, std::weak_ptr<Engine> weak,
                                   string name, json args, Caller caller) {
  // invoke takes the engine by reference, so this pointer must stay in the frame until the command
  // ends.
  auto held = weak.lock();
  if (!held) co_return common::unexpected(string("engine is shutting down"));
  co_return co_await invoke(routes, std::move(name), std::move(args), *held, std::move(caller));
}
}  // namespace

void install(const CompanionServerContext& server, const std::shared_ptr<Engine>& engine,
             std::span<const Route> routes) {
  if (!engine || !server) return;
  // A shared pointer in the invoker would keep the engine alive for as long as the server.
  std::weak_ptr<Engine> weak = engine;
  server->invoker = [weak, routes](companion::CompanionServerContext ctx, string device_id,
                                   string name, json args) {
    return invoke_held(routes, weak, std::move(name), std::move(args),
                       Caller{std::move(ctx), std::move(device_id)});
  };
}

}  // namespace companion::commands
