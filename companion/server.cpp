/*
 * Runs the HTTP server that lets phones on the local network pair with the desktop, send commands
 * and follow an event stream. Starting binds a listener, installs a running record with its URL
 * and token, and spawns an accept loop; a connection that finds a free slot gets its own
 * coroutine, which reads one request and routes it. Pairing requests wait under a code until the
 * desktop decides, and approved devices then prove themselves by id and secret. Shared state sits
 * in `ctx->data` under `mu`, which is released before anything is awaited, saved or published.
 */
#include "companion/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <vector>

#include "codec/read.hpp"
#include "common/unicode.hpp"
#include "companion/give_way.hpp"
#include "companion/requests.hpp"
#include "companion/stream.hpp"
#include "logging/logging.hpp"
#include "runtime/sockets.hpp"
#include "runtime/timer.hpp"

namespace companion {

namespace asio = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "companion_display";
// Results come back as a tuple with the error code first, so a failed wait is a value to test and
// not an exception.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kCodeNotFound = "pairing code not found or expired";

std::string sys_text(const boost::system::error_code& ec) { return ec.message(); }

// Each step runs only if the ones before it succeeded, so the first error is the one returned. The
// acceptor is closed on failure, which lets bind_listener open the same object again for its
// second try.
boost::system::error_code listen_on(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code ec = runtime::open_cloexec(acceptor, endpoint.protocol());
  // Has to be set before the bind; without it a restart can be refused while old connections of
  // the port are still in TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // The loop accepts itself once the listener is readable, and never waits in the accept.
  if (!ec) acceptor.native_non_blocking(true, ec);
  if (ec) {
    // A separate code, so that closing does not overwrite the error being returned.
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

// Opens the listener on the chosen address, or on all IPv4 interfaces when none is set. With
// `system_port` the system picks the port, except when `moving`: change_port passes true because
// it was asked for one particular port.
common::Result<std::shared_ptr<tcp::acceptor>, ServerError> bind_listener(
    const CompanionServerContext& ctx, std::uint16_t port, bool moving = false) {
  auto acceptor = std::make_shared<tcp::acceptor>(ctx->runtime->executor());
  const auto address = ctx->listen_address.value_or(asio::ip::address_v4::any());
  boost::system::error_code ec;
  if (ctx->system_port && !moving) {
    // A start after a stop takes the port of the run before while it is free, as the setting's
    // port would be: a phone that waits at that address comes back.
    std::uint16_t earlier = 0;
    {
      std::lock_guard lock(ctx->mu);
      earlier = ctx->data.system_port_taken;
    }
    // Having no earlier port is treated like a port in use, so both cases fall to the second try
    // with port 0, where the system picks a free one. After a run on port 40123, that port is
    // tried first and 0 only if it fails.
    ec = earlier != 0 ? listen_on(*acceptor, {address, earlier}) : asio::error::address_in_use;
    if (ec) ec = listen_on(*acceptor, {address, 0});
  } else {
    ec = listen_on(*acceptor, {address, port});
  }
  if (ec) {
    // asio's access_denied is EACCES; EPERM is a code of its own, and both are reported as a port
    // that is not permitted.
    const auto kind = ec == asio::error::address_in_use ? CompanionErrorKind::PortInUse
                      : ec == asio::error::access_denied || ec.value() == EPERM
                          ? CompanionErrorKind::PortNotPermitted
                          : CompanionErrorKind::StartFailed;
    return common::unexpected(ServerError{
        "failed to bind LAN companion server on port " + std::to_string(port) + ": " +
            sys_text(ec) +
            ". Close the other Kestrelink instance or choose another companion display port in "
            "Settings.",
        kind, port});
  }
  return acceptor;
}

// Errors that can pass while the listener stays usable, such as a shortage of descriptors or
// memory, or a peer that aborted. accept_loop retries these and ends on others: EMFILE is retried,
// EBADF ends the loop. The category is compared first because the same number can mean something
// else in another one.
bool transient_accept_error(const boost::system::error_code& ec) {
  const int v = ec.value();
  return ec.category() == boost::system::system_category() &&
         (v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM || v == ECONNABORTED ||
          v == EPROTO || v == EPERM || v == EINTR || v == EAGAIN);
}

// Takes the running record out: ends every stream, telling the phones why, and the accept
// loop. Caller holds `mu`.
std::optional<runtime::JoinHandle<void>> take_running(ServerData& data, StreamEnd why) {
  if (!data.running) return std::nullopt;
  auto run = std::move(*data.running);
  data.running.reset();
  for (auto& [id, client] : run.clients) {
    // Sending consumes the kick handle. The result is dropped, as a stream that has already ended
    // needs no telling.
    if (client.kick) (void)std::move(*client.kick).send(why);
  }
  // Aborting only asks the loop to end. The handle is returned so that stop_locked can join it
  // after releasing `mu`, which the loop takes on its own error path.
  if (run.accept_task) run.accept_task->abort();
  return std::move(run.accept_task);
}

// Takes socket, context and slot by value, so the coroutine frame owns them after accept_loop has
// gone on to the next connection.
asio::awaitable<void> connection_task(tcp::socket socket, CompanionServerContext ctx,
                                      ConnectionSlot slot) {
  co_await companion_http_handler(std::move(socket), ctx, std::move(slot));
}

void refuse_busy(tcp::socket& socket) {
  // The answer fits a fresh socket's buffer: written without waiting, or not at all.
  boost::system::error_code ec;
  // Comes before the write because this runs inside the accept loop, where a blocking write to a
  // slow peer would hold up the connections behind it.
  socket.non_blocking(true, ec);
  const std::string text =
      response_text(503, "Service Unavailable", kTextPlain, "Too many companion connections.");
  socket.write_some(asio::buffer(text), ec);
  socket.close(ec);
}

// Accepts connections until it is aborted or the listener fails for good. `generation` names the
// run this loop belongs to, so a loop that fails late cannot take down the record of a newer
// server.
asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor,
                                  CompanionServerContext ctx, std::uint64_t generation) {
  auto backoff = 50ms;
  for (;;) {
    auto [ec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, kNoThrow);
    // A cancelled wait is no broken listener, so it is neither retried nor reported.
    if (ec == asio::error::operation_aborted) co_return;
    tcp::socket socket(acceptor->get_executor());
    if (!ec) {
      ec = runtime::accept_cloexec(*acceptor, socket);
      // The peer gave up before it was accepted.
      if (ec == asio::error::try_again || ec == asio::error::would_block) continue;
    }
    if (ec && transient_accept_error(ec)) {
      LOG_WARN(kTarget, "companion accept failed; retrying", {{"error", sys_text(ec)}});
      co_await runtime::sleep(backoff);
      // Doubles up to a ceiling: 50, 100, 200, 400, 800, 1600, then 2000 ms. The pause keeps the
      // loop from spinning on a listener that stays readable, and the next successful accept sets
      // it back to 50 ms.
      backoff = std::min<std::chrono::milliseconds>(backoff * 2, 2000ms);
      continue;
    }
    if (ec) {
      // Declared outside the block so that the handle is dropped after `mu` is released. It
      // belongs to this very task, which take_running aborts, so nothing may be awaited between
      // that call and the return.
      std::optional<runtime::JoinHandle<void>> own;
      {
        std::lock_guard lock(ctx->mu);
        if (ctx->data.running && ctx->data.running->generation == generation) {
          // A dead listener is no running server: the status tells the error instead.
          ctx->data.last_error =
              ServerError{"LAN companion accept failed: " + sys_text(ec),
                          CompanionErrorKind::AcceptFailed, ctx->data.running->port};
          own = take_running(ctx->data, StreamEnd::SharingStopped);
        }
      }
      LOG_WARN(kTarget, "companion accept loop ended", {{"error", sys_text(ec)}});
      publish_status(ctx);
      co_return;
    }
    backoff = 50ms;
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    // A peer that has already gone has no readable address and asks for its slot under an empty
    // text.
    auto slot = ctx->connections->acquire(peer_ec ? std::string() : peer.address().to_string());
    if (!slot) {
      refuse_busy(socket);
      continue;
    }
    (void)ctx->runtime->spawn(connection_task(std::move(socket), ctx, std::move(*slot)));
  }
}

// Turns a bound listener into the running server. Token and LAN address are looked up before `mu`
// is taken; under the lock the old state is cleared and the new record swapped in.
StatusResult install_running(const CompanionServerContext& ctx,
                             std::shared_ptr<tcp::acceptor> acceptor) {
  boost::system::error_code ec;
  // The port is asked of the listener, since after a bind to port 0 only the system knows it.
  const auto local = acceptor->local_endpoint(ec);
  if (ec) {
    acceptor->close(ec);
    return common::unexpected("failed to read LAN companion address: " + sys_text(ec));
  }
  std::string token = load_or_create_companion_token(ctx);
  // Without a route the URL falls back to loopback, which reaches the server from this machine
  // only.
  const std::string lan = detect_lan_address().value_or("127.0.0.1");
  RunningCompanionServer run;
  // check_token looks for the token in the same `t` parameter, so the two have to change together.
  run.url = "http://" + lan + ":" + std::to_string(local.port()) + "/?t=" + token;
  run.token = std::move(token);
  run.bound_addr = local.address().to_string() + ":" + std::to_string(local.port());
  run.port = local.port();
  std::optional<runtime::JoinHandle<void>> stale;
  {
    std::lock_guard lock(ctx->mu);
    // Remembered for the next start, when bind_listener tries this port first.
    if (ctx->system_port) ctx->data.system_port_taken = run.port;
    run.generation = ctx->next_generation++;
    // Spawned with `mu` held: a loop that fails at once has to wait for the lock, and then finds
    // its own generation installed. Spawning it earlier could let it look before the record is
    // there and leave a dead server shown as running.
    run.accept_task = ctx->runtime->spawn(accept_loop(std::move(acceptor), ctx, run.generation));
    ctx->data.last_error.reset();
    // A new run begins without open pairing requests or rejections; trusted devices stay.
    ctx->data.pending_pairings.clear();
    ctx->data.rejected_devices.clear();
    // start_server and change_port stop the old run first, so there is normally no record left
    // here. One that is still present is ended before it is replaced, so its streams are told.
    stale = take_running(ctx->data, StreamEnd::SharingStopped);
    ctx->data.running = std::move(run);
  }
  publish_status(ctx);
  return status(ctx);
}

// Ends the run and waits for its accept loop. With nothing running it still clears the pairings,
// releases held outputs and publishes, so start_server can call it without asking first.
asio::awaitable<CompanionDisplayStatus> stop_locked(const CompanionServerContext& ctx,
                                                    StreamEnd why) {
  std::optional<runtime::JoinHandle<void>> accept;
  {
    std::lock_guard lock(ctx->mu);
    accept = take_running(ctx->data, why);
    ctx->data.pending_pairings.clear();
    ctx->data.rejected_devices.clear();
  }
  // Streamless phones too: nobody can let go of a key once the server is gone.
  ctx->held_outputs.release_everything();
  // The listener closes when its loop has unwound, so the port is free once this returns.
  if (accept) (void)co_await accept->join();
  publish_status(ctx);
  co_return status(ctx);
}

asio::awaitable<std::uint16_t> configured_port(const CompanionServerContext& ctx) {
  std::uint16_t setting = 0;
  {
    // The settings lock is held just for the copy; the environment variable is looked at after it
    // is released.
    const auto& lock = ctx->engine.settings;
    auto guard = co_await lock->lock.read();
    setting = lock->value.companion_display.port;
  }
  co_return resolve_companion_port(setting);
}

}  // namespace

// Reads a decimal port from 1 to 65535 with at most one leading plus sign; any other character, a
// space included, gives nullopt. "+8080" gives 8080, while "0", "+" and an empty text give
// nullopt.
std::optional<std::uint16_t> parse_port_variable(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so `n` is at most 65535 before the next step, and 65535 * 10 + 9
    // fits 32 bits. "65536" stops here at its last digit, and a long run of digits cannot wrap
    // round to a valid port.
    if (n > 65535) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

// The environment variable wins over the setting when it parses; an unusable value is passed over
// without a message. A setting of 0 stands for the default port.
std::uint16_t resolve_companion_port(std::uint16_t setting) {
  if (const char* v = std::getenv("KESTRELINK_COMPANION_PORT")) {
    if (auto port = parse_port_variable(v)) return *port;
  }
  return setting == 0 ? kDefaultPort : setting;
}

// Finds this machine's own address by letting the system choose a route and reading the local end.
// The calls are synchronous, so the io_context is never run. When any step fails the result is
// nullopt, and install_running then uses loopback.
std::optional<std::string> detect_lan_address() {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  boost::system::error_code ec = runtime::open_cloexec(socket, asio::ip::udp::v4());
  if (!ec) socket.bind({asio::ip::address_v4::any(), 0}, ec);
  // Connecting a datagram socket sends nothing; it only picks the route and its local address.
  if (!ec) socket.connect({asio::ip::make_address_v4("192.0.2.1"), 80}, ec);
  if (ec) return std::nullopt;
  const auto local = socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  return local.address().to_string();
}

// Restarts as well as starts: whatever runs is stopped before the port is read, so a failed start
// leaves sharing off. The lifecycle lock is held to the end, which keeps another start_server or
// stop_server from cutting in.
asio::awaitable<StatusResult> start_server(CompanionServerContext ctx) {
  auto guard = co_await ctx->lifecycle().lock();
  (void)co_await stop_locked(ctx, StreamEnd::SharingStopped);
  const std::uint16_t port = co_await configured_port(ctx);
  auto acceptor = bind_listener(ctx, port);
  auto started = acceptor ? install_running(ctx, std::move(*acceptor))
                          : StatusResult(common::unexpected(acceptor.error().text));
  if (!started) {
    // The status keeps why sharing did not start, for the page and for a start that nobody
    // waits for (the one at launch).
    {
      std::lock_guard lock(ctx->mu);
      // Moving the pointer out above does not turn `acceptor` into a failure, so it still tells
      // which step failed: installing, reported as StartFailed, or binding, which brings its own
      // kind and port.
      ctx->data.last_error =
          acceptor ? ServerError{started.error(), CompanionErrorKind::StartFailed, port}
                   : acceptor.error();
    }
    publish_status(ctx);
  }
  co_return started;
}

// Takes the same lifecycle lock as start_server, so a stop asked for during a start waits and then
// ends the server that the start brought up.
asio::awaitable<CompanionDisplayStatus> stop_server(CompanionServerContext ctx) {
  auto guard = co_await ctx->lifecycle().lock();
  co_return co_await stop_locked(ctx, StreamEnd::SharingStopped);
}

namespace {

// The failure as the status would name it, for the settings save that asked for the move.
engine::CompanionPortRefusal port_refusal(ServerError error, std::uint16_t port) {
  // The pointer to `kind` serves to pick the codec_describe overload of its type, and name_of
  // turns the value into text. An error without a port is reported with the port that was asked
  // for.
  return {std::move(error.text), std::string(codec_describe(&error.kind).name_of(error.kind)),
          error.port.value_or(port)};
}

}  // namespace

// Moves a running server to the port that `setting` resolves to. The new listener is bound before
// the old server is stopped, so when the port cannot be had the old one carries on undisturbed.
asio::awaitable<engine::CompanionPortChange> change_port(CompanionServerContext ctx,
                                                         std::uint16_t setting) {
  const std::uint16_t port = resolve_companion_port(setting);
  {
    std::lock_guard lock(ctx->mu);
    // With no server running, or with the environment variable keeping the port where it is, there
    // is nothing to move, and an empty change counts as success.
    if (!ctx->data.running || ctx->data.running->port == port) {
      co_return engine::CompanionPortChange{};
    }
  }
  auto acceptor = bind_listener(ctx, port, true);
  if (!acceptor) co_return common::unexpected(port_refusal(std::move(acceptor).error(), port));
  (void)co_await stop_locked(ctx, StreamEnd::Moved);
  auto installed = install_running(ctx, std::move(*acceptor));
  if (!installed) {
    co_return common::unexpected(port_refusal(
        ServerError{std::move(installed).error(), CompanionErrorKind::StartFailed, port}, port));
  }
  co_return engine::CompanionPortChange{};
}

// ---- Device decisions --------------------------------------------------------------------------

namespace {

// The IP address of a peer address text ("a.b.c.d:port", "[v6]:port"); a text without a
// port as it is.
std::string address_of(std::string_view peer) {
  // In "[::1]:80" the bracket closes at index 4, so 4 - 1 = 3 characters from index 1 are kept:
  // "::1". Without a closing bracket the rest of the text is taken.
  if (peer.starts_with('[')) {
    const auto close = peer.find(']');
    return std::string(peer.substr(1, close == std::string_view::npos ? peer.npos : close - 1));
  }
  const auto colon = peer.rfind(':');
  // More than one colon outside brackets means a bare IPv6 address, which a cut at the last colon
  // would damage: "::1" comes back whole, as does "unknown".
  if (colon == std::string_view::npos || peer.find(':') != colon) return std::string(peer);
  return std::string(peer.substr(0, colon));
}

// The pending pairing holding this code once the expired ones are gone. Caller holds `mu`.
auto find_pending_code(ServerData& data, std::string_view code, std::uint64_t now) {
  // Expired entries go first, so an old code cannot be approved. The table is keyed by device id,
  // hence the walk over its values. The iterator returned is good only while the caller keeps
  // `mu`.
  purge_expired(data, now);
  return std::find_if(data.pending_pairings.begin(), data.pending_pairings.end(),
                      [&](const auto& p) { return p.second.code == code; });
}

}  // namespace

// Turns the pending pairing with this code into a trusted device. The table changes under `mu`,
// and a copy of it is saved after the release, so saving does not hold up connections that need
// the lock.
StatusResult approve_pairing(const CompanionServerContext& ctx, std::string_view code) {
  const auto now = ctx->now_ms();
  TrustedDevices copy;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(ctx->mu);
    auto& data = ctx->data;
    auto it = find_pending_code(data, code, now);
    if (it == data.pending_pairings.end()) return common::unexpected(std::string(kCodeNotFound));
    // Id and record are taken out before the erase, which destroys the entry they live in.
    const std::string id = it->first;
    PendingPairing pending = std::move(it->second);
    data.pending_pairings.erase(it);
    data.rejected_devices.erase(id);
    // Assigning replaces an older record of the same id, so a device that paired again with a new
    // secret is known by the new one alone.
    data.trusted_devices[id] = TrustedDeviceRecord{
        id, pending.secret_hash, pending.device_name, pending.user_agent, pending.remote_addr, now,
        now};
    copy = data.trusted_devices;
    // Drawn under the same lock as the copy, so the order of tickets is the order of the table's
    // states: of two saves, the one with the higher ticket carries the later copy.
    ticket = ++ctx->save_ticket;
  }
  (void)save_trusted_devices(ctx, copy, ticket);
  publish_status(ctx);
  return status(ctx);
}

// Trusted devices are not touched, so nothing is saved. The rejection lives in memory, where
// companion_pair_handler finds it when the device asks again, and a new start or a stop clears it.
StatusResult reject_pairing(const CompanionServerContext& ctx, std::string_view code) {
  const auto now = ctx->now_ms();
  {
    std::lock_guard lock(ctx->mu);
    auto& data = ctx->data;
    auto it = find_pending_code(data, code, now);
    if (it == data.pending_pairings.end()) return common::unexpected(std::string(kCodeNotFound));
    data.rejected_devices[it->first] = now;
    data.pending_pairings.erase(it);
  }
  publish_status(ctx);
  return status(ctx);
}

// Forgets a device wherever its id appears: trusted table, pending pairings and open streams. It
// is marked rejected as well, so its next pairing request is turned down instead of opening a new
// prompt.
StatusResult kick_client(const CompanionServerContext& ctx, std::string_view client_id) {
  const auto now = ctx->now_ms();
  TrustedDevices copy;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(ctx->mu);
    auto& data = ctx->data;
    // The addresses the device was seen at: pairings it asked for under other ids go too.
    std::set<std::string, std::less<>> addresses;
    if (auto it = data.trusted_devices.find(client_id); it != data.trusted_devices.end()) {
      if (it->second.last_remote_addr) addresses.insert(address_of(*it->second.last_remote_addr));
      data.trusted_devices.erase(it);
    }
    if (auto it = data.pending_pairings.find(client_id); it != data.pending_pairings.end()) {
      addresses.insert(it->second.requested_from);
      data.pending_pairings.erase(it);
    }
    data.rejected_devices[std::string(client_id)] = now;
    if (data.running) {
      auto& clients = data.running->clients;
      if (auto it = clients.find(client_id); it != clients.end()) {
        addresses.insert(address_of(it->second.remote_addr));
        // Sent before the erase, which destroys the handle the signal goes through.
        if (it->second.kick) (void)std::move(*it->second.kick).send(StreamEnd::Kicked);
        clients.erase(it);
      }
    }
    // Runs last, once all three tables have added their addresses. Other devices at the same
    // address lose their pending requests too, but not their trust.
    std::erase_if(data.pending_pairings,
                  [&](const auto& p) { return addresses.contains(p.second.requested_from); });
    copy = data.trusted_devices;
    ticket = ++ctx->save_ticket;
  }
  // The device's own release may never arrive now that its stream is ended.
  ctx->held_outputs.release_all(std::string(client_id));
  auto saved = save_trusted_devices(ctx, copy, ticket);
  publish_status(ctx);
  // The kick stands in memory even when saving failed; the caller learns of it after the status
  // has gone out.
  if (!saved) return common::unexpected(saved.error());
  return status(ctx);
}

