#include "http/client.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "http/download.hpp"
#include "http/url.hpp"
#include "runtime/sockets.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// What the parser may hold unparsed: the head (the parser's own limit is 8 KiB), a chunk-size
// line or a trailer line. A server that sends a longer one fails the request instead of
// growing the buffer.
constexpr std::size_t kBufferedLimit = 16 * 1024;

constexpr bool token_byte(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// Every header name of every request is checked: one look-up per byte.
struct TokenBytes {
  bool has[256] = {};
};
constexpr TokenBytes token_bytes() {
  TokenBytes set;
  for (int b = 0; b < 256; ++b) set.has[b] = token_byte(static_cast<unsigned char>(b));
  return set;
}
constexpr TokenBytes kTokenBytes = token_bytes();

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!kTokenBytes.has[c]) return false;
  return true;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

bool is_timeout(const error_code& ec) {
  return ec == beast::error::timeout || ec == asio::error::timed_out;
}

// The peer closed a reused connection before answering: the request never reached it.
bool closed_before_answer(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::ssl::error::stream_truncated;
}

Error timed_out(const std::string& origin) {
  return {ErrorKind::TimedOut, "request to " + origin + " timed out"};
}

// The text of a transfer that stopped sending in the middle.
std::string idle_text(const std::string& origin, std::chrono::milliseconds idle) {
  const auto seconds = std::chrono::duration<double>(idle).count();
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
  return origin + " sent nothing for " + std::string(text, end) + " s: the download stopped";
}

Error transfer_error(const std::string& origin, const error_code& ec) {
  if (is_timeout(ec)) return timed_out(origin);
  if (ec == bhttp::error::body_limit)
    return {ErrorKind::Other, "response body from " + origin + " exceeds the limit"};
  if (ec == bhttp::error::buffer_overflow) {
    return {ErrorKind::Other, "answer from " + origin + " has a line longer than " +
                                  std::to_string(kBufferedLimit) + " bytes"};
  }
  return {ErrorKind::Other, "request to " + origin + " failed: " + ec.message()};
}

// Races an operation against a deadline on the client's deadline clock: nullopt when the
// deadline comes first, the operation being cancelled then.
template <typename T>
asio::awaitable<std::optional<T>> within(runtime::Sleeper& clock, common::MonoInstant deadline,
                                         asio::awaitable<T> operation) {
  using namespace asio::experimental::awaitable_operators;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now());
  if (left <= std::chrono::milliseconds::zero()) co_return std::nullopt;
  auto outcome = co_await (std::move(operation) || clock.sleep_for(left));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Head:
      return "HEAD";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  return "GET";
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

