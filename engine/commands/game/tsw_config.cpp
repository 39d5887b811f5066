#include "engine/commands/game/tsw_config.hpp"

#include "engine/session_runtime/backends.hpp"
#include "engine/session_status/status.hpp"
#include "game_sessions/records.hpp"
#include "logging/logging.hpp"
#include "tsw_client/watchdog.hpp"
#include "tsw_discovery/service.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::commands::game {

namespace {

constexpr const char* kTarget = "engine::commands::game";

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

// A stop or a start may have run since the caller looked; the sequence lock keeps the answer
// true until the runtime is up again.
runtime::Task<bool> restart_if_still_active(GameCommandParts e,
                                            const session_runtime::BackendContext& ctx) {
  auto serial = co_await e.session_sequence->mutex.lock();
  if (!co_await e.session_manager->is_tsw_session_active()) co_return false;
  co_await session_runtime::start_tsw_runtime(ctx);
  co_return true;
}

}  // namespace

runtime::Task<common::Result<void, core::Error>> apply_tsw6_config(GameCommandParts e,
                                                                   settings::Tsw6Config tsw6) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto created = tsw_client::TswClient::create(executor, tsw_config_from(tsw6, read_api_key(tsw6)));
  if (!created)
    co_return common::unexpected(
        core::Error::tsw6({created.error().message(), created.error().debug()}));
  std::shared_ptr<tsw_client::TswClient> client = std::move(*created);
  auto watchdog = tsw_client::watchdog::Watchdog::create(client);

  const bool active = co_await e.session_manager->is_tsw_session_active();
  const bool other_game = co_await other_game_session_running(*e.session_manager);
  const session_runtime::BackendContext ctx = session_runtime::BackendContext::from(e);
  if (!other_game) {
    co_await session_runtime::abort_session_tasks(ctx.tsw_tasks());
    co_await e.subscriptions->stop_all_and_wait();
  }
  if (active) {
    std::shared_ptr<tsw_client::TswClient> old;
    {
      auto guard = co_await e.tsw_client->lock.read();
      old = e.tsw_client->value;
    }
    if (old) co_await session_runtime::delete_dashboard_subscriptions(old);
  }
  e.discovery->set_client(client);
  e.subscriptions->set_client(client);
  {
    auto guard = co_await e.tsw_client->lock.write();
    e.tsw_client->value = client;
  }
  {
    auto guard = co_await e.watchdog->lock.write();
    e.watchdog->value = watchdog;
  }
  bool restarted = false;
  if (active) restarted = co_await restart_if_still_active(e, ctx);
  if (!restarted) {
    core::ConnectionInfo info{core::ConnectionStatus::Disconnected, tsw6.host, tsw6.port,
                              core::Error::no_active_tsw_session().text()};
    {
      auto guard = co_await e.connection->mutex.lock();
      e.connection->value = info;
    }
    (void)e.event_tx.send(core::events::Connection{std::move(info)});
  }
  LOG_INFO(kTarget, "TSW6 connection config changed",
           {{"host", tsw6.host}, {"port", tsw6.port}, {"active_session", restarted}});
  co_return common::Result<void, core::Error>{};
}

}  // namespace engine::commands::game