// Checks an id and secret by comparing hashes, with the hash computed before `mu` is taken. A
// match also refreshes when and from where the device was last seen. That change is not saved
// here, but kick_client uses the address.
bool verify_device(const CompanionServerContext& ctx, std::string_view device_id,
                   std::string_view device_secret, const std::string& remote_addr) {
  const std::string hash = device_secret_hash(device_id, device_secret);
  const auto now = ctx->now_ms();
  std::lock_guard lock(ctx->mu);
  auto it = ctx->data.trusted_devices.find(device_id);
  if (it == ctx->data.trusted_devices.end() || !constant_time_equal(hash, it->second.secret_hash)) {
    return false;
  }
  it->second.last_seen_at_ms = now;
  it->second.last_remote_addr = remote_addr;
  return true;
}

// False whenever no server is running, even for a token that worked before, since the comparison
// is with the running record's own token.
bool check_token(const CompanionServerContext& ctx, std::string_view target) {
  const auto given = query_param(target, "t");
  if (!given) return false;
  std::lock_guard lock(ctx->mu);
  return ctx->data.running && constant_time_equal(*given, ctx->data.running->token);
}

// Answers commands when the context has no `invoker`. The status is the one command it carries
// out; desktop-only commands are refused with their own message, so a page can tell them from
// unknown ones.
asio::awaitable<common::Result<json, std::string>> builtin_companion_invoke(
    CompanionServerContext ctx, std::string command, json args) {
  (void)args;
  static constexpr std::string_view kDesktopOnly[] = {
      "approve_companion_display_pairing", "reject_companion_display_pairing",
      "kick_companion_display_client", "start_companion_display_session",
      "stop_companion_display_session"};
  for (auto name : kDesktopOnly) {
    if (command == name) co_return common::unexpected(command + " is desktop-only");
  }
  if (command == "get_companion_display_status") {
    co_return status_to_value(status_for_companion(status(ctx)));
  }
  co_return common::unexpected(std::string("command not available on companion"));
}