void Request::set_header(std::string_view name, std::string_view value) {
  for (auto& [n, v] : headers) {
    if (equal_ignoring_case(n, name)) {
      v = std::string(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::string(value));
}

namespace detail {

// The final answer's status, header fields and body. It stays with its connection, so the
// answers on a kept connection reuse its storage instead of allocating their own.
struct Answer {
  struct Field {
    std::uint32_t at = 0;  // name, then value, in `text`
    std::uint32_t name_size = 0;
    std::uint32_t value_size = 0;
  };
  unsigned status = 0;
  std::string text;
  std::vector<Field> fields;
  std::string body;
  // While set, the body goes here instead of into `body`; false stops the read.
  std::function<bool(std::string_view)> sink;

  void clear() {
    status = 0;
    text.clear();
    fields.clear();
    body.clear();
  }
  void add_field(std::string_view name, std::string_view value) {
    fields.push_back({static_cast<std::uint32_t>(text.size()),
                      static_cast<std::uint32_t>(name.size()),
                      static_cast<std::uint32_t>(value.size())});
    text.append(name);
    text.append(value);
  }
  std::string_view name(const Field& f) const {
    return std::string_view(text).substr(f.at, f.name_size);
  }
  std::string_view value(const Field& f) const {
    return std::string_view(text).substr(f.at + f.name_size, f.value_size);
  }
};

// Beast's parser, reading into an Answer. The head is bounded by the parser's header limit.
class AnswerParser : public bhttp::basic_parser<false> {
 public:
  explicit AnswerParser(Answer& answer) : answer_(answer) { answer_.clear(); }

 private:
  void on_request_impl(bhttp::verb, beast::string_view, beast::string_view, int,
                       error_code&) override {}
  void on_response_impl(int code, beast::string_view, int, error_code&) override {
    answer_.status = static_cast<unsigned>(code);
  }
  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                     error_code&) override {
    answer_.add_field(name, value);
  }
  void on_header_impl(error_code&) override {}
  // The parser has held the length to the body limit already.
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length && !answer_.sink) answer_.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view piece, error_code& ec) override {
    return take(piece, ec);
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view piece, error_code& ec) override {
    return take(piece, ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t take(beast::string_view piece, error_code& ec) {
    if (!answer_.sink) {
      answer_.body.append(piece.data(), piece.size());
    } else if (!answer_.sink(std::string_view(piece.data(), piece.size()))) {
      ec = asio::error::operation_aborted;
    }
    return piece.size();
  }

  Answer& answer_;
};

struct PoolEntry;

// The deadline of the request under way on a connection, kept by one timer that is only moved
// when a request needs to be woken earlier than it is set for. Successive requests with the same
// time-out leave it as it is: when it fires early it waits again for the deadline then under
// way, and with no request under way it stops. A request past its deadline has its socket shut
// down, which ends whatever waits on it; the connection then reports the time-out.
class DeadlineWatch {
 public:
  explicit DeadlineWatch(const asio::any_io_executor& ex)
      : timer_(ex), state_(std::make_shared<State>()) {
    state_->timer = &timer_;
  }
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;
  ~DeadlineWatch() {
    std::lock_guard lock(state_->mutex);
    state_->timer = nullptr;
    state_->fd = -1;
  }

  // A wait on `fd` that must end by `deadline`.
  void arm(int fd, Clock::time_point deadline) {
    std::lock_guard lock(state_->mutex);
    state_->fd = fd;
    state_->deadline = deadline;
    if (state_->wakes > deadline) wait_until(state_, deadline);
  }
  // No request under way: the timer, if set, stops when it fires.
  void disarm() {
    std::lock_guard lock(state_->mutex);
    state_->fd = -1;
    state_->deadline = Clock::time_point::max();
  }
  // Whether the socket was shut down because a deadline passed; it stays so.
  bool expired() const {
    std::lock_guard lock(state_->mutex);
    return state_->expired;
  }

 private:
  struct State {
    std::mutex mutex;
    asio::steady_timer* timer = nullptr;  // gone with the connection
    int fd = -1;
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point wakes = Clock::time_point::max();  // max: the timer is not set
    bool expired = false;
  };

  // Called with the state's mutex held.
  static void wait_until(const std::shared_ptr<State>& state, Clock::time_point at) {
    state->wakes = at;
    state->timer->expires_at(at);
    state->timer->async_wait([state](const error_code& ec) {
      // Moved to an earlier time, or gone with the connection: a newer wait has taken over.
      if (ec) return;
      std::lock_guard lock(state->mutex);
      if (!state->timer || state->wakes > Clock::now()) return;
      state->wakes = Clock::time_point::max();
      if (state->deadline == Clock::time_point::max()) return;
      if (state->deadline > Clock::now()) {
        wait_until(state, state->deadline);
        return;
      }
      state->expired = true;
      if (state->fd >= 0) ::shutdown(state->fd, SHUT_RDWR);
    });
  }

  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// One keep-alive connection to an origin with what an exchange on it needs: the request head
// and the answer keep their storage from one request to the next.
struct Connection {
  Connection(const asio::any_io_executor& ex, PoolEntry& home)
      : plain(std::in_place, ex), watch(ex), buffer(kBufferedLimit), home(&home) {}
  // The TCP stream, inside the TLS stream once that is set up.
  beast::tcp_stream& tcp() { return tls ? tls->next_layer() : *plain; }
  std::optional<beast::tcp_stream> plain;
  std::optional<asio::ssl::stream<beast::tcp_stream>> tls;
  // Keeps the request's deadline once connected; gone before the socket is.
  DeadlineWatch watch;
  beast::flat_buffer buffer;
  PoolEntry* home;  // its origin's entry in the pool, which outlives it
  Clock::time_point idle_since{};
  std::chrono::milliseconds timeout{};
  Clock::time_point deadline{};
  // Set only while a request's deadline is kept on the client's deadline clock.
  std::shared_ptr<runtime::Sleeper> deadline_clock;
  common::MonoInstant clock_deadline{};
  std::string head;
  Answer answer;
  std::optional<AnswerParser> parser;
  // While a body is read with progress: told the size of each piece that the parser took.
  std::function<void(std::size_t)> on_chunk;
  std::size_t reported = 0;
  // Above zero: the longest wait for the next bytes of the body, within the deadline.
  std::chrono::milliseconds idle{0};
  bool body_read = false;  // read to its end: the connection may carry another request
  // The plain socket's calls return at once instead of blocking, so that a write can be tried
  // before waiting on the reactor.
  bool nonblocking = false;
};

// A failure that came of the socket being shut down at the deadline is the time-out.
error_code past_deadline_or(const Connection& c, const error_code& ec) {
  return ec && c.watch.expired() ? error_code(beast::error::timeout) : ec;
}

struct PoolEntry {
  std::string origin;
  std::vector<std::unique_ptr<Connection>> idle;
};

// A pooled connection that the peer has closed, or that holds bytes nobody asked for, is
// readable while idle; such a connection cannot carry another request.
bool still_usable(Connection& c) {
  if (!c.tcp().socket().is_open()) return false;
  pollfd pfd{};
  pfd.fd = c.tcp().socket().native_handle();
  pfd.events = POLLIN;
  int n = ::poll(&pfd, 1, 0);
  return n == 0;
}

struct Pool {
  std::size_t max_idle = 0;
  std::chrono::seconds idle_timeout{};
  mutable std::mutex mutex;
  // Entries are never removed: connections point at theirs.
  std::map<std::string, PoolEntry, std::less<>> entries;

  PoolEntry& entry(const std::string& origin) {
    std::lock_guard lock(mutex);
    auto it = entries.find(origin);
    if (it == entries.end()) it = entries.emplace(origin, PoolEntry{origin, {}}).first;
    return it->second;
  }

  std::unique_ptr<Connection> take(PoolEntry& entry) {
    std::vector<std::unique_ptr<Connection>> stale;
    std::unique_ptr<Connection> found;
    {
      std::lock_guard lock(mutex);
      auto& list = entry.idle;
      auto now = Clock::now();
      while (!list.empty()) {
        auto c = std::move(list.back());
        list.pop_back();
        if (now - c->idle_since < idle_timeout && still_usable(*c)) {
          found = std::move(c);
          break;
        }
        stale.push_back(std::move(c));
      }
    }
    return found;
  }

  void give(std::unique_ptr<Connection> c) {
    c->idle_since = Clock::now();
    c->parser.reset();
    c->deadline_clock.reset();
    std::unique_ptr<Connection> dropped;
    std::lock_guard lock(mutex);
    auto& list = c->home->idle;
    if (list.size() >= max_idle) {
      dropped = std::move(list.front());
      list.erase(list.begin());
    }
    list.push_back(std::move(c));
  }

  std::size_t count() const {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& [_, entry] : entries) n += entry.idle.size();
    return n;
  }
};

}  // namespace detail

using detail::Connection;

Response::Response(std::unique_ptr<Connection> connection, std::shared_ptr<detail::Pool> pool)
    : connection_(std::move(connection)), pool_(std::move(pool)) {}
Response::Response(Response&&) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = std::move(other.connection_);
    pool_ = std::move(other.pool_);
  }
  return *this;
}

