#include "engine/session_runtime/client_swap.hpp"

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <utility>

#include "dispatcher/direct_writer.hpp"
#include "engine/engine.hpp"
#include "engine/session_runtime/game_output.hpp"
#include "engine/session_runtime/task_slots.hpp"
#include "logging/logging.hpp"
#include "tsw_discovery/service.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::session_runtime {

namespace {

constexpr const char* kTarget = "engine::session_runtime";

runtime::Task<std::shared_ptr<tsw_client::TswClient>> installed_client(const BackendContext& ctx) {
  auto guard = co_await ctx.tsw_client->lock.read();
  co_return ctx.tsw_client->value;
}

// True while a session of a game other than Train Sim World is starting, waiting or running:
// its tasks are not the Train Sim World tasks and stay untouched.
runtime::Task<bool> other_game_session_running(session_status::GameSessionManager& manager) {
  const auto status = co_await manager.status();
  if (!status.session) co_return false;
  if (status.state == session_status::GameSessionState::NoSession ||
      status.state == session_status::GameSessionState::Error)
    co_return false;
  co_return status.session->kind != game_sessions::GameSessionKind::Tsw6;
}

// Every holder of the client for longer than one run of the session's tasks follows the new
// client: its services, the direct writer and the watchdog.
runtime::Task<void> install_client(const BackendContext& ctx,
                                   std::shared_ptr<tsw_client::TswClient> client) {
  auto watchdog = tsw_client::watchdog::Watchdog::create(client);
  ctx.discovery->set_client(client);
  ctx.subscriptions->set_client(client);
  ctx.direct_input->set_client(client);
  {
    auto guard = co_await ctx.tsw_client->lock.write();
    ctx.tsw_client->value = std::move(client);
  }
  {
    auto guard = co_await ctx.watchdog->lock.write();
    ctx.watchdog->value = std::move(watchdog);
  }
}

// The one refresh a watchdog's attempts may have waiting: cleared when it ends, aborted too.
struct ClearOnExit {
  std::shared_ptr<std::atomic<bool>> pending;
  ~ClearOnExit() { pending->store(false); }
};

runtime::Task<void> refresh_once(BackendContext ctx, std::shared_ptr<std::atomic<bool>> pending) {
  const ClearOnExit clear{std::move(pending)};
  (void)co_await refresh_api_key(std::move(ctx));
}

runtime::Task<settings::Tsw6Config> tsw6_settings(const BackendContext& ctx) {
  auto guard = co_await ctx.settings->lock.read();
  co_return ctx.settings->value.tsw6;
}

// A client like `current` with the key file of `tsw6` read again; null when it reads as before.
// `state` is then the file's state for the log: never the key.
common::Result<std::shared_ptr<tsw_client::TswClient>, tsw_client::TswError>
client_with_key_read_again(const boost::asio::any_io_executor& executor,
                           const tsw_client::TswClient& current, const settings::Tsw6Config& tsw6,
                           std::string& state) {
  auto config = with_key_read_again(current.config(), tsw6);
  if (config == current.config()) return std::shared_ptr<tsw_client::TswClient>();
  state = config.api_key_error ? config.api_key_error->message() : "read";
  return tsw_client::TswClient::create(executor, std::move(config));
}

void log_no_client(const tsw_client::TswError& error) {
  LOG_WARN(kTarget, "no Train Sim World client for the key file read again",
           {{"error", error.message()}});
}

void log_key_adopted(const std::string& state) {
  LOG_INFO(kTarget, "Train Sim World API key file read again; connecting with what it holds",
           {{"key_file", state}});
}

// Makes the client to put in place of `current` from the Train Sim World settings in force.
using ClientChangeOfSettings =
    std::function<common::Result<std::shared_ptr<tsw_client::TswClient>, tsw_client::TswError>(
        const tsw_client::TswClient& current, const settings::Tsw6Config& tsw6)>;

// The swap itself, one at a time: true once `change` made a client and it is in place, with the
// Train Sim World tasks stopped (unless another game's session runs) and, when a session of
// the game was active, its groups removed through the old client. The settings are read under
// the lock, so a change of them that a swap before this one applied is not undone.
runtime::Task<common::Result<std::optional<bool>, tsw_client::TswError>> swap_client(
    const BackendContext& ctx, const ClientChangeOfSettings& change) {
  auto serial = co_await ctx.reconnects->lock();
  auto old = co_await installed_client(ctx);
  const settings::Tsw6Config tsw6 = co_await tsw6_settings(ctx);
  auto made = change(*old, tsw6);
  if (!made) co_return common::unexpected(std::move(made).error());
  if (!*made) co_return std::optional<bool>();
  std::shared_ptr<tsw_client::TswClient> client = std::move(*made);
  const bool active = co_await ctx.session_manager->is_tsw_session_active();
  // The old game may not answer at all; its clean-up must not hold the locks, and whoever waits
  // for them, for as long as its requests may take.
  const auto deadline = std::chrono::steady_clock::now() + kGameCleanupLimit;
  // The session's output to the old game ends there, with its tasks and, when it was active,
  // its groups.
  if (!co_await other_game_session_running(*ctx.session_manager)) {
    // Built apart: g++ 12 mishandles class temporaries inside a co_await's operands.
    const GameOutputParts parts(ctx);
    const TswRunEnd run{ctx.tsw_tasks(), active ? old : nullptr};
    co_await end_game_output(parts, deadline, run);
  }
  co_await install_client(ctx, std::move(client));
  co_return std::optional<bool>(active);
}

}  // namespace

