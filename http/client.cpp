#include "http/client.hpp"

#include <poll.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <map>
#include <mutex>
#include <tuple>

#include "http/url.hpp"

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

struct Connection {
  explicit Connection(const asio::any_io_executor& ex) : stream(ex), buffer(kBufferedLimit) {}
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  Clock::time_point idle_since{};
};

// A pooled connection that the peer has closed, or that holds bytes nobody asked for, is
// readable while idle; such a connection cannot carry another request.
bool still_usable(Connection& c) {
  if (!c.stream.socket().is_open()) return false;
  pollfd pfd{};
  pfd.fd = c.stream.socket().native_handle();
  pfd.events = POLLIN;
  int n = ::poll(&pfd, 1, 0);
  return n == 0;
}

bool is_token_char(unsigned char c) {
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

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  return true;
}

// Control characters other than the tab cannot stand in a header value.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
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

bhttp::verb verb_of(Method m) {
  switch (m) {
    case Method::Get:
      return bhttp::verb::get;
    case Method::Head:
      return bhttp::verb::head;
    case Method::Post:
      return bhttp::verb::post;
    case Method::Put:
      return bhttp::verb::put;
    case Method::Patch:
      return bhttp::verb::patch;
    case Method::Delete:
      return bhttp::verb::delete_;
  }
  return bhttp::verb::get;
}

bool is_timeout(const error_code& ec) {
  return ec == beast::error::timeout || ec == asio::error::timed_out;
}