Response::~Response() { release(); }

// Bytes beyond the answer belong to no request: the next one would take them for its own.
void Response::release() noexcept {
  if (!connection_) return;
  Connection& c = *connection_;
  if (c.body_read && c.parser && c.parser->keep_alive() && c.buffer.size() == 0) {
    pool_->give(std::move(connection_));
  }
  connection_.reset();
}

unsigned Response::status() const { return connection_->answer.status; }

std::chrono::milliseconds Response::timeout() const { return connection_->timeout; }

bool Response::deadline_passed() const {
  const Connection& c = *connection_;
  if (c.deadline_clock) return c.deadline_clock->now() >= c.clock_deadline;
  return Clock::now() >= c.deadline;
}

std::optional<std::string> Response::header(std::string_view name) const {
  const detail::Answer& answer = connection_->answer;
  for (const auto& field : answer.fields) {
    if (equal_ignoring_case(answer.name(field), name)) return std::string(answer.value(field));
  }
  return std::nullopt;
}

namespace {

// Beast's chunk parser leaves an unfinished chunk line in the buffer (need_more) and expects
// the next put to bring more bytes, at the last chunk at least five ("0\r\n" and what follows):
// handing it the same or fewer bytes again trips its own checks. A chunk line left in the
// buffer is always part of at least five bytes still to come, so waiting for them is safe.
constexpr std::size_t kLeastRetry = 5;

// Parses what the buffer holds; true when the parser left an unfinished line for more bytes.
bool put_buffered(Connection& c, error_code& ec) {
  c.buffer.consume(c.parser->put(c.buffer.data(), ec));
  if (c.on_chunk && c.answer.body.size() > c.reported) {
    const std::size_t piece = c.answer.body.size() - c.reported;
    c.reported = c.answer.body.size();
    c.on_chunk(piece);
  }
  if (ec != bhttp::error::need_more) return false;
  ec = {};
  return c.buffer.size() > 0;
}

asio::awaitable<std::tuple<error_code, std::size_t>> read_some(Connection& c,
                                                               asio::mutable_buffer space) {
  if (c.tls) co_return co_await c.tls->async_read_some(space, kTuple);
  co_return co_await c.plain->socket().async_read_some(space, kTuple);
}

// Reads and parses until the parser is done, the deadline passes or the read fails. Every put
// after a need_more sees more bytes than the one before.
asio::awaitable<error_code> read_rest(Connection& c, bool need_more, bool& timed_out_on_clock) {
  error_code ec;
  while (!ec && !c.parser->is_done()) {
    // A peer that always has bytes ready completes every read at once, before the stream's
    // timer gets its turn: the deadline is checked here as well.
    if (!c.deadline_clock && Clock::now() >= c.deadline) co_return beast::error::timeout;
    if (!c.deadline_clock && c.idle > std::chrono::milliseconds::zero())
      c.watch.arm(c.tcp().socket().native_handle(), std::min(c.deadline, Clock::now() + c.idle));
    const std::size_t size = beast::read_size(c.buffer, 65536);
    if (size == 0) co_return bhttp::error::buffer_overflow;
    auto space = c.buffer.prepare(size);
    std::size_t n = 0;
    if (c.deadline_clock) {
      auto raced = co_await within(*c.deadline_clock, c.clock_deadline, read_some(c, space));
      if (!raced) {
        timed_out_on_clock = true;
        co_return ec;
      }
      std::tie(ec, n) = *raced;
    } else if (c.tls) {
      std::tie(ec, n) = co_await c.tls->async_read_some(space, kTuple);
    } else {
      std::tie(ec, n) = co_await c.plain->socket().async_read_some(space, kTuple);
    }
    if (ec && c.watch.expired()) co_return beast::error::timeout;
    c.buffer.commit(n);
    if (ec == asio::error::eof) {
      // An answer that ends with the stream is done; one cut short is a partial message.
      ec = {};
      c.parser->put_eof(ec);
      co_return ec;
    }
    if (ec) co_return ec;
    if (need_more && c.buffer.size() < kLeastRetry) continue;
    need_more = put_buffered(c, ec);
  }
  co_return ec;
}

}  // namespace

