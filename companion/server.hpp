// The companion display server: start and stop, the accept loop, one task per connection with
// its routes (files, the page, pairing, commands, the event stream), the device check, and the
// desktop's decisions about devices (approve, reject, kick).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "companion/http.hpp"
#include "companion/state.hpp"

namespace companion {

using StatusResult = common::Result<CompanionDisplayStatus, std::string>;

// KESTRELINK_COMPANION_PORT when it holds a port from 1 to 65535, else the setting unless 0,
// else 51160.
std::uint16_t resolve_companion_port(std::uint16_t setting);
std::optional<std::uint16_t> parse_port_variable(std::string_view text);
// The outward local IPv4 address, or none.
std::optional<std::string> detect_lan_address();

// Stops a running server, binds 0.0.0.0 at the resolved port and starts accepting. A failed
// start keeps its reason in the status (state error) and publishes it.
boost::asio::awaitable<StatusResult> start_server(CompanionServerContext ctx);
boost::asio::awaitable<CompanionDisplayStatus> stop_server(CompanionServerContext ctx);
// Moves a running server to `port`, with the lifecycle lock held by the caller: the new port is
// bound first; a failed bind leaves the old server serving and answers the reason with its kind.
// Nothing to do while the server is stopped.
boost::asio::awaitable<engine::CompanionPortChange> change_port(CompanionServerContext ctx,
                                                                std::uint16_t port);

StatusResult approve_pairing(const CompanionServerContext& ctx, std::string_view code);
StatusResult reject_pairing(const CompanionServerContext& ctx, std::string_view code);
// Removes the device's trust, ends its stream and saves; fails only when the save fails (the
// device stays untrusted in memory).
StatusResult kick_client(const CompanionServerContext& ctx, std::string_view client_id);

// Whether the id and secret belong to a trusted device; records the address and time if so.
bool verify_device(const CompanionServerContext& ctx, std::string_view device_id,
                   std::string_view device_secret, const std::string& remote_addr);
// Whether query parameter "t" is the running server's token.
bool check_token(const CompanionServerContext& ctx, std::string_view target);

// What a paired device's command gets while no companion command table is installed: the
// desktop's own acts are refused as desktop-only, the status is answered in its companion form,
// anything else is not available.
boost::asio::awaitable<common::Result<nlohmann::json, std::string>> builtin_companion_invoke(
    CompanionServerContext ctx, std::string command, nlohmann::json args);

// One accepted connection, start to close; `slot` counts it among the strangers' connections
// until its head shows a paired device, which then has a place of its own.
boost::asio::awaitable<void> companion_http_handler(tcp::socket socket, CompanionServerContext ctx,
                                                    ConnectionSlot slot = {});

}  // namespace companion