// The peer closed a reused connection before answering: the request never reached it.
bool closed_before_answer(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

Error timed_out(const std::string& origin) {
  return {ErrorKind::TimedOut, "request to " + origin + " timed out"};
}

Error transfer_error(const std::string& origin, const error_code& ec) {
  if (is_timeout(ec)) return timed_out(origin);
  if (ec == bhttp::error::buffer_overflow) {
    return {ErrorKind::Other, "answer from " + origin + " has a line longer than " +
                                  std::to_string(kBufferedLimit) + " bytes"};
  }
  return {ErrorKind::Other, "request to " + origin + " failed: " + ec.message()};
}

using Parser = bhttp::response_parser<bhttp::string_body>;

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

void Request::set_header(std::string_view name, std::string_view value) {
  for (auto& [n, v] : headers) {
    if (equal_ignoring_case(n, name)) {
      v = std::string(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::string(value));
}

struct Client::Pool {
  std::size_t max_idle;
  std::chrono::seconds idle_timeout;
  mutable std::mutex mutex;
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle;

  std::unique_ptr<Connection> take(const std::string& origin) {
    std::vector<std::unique_ptr<Connection>> stale;
    std::unique_ptr<Connection> found;
    {
      std::lock_guard lock(mutex);
      auto it = idle.find(origin);
      if (it == idle.end()) return nullptr;
      auto& list = it->second;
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

  void give(const std::string& origin, std::unique_ptr<Connection> c) {
    c->idle_since = Clock::now();
    c->stream.expires_never();
    std::unique_ptr<Connection> dropped;
    std::lock_guard lock(mutex);
    auto& list = idle[origin];
    if (list.size() >= max_idle) {
      dropped = std::move(list.front());
      list.erase(list.begin());
    }
    list.push_back(std::move(c));
  }

  std::size_t count() const {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& [_, list] : idle) n += list.size();
    return n;
  }
};

struct Response::State {
  std::unique_ptr<Connection> connection;
  std::optional<Parser> parser;
  Clock::time_point deadline;
  // Set only when the deadline is kept on the client's deadline clock.
  std::shared_ptr<runtime::Sleeper> deadline_clock;
  common::MonoInstant clock_deadline{};
  std::shared_ptr<Client::Pool> pool;
  std::string origin;
  bool body_taken = false;
};

Response::Response(std::unique_ptr<State> state) : state_(std::move(state)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

unsigned Response::status() const { return state_->parser->get().result_int(); }

std::optional<std::string> Response::header(std::string_view name) const {
  const auto& fields = state_->parser->get();
  auto it = fields.find(beast::string_view(name.data(), name.size()));
  if (it == fields.end()) return std::nullopt;
  return std::string(it->value());
}

asio::awaitable<common::Result<std::string, Error>> Response::read_body() {
  State& s = *state_;
  if (s.body_taken) co_return common::unexpected(Error{ErrorKind::Other, "body already read"});
  s.body_taken = true;
  if (!s.parser->is_done()) {
    s.connection->stream.expires_at(s.deadline);
    error_code ec;
    if (s.deadline_clock) {
      auto raced = co_await within(
          *s.deadline_clock, s.clock_deadline,
          bhttp::async_read(s.connection->stream, s.connection->buffer, *s.parser, kTuple));
      if (!raced) {
        s.connection.reset();
        co_return common::unexpected(timed_out(s.origin));
      }
      ec = std::get<0>(*raced);
    } else {
      std::tie(ec, std::ignore) =
          co_await bhttp::async_read(s.connection->stream, s.connection->buffer, *s.parser, kTuple);
    }
    if (ec) {
      s.connection.reset();
      if (ec == bhttp::error::body_limit) {
        co_return common::unexpected(
            Error{ErrorKind::Other, "response body from " + s.origin + " exceeds the limit"});
      }
      co_return common::unexpected(transfer_error(s.origin, ec));
    }
  }
  std::string body = std::move(s.parser->get().body());
  // Bytes beyond the answer belong to no request: the next one would take them for its own.
  if (s.parser->get().keep_alive() && s.connection && s.connection->buffer.size() == 0) {
    s.pool->give(s.origin, std::move(s.connection));
  }
  s.connection.reset();
  co_return body;
}

Client::Client(asio::any_io_executor executor, ClientOptions options)
    : executor_(std::move(executor)), options_(options), pool_(std::make_shared<Pool>()) {
  pool_->max_idle = options_.max_idle_per_origin;
  pool_->idle_timeout = options_.idle_timeout;
}

Client::~Client() = default;

common::Result<std::shared_ptr<Client>, Error> Client::create(asio::any_io_executor executor,
                                                              ClientOptions options) {
  return std::shared_ptr<Client>(new Client(std::move(executor), options));
}

std::size_t Client::idle_connections() const { return pool_->count(); }

namespace {

asio::awaitable<common::Result<std::unique_ptr<Connection>, Error>> open_connection(
    asio::any_io_executor ex, const Origin& target, Clock::time_point deadline) {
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
  auto connection = std::make_unique<Connection>(ex);
  connection->stream.expires_at(deadline);
  auto [cec, endpoint] = co_await connection->stream.async_connect(endpoints, kTuple);
  (void)endpoint;
  if (cec) {
    if (is_timeout(cec)) co_return common::unexpected(timed_out(origin));
    co_return common::unexpected(
        Error{ErrorKind::ConnectFailed, "could not connect to " + origin + ": " + cec.message()});
  }
  error_code ignored;
  connection->stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return connection;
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
  std::string target = std::move(parsed->target);
  const Origin origin = make_origin(std::move(*parsed));
  if (options_.deadline_clock)
    co_return co_await send_on_clock(origin, std::move(target), std::move(request), timeout);
  co_return co_await send_to(origin, std::move(target), std::move(request), deadline);
}

asio::awaitable<common::Result<Response, Error>> Client::send(const Origin& origin, Request request,
                                                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string target;
  append_target(target, request.url);
  if (options_.deadline_clock)
    co_return co_await send_on_clock(origin, std::move(target), std::move(request), timeout);
  co_return co_await send_to(origin, std::move(target), std::move(request), deadline);
}

// The stream never expires: the deadline clock alone ends the request, and the connection,
// cancelled in the middle of an exchange, is closed with it.
asio::awaitable<common::Result<Response, Error>> Client::send_on_clock(
    const Origin& origin, std::string target, Request request, std::chrono::milliseconds timeout) {
  const auto clock = options_.deadline_clock;
  const auto deadline = clock->now() + timeout;
  auto response = co_await within(
      *clock, deadline,
      send_to(origin, std::move(target), std::move(request), Clock::time_point::max()));
  if (!response) co_return common::unexpected(timed_out(origin.text));
  if (*response) {
    Response::State& state = *(*response)->state_;
    state.deadline_clock = clock;
    state.clock_deadline = deadline;
  }
  co_return std::move(*response);
}

asio::awaitable<common::Result<Response, Error>> Client::send_to(const Origin& target_origin,
                                                                 std::string target,
                                                                 Request request,
                                                                 Clock::time_point deadline) {
  const Url& url = target_origin.url;
  const std::string& origin = target_origin.text;
  if (url.tls()) {
    co_return common::unexpected(Error{ErrorKind::Other, "https is not supported by this build"});
  }

  bhttp::request<bhttp::string_body> message{verb_of(request.method), target, 11};
  message.set(bhttp::field::host, target_origin.authority);
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name))
      co_return common::unexpected(Error{ErrorKind::Other, "invalid header name \"" + name + "\""});
    if (!valid_header_value(value)) {
      co_return common::unexpected(
          Error{ErrorKind::Other, "invalid value for header \"" + name + "\""});
    }
    message.set(beast::string_view(name.data(), name.size()),
                beast::string_view(value.data(), value.size()));
  }
  message.keep_alive(true);
  bool has_content_length = message.find(bhttp::field::content_length) != message.end();
  message.body() = std::move(request.body);
  if (!message.body().empty() ||
      (!has_content_length && (request.method == Method::Post || request.method == Method::Put ||
                               request.method == Method::Patch))) {
    message.content_length(message.body().size());
  }

  // One allocation holds the parser and all the response needs.
  auto state = std::make_unique<Response::State>();
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A retry never takes another pooled connection: it may be just as stale.
    auto connection = attempt == 0 ? pool_->take(origin) : nullptr;
    const bool reused = connection != nullptr;
    if (!connection) {
      auto opened = co_await open_connection(executor_, target_origin, deadline);
      if (!opened) co_return common::unexpected(std::move(opened).error());
      connection = std::move(*opened);
    }
    connection->stream.expires_at(deadline);
    auto [wec, written] = co_await bhttp::async_write(connection->stream, message, kTuple);
    (void)written;
    if (wec) {
      if (reused && attempt == 0 && !is_timeout(wec)) continue;
      co_return common::unexpected(transfer_error(origin, wec));
    }
    auto& parser = state->parser;
    error_code rec;
    bool answered = false;
    // Interim answers (100 Continue, 103 Early Hints, any 1xx) come before the final one.
    do {
      parser.emplace();
      parser->body_limit(options_.body_limit);
      if (request.method == Method::Head) parser->skip(true);
      connection->stream.expires_at(deadline);
      std::size_t read = 0;
      std::tie(rec, read) = co_await bhttp::async_read_header(connection->stream,
                                                              connection->buffer, *parser, kTuple);
      answered |= read > 0;
    } while (!rec && parser->get().result_int() / 100 == 1);
    if (rec) {
      if (reused && attempt == 0 && !answered && closed_before_answer(rec)) continue;
      co_return common::unexpected(transfer_error(origin, rec));
    }
    state->connection = std::move(connection);
    state->deadline = deadline;
    state->pool = pool_;
    state->origin = origin;
    co_return Response(std::move(state));
  }
  co_return common::unexpected(Error{ErrorKind::Other, "request to " + origin + " failed"});
}

asio::awaitable<common::Result<FullResponse, Error>> Client::fetch(
    Request request, std::chrono::milliseconds timeout) {
  auto response = co_await send(std::move(request), timeout);
  if (!response) co_return common::unexpected(std::move(response).error());
  FullResponse full;
  full.status = response->status();
  for (const auto& field : response->state_->parser->get())
    full.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  auto body = co_await response->read_body();
  if (!body) co_return common::unexpected(std::move(body).error());
  full.body = std::move(*body);
  co_return full;
}

}  // namespace http