asio::awaitable<common::Result<std::string_view, Error>> Response::read_body_in_place() {
  Connection& c = *connection_;
  if (c.body_read || !c.parser)
    co_return common::unexpected(Error{ErrorKind::Other, "body already read"});
  // What came with the head is parsed first; only a body still on its way is waited for.
  c.parser->eager(true);
  error_code ec;
  const bool need_more = c.buffer.size() > 0 && put_buffered(c, ec);
  bool timed_out_on_clock = false;
  if (!ec && !c.parser->is_done()) ec = co_await read_rest(c, need_more, timed_out_on_clock);
  // The request has ended: a deadline passing from now on must not end the kept connection.
  c.watch.disarm();
  if (ec || timed_out_on_clock) {
    // The connection stays with the response for its status and headers, but closed.
    c.parser.reset();
    error_code ignored;
    c.tcp().socket().close(ignored);
    if (timed_out_on_clock) co_return common::unexpected(timed_out(c.home->origin));
    co_return common::unexpected(transfer_error(c.home->origin, ec));
  }
  c.body_read = true;
  co_return std::string_view(c.answer.body);
}

asio::awaitable<common::Result<std::string, Error>> Response::read_body() {
  auto read = co_await read_body_in_place();
  if (!read) co_return common::unexpected(std::move(read).error());
  co_return std::move(connection_->answer.body);
}

asio::awaitable<common::Result<std::string, Error>> Response::read_body(
    std::function<void(std::size_t)> on_chunk) {
  connection_->on_chunk = std::move(on_chunk);
  connection_->reported = 0;
  auto read = co_await read_body();
  connection_->on_chunk = nullptr;
  co_return read;
}

Client::Client(asio::any_io_executor executor, ClientOptions options)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      pool_(std::make_shared<detail::Pool>()) {
  pool_->max_idle = options_.max_idle_per_origin;
  pool_->idle_timeout = options_.idle_timeout;
}

Client::~Client() = default;

namespace {

// TLS 1.2 or later, verifying peers against the system's certificate store, or against only
// the given roots.
common::Result<std::shared_ptr<asio::ssl::context>, Error> make_tls_context(
    const std::string& roots_pem) {
  auto failed = [](const error_code& ec) {
    return common::unexpected(Error{ErrorKind::Other, "could not set up TLS: " + ec.message()});
  };
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  if (SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION) != 1) {
    return common::unexpected(Error{ErrorKind::Other, "could not set up TLS"});
  }
  error_code ec;
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression,
                   ec);
  if (ec) return failed(ec);
  tls->set_verify_mode(asio::ssl::verify_peer, ec);
  if (ec) return failed(ec);
  if (roots_pem.empty()) {
    tls->set_default_verify_paths(ec);
  } else {
    tls->add_certificate_authority(asio::buffer(roots_pem), ec);
  }
  if (ec) return failed(ec);
  return tls;
}