runtime::Task<common::Result<ClientSwap, tsw_client::TswError>> replace_tsw_client(
    BackendContext ctx, ClientChange change) {
  // Under the sequence lock no start, activation or stop of a session runs meanwhile: a session
  // that the swap finds active is the one whose tasks start again here, and one that is not yet
  // active starts its tasks on the new client.
  auto serial = co_await ctx.session_sequence->mutex.lock();
  auto swapped =
      co_await swap_client(ctx, [&](const tsw_client::TswClient& current,
                                    const settings::Tsw6Config&) { return change(current); });
  if (!swapped) co_return common::unexpected(std::move(swapped).error());
  if (!*swapped) co_return ClientSwap::Unchanged;
  if (**swapped) {
    co_await start_tsw_runtime(ctx);
    co_return ClientSwap::Restarted;
  }
  const auto config = (co_await installed_client(ctx))->config();
  core::ConnectionInfo info{core::ConnectionStatus::Disconnected, config.host, config.port,
                            core::Error::no_active_tsw_session().text()};
  {
    auto guard = co_await ctx.connection->mutex.lock();
    ctx.connection->value = info;
  }
  (void)ctx.event_tx.send(core::events::Connection{std::move(info)});
  co_return ClientSwap::Replaced;
}

tsw_client::TswConfig with_key_read_again(tsw_client::TswConfig current,
                                          const settings::Tsw6Config& tsw6) {
  tsw_client::TswConfig read = tsw_config_from(tsw6, api_key_of(tsw6));
  current.api_key = std::move(read.api_key);
  current.api_key_error = std::move(read.api_key_error);
  current.api_key_file = std::move(read.api_key_file);
  return current;
}

runtime::Task<ClientSwap> refresh_api_key(BackendContext ctx) {
  // Under the sequence lock no stop or start of a session runs meanwhile: the tasks it stops
  // and starts again are those of the session it serves.
  auto serial = co_await ctx.session_sequence->mutex.lock();
  if (!co_await ctx.session_manager->is_tsw_session_active()) co_return ClientSwap::Unchanged;
  auto executor = co_await boost::asio::this_coro::executor;
  std::string state;
  auto swapped = co_await swap_client(
      ctx, [&](const tsw_client::TswClient& current, const settings::Tsw6Config& tsw6) {
        return client_with_key_read_again(executor, current, tsw6, state);
      });
  if (!swapped) {
    log_no_client(swapped.error());
    co_return ClientSwap::Unchanged;
  }
  if (!*swapped) co_return ClientSwap::Unchanged;
  co_await start_tsw_runtime(ctx);
  log_key_adopted(state);
  co_return ClientSwap::Restarted;
}

tsw_client::watchdog::AttemptHook api_key_refresh_hook(
    BackendContext ctx, std::shared_ptr<const tsw_client::TswClient> client) {
  auto pending = std::make_shared<std::atomic<bool>>(false);
  return [ctx = std::move(ctx), client = std::move(client),
          pending = std::move(pending)](const tsw_client::TswError& failure) {
    const bool refused = failure.kind() == tsw_client::TswErrorKind::Unauthorised;
    if (!refused && !client->config().api_key_error) return;
    // The refresh stops this watchdog's task when it replaces the client: it runs on its own.
    if (pending->exchange(true)) return;
    (void)ctx.runtime->spawn(refresh_once(ctx, pending));
  };
}

runtime::Task<void> adopt_api_key_at_start(const BackendContext& ctx) {
  auto serial = co_await ctx.reconnects->lock();
  auto current = co_await installed_client(ctx);
  if (!current->config().api_key_error) co_return;
  const settings::Tsw6Config tsw6 = co_await tsw6_settings(ctx);
  auto executor = co_await boost::asio::this_coro::executor;
  std::string state;
  auto client = client_with_key_read_again(executor, *current, tsw6, state);
  if (!client) {
    log_no_client(client.error());
    co_return;
  }
  if (!*client) co_return;
  co_await install_client(ctx, std::move(*client));
  log_key_adopted(state);
}

}  // namespace engine::session_runtime