// ---- Connections -------------------------------------------------------------------------------

namespace {

// The shape of errors sent with a 4xx or 503 status by the JSON handlers. Failed commands use
// err_answer instead.
json error_body(std::string message) {
  return {{"message", std::move(message)}, {"status", "error"}};
}
// Built outside the coroutines: g++ 12 miscompiles string literals in their initialiser lists.
json one_member(const char* key, json value) {
  json out = json::object();
  out[key] = std::move(value);
  return out;
}
// An invoke is answered with one member, `ok` or `err`, under HTTP 200 in both cases, so the page
// has to look at the member to learn whether the command worked.
json err_answer(std::string text) { return one_member("err", std::move(text)); }
json ok_answer(json value) { return one_member("ok", std::move(value)); }
json status_answer(std::string_view status) { return one_member("status", std::string(status)); }
json pending_answer(const std::string& code) {
  json out = one_member("code", code);
  out["status"] = "pending";
  return out;
}

asio::awaitable<void> answer_json(tcp::socket& socket, std::uint16_t status_code,
                                  std::string_view reason, json body) {
  // By default dump throws on invalid UTF-8; `replace` writes U+FFFD in its place, so odd bytes in
  // a message or result do not cost the answer. `text` stays in the coroutine frame until the
  // write is done.
  const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  (void)co_await write_response(socket, status_code, reason, kJson, text);
}

asio::awaitable<void> unauthorized(tcp::socket& socket) {
  (void)co_await write_response(socket, 401, "Unauthorized", kTextPlain, kUnauthorizedBody);
}

asio::awaitable<void> not_found(tcp::socket& socket) {
  (void)co_await write_response(socket, 404, "Not Found", kTextPlain, kNotFoundBody);
}

// Characters of a well-formed UTF-8 text: the bytes that start one.
std::size_t char_count(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx and are passed over. For the two-byte character 0xC3
  // 0xA9, 0xC3 & 0xC0 is 0xC0 and counts, 0xA9 & 0xC0 is 0x80 and does not, so the count is 1.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The oldest pending pairing of the address holding the most gives way. Caller holds `mu`.
void drop_one_pending(ServerData& data) {
  auto& pending = data.pending_pairings;
  const auto victim = place_to_give_way(
      pending.begin(), pending.end(),
      [](const auto& p) -> const std::string& { return p.second.requested_from; },
      [](const auto& a, const auto& b) {
        return a.second.requested_at_ms < b.second.requested_at_ms;
      },
      [](const auto&) { return true; });
  if (victim != pending.end()) pending.erase(victim);
}

// Answers a phone that asks to pair, and asks again while it waits. The request itself is checked
// first; then one pass under `mu` picks the answer: trusted, rejected, pending with a code, or
// refused.
asio::awaitable<void> companion_pair_handler(tcp::socket& socket, const std::string& remote,
                                             const std::string& remote_ip,
                                             const HttpRequest& request,
                                             const CompanionServerContext& ctx) {
  if (!check_token(ctx, request.path)) co_return co_await unauthorized(socket);
  // Tested before parsing, so that a transfer cut short is not answered as a JSON syntax error.
  if (request.body.size() != request.content_length) {
    co_return co_await answer_json(socket, 400, "Bad Request",
                                   error_body("incomplete request body"));
  }
  auto pair = read_pair_request(request.body);
  if (!pair) co_return co_await answer_json(socket, 400, "Bad Request", error_body(pair.error()));
  if (common::trim_white_space(pair->device_id).empty() ||
      pair->device_secret.size() < kMinDeviceSecretBytes) {
    co_return co_await answer_json(socket, 400, "Bad Request",
                                   error_body("invalid device credential"));
  }
  // The desktop shows the name in its prompt.
  if (pair->device_name && char_count(*pair->device_name) > kMaxDeviceNameChars) {
    co_return co_await answer_json(socket, 400, "Bad Request",
                                   error_body("device name longer than " +
                                              std::to_string(kMaxDeviceNameChars) + " characters"));
  }
  const auto now = ctx->now_ms();
  const std::string hash = device_secret_hash(pair->device_id, pair->device_secret);
  std::optional<std::string> agent;
  if (auto it = request.headers.find("user-agent"); it != request.headers.end()) agent = it->second;
  json answer;
  // Filled under the lock and sent after it, so the coroutine never waits on the network while
  // holding `mu`.
  std::optional<std::pair<std::uint16_t, std::string>> refused;
  bool added = false;
  {
    std::lock_guard lock(ctx->mu);
    auto& data = ctx->data;
    purge_expired(data, now);
    const auto trusted = data.trusted_devices.find(pair->device_id);
    const auto rejected = data.rejected_devices.find(pair->device_id);
    const auto pending = data.pending_pairings.find(pair->device_id);
    // Runs only once the branches before it have been passed over, so a phone that is already
    // waiting is not held to the limit for its address.
    const auto from_here = [&] {
      return static_cast<std::size_t>(
          std::count_if(data.pending_pairings.begin(), data.pending_pairings.end(),
                        [&](const auto& p) { return p.second.requested_from == remote_ip; }));
    };
    // A known id with another secret fails here and goes on like a new device; its trusted record
    // stays until approve_pairing replaces it. Being tested first, a match also wins over a
    // rejection.
    if (trusted != data.trusted_devices.end() &&
        constant_time_equal(trusted->second.secret_hash, hash)) {
      auto& d = trusted->second;
      d.last_seen_at_ms = now;
      d.last_remote_addr = remote;
      // Name and agent change only when the phone sent them, so a request without them does not
      // blank the record.
      if (pair->device_name) d.device_name = pair->device_name;
      if (agent) d.user_agent = agent;
      answer = status_answer("trusted");
    } else if (rejected != data.rejected_devices.end()) {
      answer = status_answer("rejected");
    } else if (pending != data.pending_pairings.end()) {
      if (constant_time_equal(pending->second.secret_hash, hash)) {
        // Only the last contact is refreshed. requested_at_ms stays, so asking again does not save
        // a pairing from drop_one_pending.
        pending->second.last_seen_at_ms = now;
        pending->second.remote_addr = remote;
        answer = pending_answer(pending->second.code);
      } else {
        // Replacing it would let another secret take the code that the desktop already shows.
        refused.emplace(409, "a pairing for this device is already waiting");
      }
    } else if (from_here() >= kMaxPendingPairingsPerAddress) {
      refused.emplace(503, "too many pending pairings from this address");
    } else {
      // A full table would otherwise keep every phone from asking until the oldest expired.
      if (data.pending_pairings.size() >= kMaxPendingPairings) drop_one_pending(data);
      // `remote` carries the port, which differs between connections; `remote_ip` is the part that
      // the limit per address and kick_client compare.
      PendingPairing p{hash,
                       new_pairing_code(data.pending_pairings),
                       pair->device_name,
                       agent,
                       remote,
                       now,
                       now,
                       remote_ip};
      answer = pending_answer(p.code);
      data.pending_pairings[pair->device_id] = std::move(p);
      added = true;
    }
  }
  // A repeated request publishes nothing; only a new entry needs the prompt and a watch on its
  // expiry.
  if (added) {
    // The desktop's prompt shows it at once, whatever view is open.
    publish_status_soon(ctx);
    watch_pairing_expiry(ctx);
  }
  if (refused) {
    const std::string_view reason = refused->first == 409 ? "Conflict" : "Service Unavailable";
    co_return co_await answer_json(socket, refused->first, reason,
                                   error_body(std::move(refused->second)));
  }
  co_await answer_json(socket, 200, "OK", answer);
}

// Runs one command for a paired device. Token and credential are checked before the body is
// parsed, so JSON from an unknown device is never read. A body that cannot be read and a command
// that fails both come back as an `err` member.
asio::awaitable<void> handle_invoke_request(tcp::socket& socket, const std::string& remote,
                                            const HttpRequest& request,
                                            const CompanionServerContext& ctx) {
  if (!check_token(ctx, request.path)) co_return co_await unauthorized(socket);
  if (request.body.size() != request.content_length) {
    co_return co_await answer_json(socket, 200, "OK", err_answer("incomplete request body"));
  }
  auto credential = device_credential_from_headers(request.headers);
  if (!credential) co_return co_await unauthorized(socket);
  if (!verify_device(ctx, credential->device_id, credential->device_secret, remote)) {
    co_return co_await unauthorized(socket);
  }
  // Copies and readers of the request recurse per level; a deeper one never reaches them.
  if (codec::json_text_nests_deeper(request.body)) {
    co_return co_await answer_json(socket, 400, "Bad Request",
                                   error_body("the request nests deeper than " +
                                              std::to_string(codec::kMaxDepth) + " levels"));
  }
  auto body = read_invoke_request(request.body);
  if (!body) co_return co_await answer_json(socket, 200, "OK", err_answer(body.error()));
  std::string command = std::move(body->cmd);
  json args = std::move(body->args);
  // Starts as an empty error because the type needs some value; one of the two branches replaces
  // it.
  common::Result<json, std::string> result = common::unexpected(std::string());
  if (ctx->invoker) {
    result = co_await ctx->invoker(ctx, credential->device_id, std::move(command), std::move(args));
  } else {
    result = co_await builtin_companion_invoke(ctx, std::move(command), std::move(args));
  }
  json answer = result ? ok_answer(std::move(*result)) : err_answer(result.error());
  co_await answer_json(socket, 200, "OK", answer);
}

// Serves files of the built-in interface without asking for a token. A path that is not found, or
// having no interface at all, ends in a 404.
asio::awaitable<void> serve_embedded_file(tcp::socket& socket, std::string_view trimmed,
                                          const CompanionServerContext& ctx) {
  EmbeddedUiTree::Bytes bytes;
  // One day by default. Files under assets/ get a year (365 * 86400 = 31536000 seconds) and
  // `immutable`, so a changed file there needs a new name to reach a browser that has the old one.
  std::string_view cache = "public, max-age=86400";
  if (trimmed.starts_with("dmi-icons/")) {
    // Cuts the 10 characters of "dmi-icons/"; the MIME type is still taken from the whole path.
    if (ctx->ui) bytes = ctx->ui->find_dmi_icon(trimmed.substr(10));
  } else {
    if (ctx->ui) bytes = ctx->ui->find(trimmed);
    if (trimmed.starts_with("assets/")) cache = "public, max-age=31536000, immutable";
  }
  if (!bytes) co_return co_await not_found(socket);
  (void)co_await write_cached_response(socket, 200, "OK", mime_type_for_path(trimmed), cache,
                                       *bytes);
}

constexpr std::string_view kFallbackPage =
    "<html><body>Companion display unavailable: frontend not built. Run <code>npm run "
    "build</code> in the ui/ directory.</body></html>";

asio::awaitable<void> serve_companion_page(tcp::socket& socket, const HttpRequest& request,
                                           const CompanionServerContext& ctx) {
  if (!check_token(ctx, request.path)) co_return co_await unauthorized(socket);
  // check_token has found the parameter, so the empty default is not reached.
  const std::string token = query_param(request.path, "t").value_or("");
  // Of the desktop's interface state only its language goes to a page that may not be paired.
  std::string language;
  {
    const auto& slot = ctx->engine.companion_ui_state;
    auto guard = co_await slot->lock.read();
    language = slot->value.language.value_or("");
  }
  const auto index = ctx->ui ? ctx->ui->find("index.html") : nullptr;
  std::string page;
  if (index) {
    // An index that is not valid UTF-8 is replaced by an empty text before the script goes in. The
    // policy sent with the page is built from the same token, updates flag and language, so both
    // calls have to be given the same values.
    page = inject_companion_token_script(
        common::is_valid_utf8(*index) ? std::string_view(*index) : std::string_view(), token,
        ctx->updates_off, language);
  } else {
    page = std::string(kFallbackPage);
  }
  (void)co_await write_response(socket, 200, "OK", "text/html; charset=utf-8", page,
                                companion_page_policy(token, ctx->updates_off, language));
}

}  // namespace

// Serves one request and returns. The slot may be evicted while the request is awaited, is settled
// once it is in, and is given up early by an event stream. Each wait is followed by a look at
// evicted(), since a newcomer may have taken the place meanwhile.
asio::awaitable<void> companion_http_handler(tcp::socket socket, CompanionServerContext ctx,
                                             ConnectionSlot slot) {
  boost::system::error_code ec;
  // Small answers and stream events go out at once instead of being held back by Nagle's
  // algorithm. A failure is ignored: `ec` is overwritten by the next call.
  socket.set_option(tcp::no_delay(true), ec);
  const auto peer = socket.remote_endpoint(ec);
  const std::string remote = ec ? std::string("unknown") : peer_text(peer);
  const std::string remote_ip = ec ? std::string("unknown") : peer.address().to_string();
  // Until its request is in, the connection gives way to a newcomer when the pool is full. It
  // stops giving way before its socket closes.
  slot.watch(socket.native_handle());
  // Covers the early returns. Locals are destroyed before the coroutine's parameters, so this
  // settles the slot while `socket` is still open. It refers to `slot` itself and so acts on
  // whichever place is held by then.
  struct Settle {
    ConnectionSlot& slot;
    ~Settle() { slot.settle(); }
  } settle{slot};
  if (!co_await wait_for_first_bytes(socket, ctx->first_bytes_timeout) || slot.evicted()) co_return;
  // A paired device's request takes a place of its own as soon as its head shows who it is.
  auto on_head = [&](const HttpRequest& head) {
    // The headers are tried first, then the query, where event streams carry the credential. A
    // failed check here just leaves the connection in its common place; the handlers verify again
    // before they act.
    auto credential = device_credential_from_headers(head.headers);
    if (!credential) credential = device_credential_from_query(head.path);
    if (!credential ||
        !verify_device(ctx, credential->device_id, credential->device_secret, remote)) {
      return;
    }
    // With no device place free, the connection keeps the one it has. The old slot is settled
    // before it is replaced, as it is the one set to watch this socket.
    if (auto place = ctx->device_connections->acquire(credential->device_id)) {
      slot.settle();
      slot = std::move(*place);
    }
  };
  auto read = co_await read_http_request(socket, ctx->request_read_timeout, on_head);
  if (slot.evicted()) co_return;
  slot.settle();
  if (!read) {
    // Some read failures have no refusal, and then the connection closes without an answer.
    if (const auto refusal = read_refusal(read.error().kind)) {
      (void)co_await write_response(socket, refusal->status, refusal->reason, kTextPlain,
                                    refusal->body);
    }
    co_return;
  }
  const HttpRequest& request = *read;
  // The target can hold the token and a device credential in its query, so it is logged redacted.
  LOG_DEBUG(kTarget, "companion request",
            {{"method", request.method},
             {"target", redact_target(request.path)},
             {"remote_addr", remote}});
  const std::string_view trimmed = trimmed_path(request.path);
  const std::string_view path = request.path;
  // Files are matched on the trimmed path. The branches for pairing, invoking and events use the
  // raw one with its query, hence the prefix tests: "/pair?t=..." starts with "/pair".
  if (trimmed.starts_with("dmi-icons/") || trimmed.starts_with("assets/") ||
      trimmed == "favicon.png" || trimmed == "favicon.ico") {
    co_await serve_embedded_file(socket, trimmed, ctx);
  } else if (path.starts_with("/pair")) {
    co_await companion_pair_handler(socket, remote, remote_ip, request, ctx);
  } else if (request.method == "POST" && path.starts_with("/invoke")) {
    co_await handle_invoke_request(socket, remote, request, ctx);
  } else if (path.starts_with("/events")) {
    if (!check_token(ctx, path)) co_return co_await unauthorized(socket);
    // Taken from the query alone, as a browser's EventSource cannot send headers of its own.
    auto credential = device_credential_from_query(path);
    if (!credential ||
        !verify_device(ctx, credential->device_id, credential->device_secret, remote)) {
      co_return co_await unauthorized(socket);
    }
    // A paired device's stream lasts; it must not hold a place that strangers compete for.
    slot.release();
    // The stream owns the socket from here on, and the device id is moved into it, so neither may
    // be used after this line.
    co_await companion_sse_stream(std::move(socket), remote, ctx, std::move(credential->device_id));
  } else if (request.method == "GET" &&
             (trimmed.empty() || trimmed == "index.html" || trimmed == "hud")) {
    co_await serve_companion_page(socket, request, ctx);
  } else {
    co_await not_found(socket);
  }
}

}  // namespace companion