// The system's store, read at the first connection that needs it and shared by every client:
// OpenSSL parses each certificate of the store as it reads it, a good part of a tenth of a second
// that neither the start nor each new client should pay.
common::Result<std::shared_ptr<asio::ssl::context>, Error> system_tls_context() {
  static const auto context = make_tls_context(std::string());
  return context;
}

}  // namespace

common::Result<std::shared_ptr<Client>, Error> Client::create(asio::any_io_executor executor,
                                                              ClientOptions options) {
  std::shared_ptr<asio::ssl::context> tls;
  if (!options.tls_roots_pem.empty()) {
    auto own = make_tls_context(options.tls_roots_pem);
    if (!own) return common::unexpected(std::move(own).error());
    tls = std::move(*own);
  }
  std::shared_ptr<Client> client(new Client(std::move(executor), std::move(options)));
  client->tls_ = std::move(tls);
  return client;
}

std::size_t Client::idle_connections() const { return pool_->count(); }

namespace {

// The TLS handshake on a connected stream: the peer's chain must lead to a trusted root and
// name the host (a DNS name, or the IP address the URL gives); the host name goes out as SNI.
asio::awaitable<common::Result<void, Error>> start_tls(Connection& c, asio::ssl::context& tls,
                                                       const Url& url, const std::string& origin) {
  c.tls.emplace(std::move(*c.plain), tls);
  c.plain.reset();
  auto& stream = *c.tls;
  error_code ec;
  asio::ip::make_address(url.host, ec);
  if (ec && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    co_return common::unexpected(Error{ErrorKind::Other, "could not set up TLS for " + origin});
  }
  stream.set_verify_mode(asio::ssl::verify_peer, ec);
  if (!ec) stream.set_verify_callback(asio::ssl::host_name_verification(url.host), ec);
  if (ec) {
    co_return common::unexpected(
        Error{ErrorKind::Other, "could not set up TLS for " + origin + ": " + ec.message()});
  }
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (hec) {
    if (is_timeout(hec)) co_return common::unexpected(timed_out(origin));
    co_return common::unexpected(
        Error{ErrorKind::Other, "TLS handshake with " + origin + " failed: " + hec.message()});
  }
  co_return common::Result<void, Error>();
}

asio::awaitable<common::Result<std::unique_ptr<Connection>, Error>> open_connection(
    asio::any_io_executor ex, const Origin& target, detail::PoolEntry& home,
    Clock::time_point deadline, asio::ssl::context* tls) {
  const Url& url = target.url;
  const std::string& origin = target.text;
  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  auto address = asio::ip::make_address(url.host, ec);
  if (!ec) {
    endpoints.emplace_back(address, url.port);
  } else {
    using namespace asio::experimental::awaitable_operators;
    tcp::resolver resolver(ex);
    asio::steady_timer timer(ex, deadline);
    auto outcome = co_await (resolver.async_resolve(url.host, std::to_string(url.port), kTuple) ||
                             timer.async_wait(kTuple));
    if (outcome.index() == 1) co_return common::unexpected(timed_out(origin));
    auto [rec, results] = std::get<0>(std::move(outcome));
    if (rec) {
      co_return common::unexpected(
          Error{ErrorKind::ConnectFailed, "could not resolve " + url.host + ": " + rec.message()});
    }
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  if (Clock::now() >= deadline) co_return common::unexpected(timed_out(origin));
  auto connection = std::make_unique<Connection>(ex, home);
  connection->tcp().expires_at(deadline);
  // Each address in turn on a socket of our own opening, so that it is close-on-exec.
  error_code cec = asio::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    auto& socket = connection->tcp().socket();
    error_code ignored;
    socket.close(ignored);
    if ((cec = runtime::open_cloexec(socket, endpoint.protocol()))) continue;
    auto [ec] = co_await connection->tcp().async_connect(endpoint, kTuple);
    cec = ec;
    if (!cec || is_timeout(cec)) break;
  }
  if (cec) {
    if (is_timeout(cec)) co_return common::unexpected(timed_out(origin));
    co_return common::unexpected(
        Error{ErrorKind::ConnectFailed, "could not connect to " + origin + ": " + cec.message()});
  }
  error_code ignored;
  connection->tcp().socket().set_option(tcp::no_delay(true), ignored);
  if (!url.tls()) {
    error_code nec;
    connection->tcp().socket().non_blocking(true, nec);
    connection->nonblocking = !nec;
  }
  if (url.tls()) {
    std::shared_ptr<asio::ssl::context> system;
    if (!tls) {
      auto made = system_tls_context();
      if (!made) co_return common::unexpected(std::move(made).error());
      system = std::move(*made);
      tls = system.get();
    }
    auto started = co_await start_tls(*connection, *tls, url, origin);
    if (!started) co_return common::unexpected(std::move(started).error());
  }
  // From here on the connection's watch keeps each request's deadline.
  connection->tcp().expires_never();
  co_return connection;
}

bool needs_body(Method m) { return m == Method::Post || m == Method::Put || m == Method::Patch; }

void append_decimal(std::string& out, std::size_t n) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// The request line and header fields. A header given twice counts once, with its last value;
// the Host header is the origin's unless the request gives its own; the body's length is
// stated whenever there is a body, and for an empty one where a body is expected and the
// request states none.
void write_head(std::string& out, const Origin& origin, std::string_view target,
                const Request& request) {
  const auto& headers = request.headers;
  auto given_later = [&](std::size_t i, std::string_view name) {
    for (std::size_t j = i + 1; j < headers.size(); ++j)
      if (equal_ignoring_case(headers[j].first, name)) return true;
    return false;
  };
  bool has_host = false;
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    has_host |= equal_ignoring_case(name, "Host");
    has_length |= equal_ignoring_case(name, "Content-Length");
  }
  const bool state_length = !request.body.empty() || (!has_length && needs_body(request.method));

