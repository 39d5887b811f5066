#include <boost/asio/this_coro.hpp>

#include "dispatcher/direct_writer.hpp"
#include "engine/startup/builders.hpp"
#include "tsw_discovery/service.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::startup {

runtime::Task<common::Result<TswLink, core::Error>> tsw_link(runtime::Runtime& rt,
                                                             const settings::Settings& config) {
  // A key file that is missing or cannot be read is logged and leaves the key empty; a session
  // reads it again while there is none.
  auto executor = co_await boost::asio::this_coro::executor;
  auto client = tsw_client::TswClient::create(
      executor, tsw_config_from(config.tsw6, read_api_key(config.tsw6)));
  if (!client) {
    co_return common::unexpected(
        core::Error::tsw6(core::ComponentError{client.error().message(), client.error().debug()}));
  }

  // Each service shares the client.
  TswLink link;
  link.watchdog = core::make_async_lock<std::shared_ptr<tsw_client::watchdog::Watchdog>>(
      tsw_client::watchdog::Watchdog::create(*client));
  link.discovery = std::make_shared<tsw_discovery::service::DiscoveryService>(*client);
  link.subscriptions = std::make_shared<tsw_subs::SubscriptionManager>(rt, *client);
  link.direct_input = std::make_shared<dispatcher::DirectInputWriter>(*client);
  link.direct_input_map = core::make_async_lock<dispatcher::DirectInputMap>();
  link.connection = core::make_async_mutex<core::ConnectionInfo>(
      core::ConnectionInfo{core::ConnectionStatus::Disconnected, config.tsw6.host, config.tsw6.port,
                           core::Error::no_active_tsw_session().text()});
  link.tsw_client = core::make_async_lock<std::shared_ptr<tsw_client::TswClient>>(*client);
  co_return link;
}

}  // namespace engine::startup
