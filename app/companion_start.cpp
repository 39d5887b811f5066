/*
 * Sets up the companion server for a running engine and hands back its context. The listening
 * options, the port-change hook and the command routes are put in place first; the saved settings
 * then decide whether a separate task starts the server.
 */
#include "app/companion_start.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include "app/commands.hpp"
#include "companion/server.hpp"
#include "engine/settings/data_folders.hpp"
#include "engine/settings/settings.hpp"
#include "logging/logging.hpp"

namespace app {

runtime::Task<void> companion_autostart_task(companion::CompanionServerContext server) {
  auto started = co_await companion::start_server(server);
  if (!started) {
    LOG_WARN("companion_display", "failed to auto-start companion display",
             {{"error", started.error()}});
  }
}

runtime::Task<companion::CompanionServerContext> start_companion(
    runtime::Runtime& rt, std::shared_ptr<engine::Engine> engine, CompanionStart options) {
  auto server =
      companion::load_companion_auth_files(companion::EngineView::from(*engine), &rt,
                                           engine::settings::config_dir(), std::move(options.ui));
  server->updates_off = options.updates_off;
  if (options.loopback) {
    server->listen_address = boost::asio::ip::address_v4::loopback();
    server->system_port = true;
  }
  engine->shell_links.companion_port_change = [server](std::uint16_t port) {
    return companion::change_port(server, port);
  };
  commands::install_companion_commands(server, engine);

  bool auto_start = false;
  {
    // The flag is copied out so that the read lock is released before the start is spawned.
    auto guard = co_await engine->stores.settings->lock.read();
    auto_start = engine->stores.settings->value.companion_display.auto_start;
  }
  // Not awaited: the caller gets the context without waiting for the server to listen, and a
  // failed start does not fail this call.
  if (auto_start) (void)rt.spawn(companion_autostart_task(server));
  co_return server;
}

}  // namespace app