  out.clear();
  out.append(method_name(request.method));
  out.push_back(' ');
  out.append(target);
  out.append(" HTTP/1.1\r\n");
  if (!has_host) {
    out.append("Host: ");
    out.append(origin.authority);
    out.append("\r\n");
  }
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const auto& [name, value] = headers[i];
    if (given_later(i, name)) continue;
    if (state_length && equal_ignoring_case(name, "Content-Length")) continue;
    out.append(name);
    out.append(": ");
    out.append(value);
    out.append("\r\n");
  }
  if (state_length) {
    out.append("Content-Length: ");
    append_decimal(out, request.body.size());
    out.append("\r\n");
  }
  out.append("\r\n");
}

std::optional<Error> invalid_header(const Request& request) {
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name))
      return Error{ErrorKind::Other, "invalid header name \"" + name + "\""};
    if (!valid_header_value(value))
      return Error{ErrorKind::Other, "invalid value for header \"" + name + "\""};
  }
  return std::nullopt;
}

// Writes the request on the connection and reads the final answer's head: the write's fault,
// the read's fault, and whether any of an answer came.
struct Exchanged {
  error_code written;
  error_code read;
  bool answered = false;
};
asio::awaitable<Exchanged> exchange(Connection& c, const Origin& target_origin,
                                    std::string_view target, const Request& request,
                                    std::size_t body_limit, Clock::time_point deadline) {
  Exchanged out;
  write_head(c.head, target_origin, target, request);
  const int fd = c.tcp().socket().native_handle();
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(c.head), asio::buffer(request.body)};
  if (c.tls) {
    c.watch.arm(fd, deadline);
    std::tie(out.written, std::ignore) = co_await asio::async_write(*c.tls, buffers, kTuple);
  } else {
    // A request that fits the socket's buffer goes out in one call, without a turn through the
    // reactor and without arming the stream's timer; only what is left waits for the socket.
    // That call never waits, so the deadline is kept from just after it, while the server
    // works on the request.
    std::size_t sent = 0;
    if (c.nonblocking) {
      sent = c.plain->socket().write_some(buffers, out.written);
      if (out.written == asio::error::would_block || out.written == asio::error::try_again)
        out.written = {};
      if (out.written) co_return out;
    }
    c.watch.arm(fd, deadline);
    if (sent < asio::buffer_size(buffers)) {
      beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
      rest.consume(sent);
      std::tie(out.written, std::ignore) = co_await asio::async_write(*c.plain, rest, kTuple);
    }
  }
  if ((out.written = past_deadline_or(c, out.written))) co_return out;
  // Interim answers (100 Continue, 103 Early Hints, any 1xx) come before the final one. A
  // flood of them, each read at once from what is buffered, is held to the deadline here.
  do {
    if (Clock::now() >= deadline) {
      out.read = beast::error::timeout;
      break;
    }
    c.parser.emplace(c.answer);
    c.parser->body_limit(body_limit);
    if (request.method == Method::Head) c.parser->skip(true);
    std::size_t read = 0;
    if (c.tls) {
      std::tie(out.read, read) =
          co_await bhttp::async_read_header(*c.tls, c.buffer, *c.parser, kTuple);
    } else {
      // Beast's header read, done here on the socket itself: once connected the stream's timer
      // is never set, and the layers of its composed read cost more than the read.
      auto& socket = c.plain->socket();
      bool parse = c.buffer.size() > 0;
      while (!c.parser->is_header_done()) {
        if (parse) {
          const std::size_t used = c.parser->put(c.buffer.data(), out.read);
          read += used;
          c.buffer.consume(used);
          if (out.read != bhttp::error::need_more) {
            if (out.read) break;
            continue;
          }
          out.read = {};
        }
        parse = true;
        const std::size_t size = beast::read_size(c.buffer, 65536);
        if (size == 0) {
          out.read = bhttp::error::buffer_overflow;
          break;
        }
        auto [rec, n] = co_await socket.async_read_some(c.buffer.prepare(size), kTuple);
        c.buffer.commit(n);
        if (rec == asio::error::eof) {
          // Bytes of an answer that the stream cut short are a partial message; none at all
          // is a connection closed before answering.
          if (c.parser->got_some()) {
            c.parser->put_eof(out.read);
          } else {
            out.read = bhttp::error::end_of_stream;
          }
          break;
        }
        if ((out.read = rec)) break;
      }
    }
    out.answered |= read > 0;
  } while (!out.read && c.answer.status / 100 == 1);
  out.read = past_deadline_or(c, out.read);
  co_return out;
}

}  // namespace

