// Putting a new Train Sim World client in place of the current one: for changed connection
// settings, and for a key file that reads otherwise than when the client was built (the game
// writes its key file the first time it runs with its interface on, which may be after this
// program started).
//
// Swaps run one at a time under the link's reconnect lock, which none of them holds while it
// waits for the session sequence lock: a change of the connection settings, a key file read
// again, a session's start and a reconnect of the watchdog take the sequence lock first and then
// the reconnect lock, so that no swap lands inside a session's start or stop.
#pragma once

#include <functional>
#include <memory>

#include "common/result.hpp"
#include "engine/session_runtime/backends.hpp"
#include "engine/settings/sections.hpp"
#include "tsw_client/client.hpp"
#include "tsw_client/watchdog.hpp"

namespace engine::session_runtime {

enum class ClientSwap : std::uint8_t {
  Unchanged,  // nothing was to change
  Replaced,   // no Train Sim World session ran: the connection is marked disconnected
  Restarted,  // the running session's tasks started again on the new client
};

// Makes the client to put in place of `current`: null when nothing is to change.
using ClientChange =
    std::function<common::Result<std::shared_ptr<tsw_client::TswClient>, tsw_client::TswError>(
        const tsw_client::TswClient& current)>;

// Puts the client that `change` makes, with a watchdog of its own, in place of the current ones,
// under the session sequence lock. A running Train Sim World session has its tasks stopped, its
// groups removed from the game through the old client and its tasks started again on the new
// one; without one the connection is marked disconnected. A session of another game keeps its
// tasks. The old game is waited for half a second at most, whatever the request time-out. The
// failure to build the client changes nothing.
runtime::Task<common::Result<ClientSwap, tsw_client::TswError>> replace_tsw_client(
    BackendContext ctx, ClientChange change);

// `current` with the key as `tsw6` reads it now: its key, or no key and the file's failure.
tsw_client::TswConfig with_key_read_again(tsw_client::TswConfig current,
                                          const settings::Tsw6Config& tsw6);

// For a running Train Sim World session: reads the key file of the settings in force again and,
// when it reads otherwise than the current client has it, puts a client with that key in place
// and starts the session's tasks again on it, under the session sequence lock.
runtime::Task<ClientSwap> refresh_api_key(BackendContext ctx);

// For the watchdog of a session on `client`: while the game refuses the key, or `client` has
// none because its file could not be read, each reconnect attempt has the key file read again
// (refresh_api_key in a task of its own, one at a time).
tsw_client::watchdog::AttemptHook api_key_refresh_hook(
    BackendContext ctx, std::shared_ptr<const tsw_client::TswClient> client);

// At a session's start, before its tasks run: a current client without a key because its file
// could not be read is replaced by one with what the file holds now. The caller has stopped
// the session's tasks.
runtime::Task<void> adopt_api_key_at_start(const BackendContext& ctx);

}  // namespace engine::session_runtime
