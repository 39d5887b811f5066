/*
 * Hands a client factory to replace_tsw_client and turns its outcome into either a Tsw6 error or a
 * log entry that says whether a running session was restarted.
 */
#include "engine/commands/game/tsw_config.hpp"

#include <boost/asio/this_coro.hpp>

#include "engine/session_runtime/client_swap.hpp"
#include "logging/logging.hpp"

namespace engine::commands::game {

namespace {

constexpr const char* kTarget = "engine::commands::game";

}  // namespace

runtime::Task<common::Result<void, core::Error>> apply_tsw6_config(
    GameCommandParts e, ::engine::settings::Tsw6Config tsw6) {
  auto executor = co_await boost::asio::this_coro::executor;
  // The factory borrows executor and tsw6 from this coroutine's frame. Both stay valid because the
  // frame is suspended here until the swap has finished.
  auto swapped = co_await session_runtime::replace_tsw_client(
      session_runtime::BackendContext::from(e), [&](const tsw_client::TswClient&) {
        return tsw_client::TswClient::create(executor, tsw_config_from(tsw6, read_api_key(tsw6)));
      });
  if (!swapped)
    co_return common::unexpected(
        core::Error::tsw6({swapped.error().message(), swapped.error().debug()}));
  LOG_INFO(kTarget, "TSW6 connection config changed",
           {{"host", tsw6.host},
            {"port", tsw6.port},
            {"active_session", *swapped == session_runtime::ClientSwap::Restarted}});
  co_return common::Result<void, core::Error>{};
}

}  // namespace engine::commands::game