asio::awaitable<common::Result<Response, Error>> Client::send(Request request) {
  co_return co_await send(std::move(request), options_.timeout);
}

asio::awaitable<common::Result<Response, Error>> Client::send(Request request,
                                                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto parsed = parse_url(request.url);
  if (!parsed)
    co_return common::unexpected(Error{ErrorKind::Other, "invalid URL: " + parsed.error()});
  const std::string target = std::move(parsed->target);
  const Origin origin = make_origin(std::move(*parsed));
  if (options_.deadline_clock) co_return co_await send_on_clock(origin, target, request, timeout);
  co_return co_await send_to(origin, target, request, timeout, deadline);
}

asio::awaitable<common::Result<Response, Error>> Client::send(const Origin& origin,
                                                              const Request& request,
                                                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // A url in target form is sent as it stands, without a copy.
  std::string built;
  std::string_view target = request.url;
  if (!is_target_form(request.url)) {
    append_target(built, request.url);
    target = built;
  }
  if (options_.deadline_clock) co_return co_await send_on_clock(origin, target, request, timeout);
  co_return co_await send_to(origin, target, request, timeout, deadline);
}

// The stream never expires: the deadline clock alone ends the request, and the connection,
// cancelled in the middle of an exchange, is closed with it.
asio::awaitable<common::Result<Response, Error>> Client::send_on_clock(
    const Origin& origin, std::string_view target, const Request& request,
    std::chrono::milliseconds timeout) {
  const auto clock = options_.deadline_clock;
  const auto deadline = clock->now() + timeout;
  auto response = co_await within(
      *clock, deadline, send_to(origin, target, request, timeout, Clock::time_point::max()));
  if (!response) co_return common::unexpected(timed_out(origin.text));
  if (*response) {
    Connection& c = *(*response)->connection_;
    c.deadline_clock = clock;
    c.clock_deadline = deadline;
  }
  co_return std::move(*response);
}

asio::awaitable<common::Result<Response, Error>> Client::send_to(const Origin& target_origin,
                                                                 std::string_view target,
                                                                 const Request& request,
                                                                 std::chrono::milliseconds timeout,
                                                                 Clock::time_point deadline) {
  const std::string& origin = target_origin.text;
  if (auto invalid = invalid_header(request)) co_return common::unexpected(std::move(*invalid));

  detail::PoolEntry& home = pool_->entry(origin);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A retry never takes another pooled connection: it may be just as stale.
    auto connection = attempt == 0 ? pool_->take(home) : nullptr;
    const bool reused = connection != nullptr;
    if (!connection) {
      auto opened = co_await open_connection(executor_, target_origin, home, deadline, tls_.get());
      if (!opened) co_return common::unexpected(std::move(opened).error());
      connection = std::move(*opened);
    }
    Connection& c = *connection;
    c.timeout = timeout;
    c.deadline = deadline;
    c.body_read = false;
    const std::size_t body_limit = request.body_limit ? request.body_limit : options_.body_limit;
    const auto [wec, rec, answered] =
        co_await exchange(c, target_origin, target, request, body_limit, deadline);
    if (wec) {
      if (reused && attempt == 0 && !is_timeout(wec)) continue;
      co_return common::unexpected(transfer_error(origin, wec));
    }
    if (rec) {
      if (reused && attempt == 0 && !answered && closed_before_answer(rec)) continue;
      co_return common::unexpected(transfer_error(origin, rec));
    }
    co_return Response(std::move(connection), pool_);
  }
  co_return common::unexpected(Error{ErrorKind::Other, "request to " + origin + " failed"});
}

asio::awaitable<common::Result<FullResponse, Error>> Client::fetch(
    Request request, std::chrono::milliseconds timeout) {
  auto response = co_await send(std::move(request), timeout);
  if (!response) co_return common::unexpected(std::move(response).error());
  FullResponse full;
  full.status = response->status();
  const detail::Answer& answer = response->connection_->answer;
  for (const auto& field : answer.fields)
    full.headers.emplace_back(std::string(answer.name(field)), std::string(answer.value(field)));
  auto body = co_await response->read_body();
  if (!body) co_return common::unexpected(std::move(body).error());
  full.body = std::move(*body);
  co_return full;
}

asio::awaitable<common::Result<void, Error>> download(asio::any_io_executor executor,
                                                      const ClientOptions& options, Download job) {
  const auto deadline = Clock::now() + job.timeout;
  auto parsed = parse_url(job.request.url);
  if (!parsed)
    co_return common::unexpected(Error{ErrorKind::Other, "invalid URL: " + parsed.error()});
  const std::string target = std::move(parsed->target);
  const Origin origin = make_origin(std::move(*parsed));
  if (auto invalid = invalid_header(job.request)) co_return common::unexpected(std::move(*invalid));
  std::shared_ptr<asio::ssl::context> tls;
  if (!options.tls_roots_pem.empty()) {
    auto own = make_tls_context(options.tls_roots_pem);
    if (!own) co_return common::unexpected(std::move(own).error());
    tls = std::move(*own);
  }
  // Until the answer's head is in, the idle deadline holds as well: a server that accepts and
  // never answers must not keep the download for its whole time.
  const bool idles = job.idle_timeout > std::chrono::milliseconds::zero();
  const auto head_deadline = idles ? std::min(deadline, Clock::now() + job.idle_timeout) : deadline;
  auto fault = [&](Error error) {
    if (idles && error.kind == ErrorKind::TimedOut && Clock::now() < deadline)
      error.message = idle_text(origin.text, job.idle_timeout);
    return common::unexpected(std::move(error));
  };
  // Its own connection, closed at the end: a pool would only keep it for nothing.
  detail::PoolEntry home{origin.text, {}};
  auto opened = co_await open_connection(executor, origin, home, head_deadline, tls.get());
  if (!opened) co_return fault(std::move(opened).error());
  Connection& c = **opened;
  c.timeout = job.timeout;
  c.deadline = deadline;
  const std::size_t body_limit =
      job.request.body_limit ? job.request.body_limit : options.body_limit;
  const auto [wec, rec, answered] =
      co_await exchange(c, origin, target, job.request, body_limit, head_deadline);
  (void)answered;
  if (wec) co_return fault(transfer_error(origin.text, wec));
  if (rec) co_return fault(transfer_error(origin.text, rec));

  DownloadHead head;
  head.status = c.answer.status;
  if (auto length = c.parser->content_length()) head.content_length = *length;
  if (job.on_head) {
    if (auto taken = job.on_head(head); !taken)
      co_return common::unexpected(Error{ErrorKind::Other, std::move(taken).error()});
  }
  std::optional<std::string> refused;
  c.answer.sink = [&](std::string_view piece) {
    if (!job.on_piece) return true;
    auto taken = job.on_piece(piece);
    if (!taken) refused = std::move(taken).error();
    return taken.has_value();
  };
  c.idle = job.idle_timeout;
  c.parser->eager(true);
  error_code ec;
  const bool need_more = c.buffer.size() > 0 && put_buffered(c, ec);
  bool timed_out_on_clock = false;
  if (!ec && !c.parser->is_done()) ec = co_await read_rest(c, need_more, timed_out_on_clock);
  if (refused) co_return common::unexpected(Error{ErrorKind::Other, std::move(*refused)});
  if (is_timeout(ec) && Clock::now() < deadline) {
    co_return common::unexpected(
        Error{ErrorKind::TimedOut, idle_text(origin.text, job.idle_timeout)});
  }
  if (ec) co_return common::unexpected(transfer_error(origin.text, ec));
  co_return common::Result<void, Error>();
}

}  // namespace http
