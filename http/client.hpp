// The program's one HTTP/1.1 client (Boost.Beast): pooled keep-alive connections per origin,
// one total deadline per request that bounds resolving, connecting, sending, the response
// head and the body, a body size limit, and failures told apart as timed out, could not
// connect, or other.
//
//   auto client = http::Client::create(executor).value();
//   auto response = co_await client->send({http::Method::Get, "http://127.0.0.1:31270/info"},
//                                         std::chrono::milliseconds(250));
//   if (response) auto body = co_await response->read_body();
//
// https runs over TLS 1.2 or later (asio::ssl on OpenSSL): the server's certificate must chain
// to the system's certificate store and name the URL's host; the host goes out as SNI. A
// handshake that fails, a certificate that does not verify among them, fails with
// ErrorKind::Other. The same deadline and size limits hold as for plain http.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "http/url.hpp"
#include "runtime/sleeper.hpp"

namespace http {

enum class ErrorKind : std::uint8_t {
  TimedOut,       // the request's deadline ran out
  ConnectFailed,  // no connection: refused, unreachable, name not resolved
  Other,          // anything else, a request that cannot be formed included
};

// A failed request. The message names the origin but never the query, a header or a body.
struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;
};

// True when `value` can stand in a header value: no control character but the tab. A request
// with any other header value fails before it is sent.
bool valid_header_value(std::string_view value);

enum class Method : std::uint8_t { Get, Head, Post, Put, Patch, Delete };
std::string_view method_name(Method method);

struct Request {
  Method method = Method::Get;
  std::string url;  // absolute, parsed when the request is sent; sent to an Origin, the target
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The largest answer body this request takes; 0 keeps the client's body_limit.
  std::size_t body_limit = 0;

  // Replaces a header of the same name (names compare without regard to case).
  void set_header(std::string_view name, std::string_view value);
};

struct ClientOptions {
  // The deadline of a request sent without one of its own.
  std::chrono::milliseconds timeout{30'000};
  std::size_t body_limit = 16 * 1024 * 1024;
  std::size_t max_idle_per_origin = 16;
  std::chrono::seconds idle_timeout{90};
  // For tests: the clock that request deadlines are measured and awaited on, in place of the
  // stream's steady-clock expiry. A request still under way when this clock reaches its
  // deadline ends with the time-out error, and its connection is closed.
  std::shared_ptr<runtime::Sleeper> deadline_clock;
  // The roots https servers are verified against, as PEM certificates; empty: the system's
  // certificate store. Tests trust an authority of their own this way.
  std::string tls_roots_pem;
};

class Client;
namespace detail {
struct Connection;
struct Pool;
}  // namespace detail
}  // namespace http
namespace boost::asio::ssl {
class context;
}
namespace http {

// The answer of one request, available as soon as its head has arrived. The body is read
// by read_body within what is left of the request's deadline. The response holds its
// connection: once the body was read to its end the connection goes back to the pool when
// the response goes, any other is closed with the response.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  unsigned status() const;
  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  // The request's time-out, and whether its deadline has passed: work on the answer after its
  // body has come (decoding it) stops there too.
  std::chrono::milliseconds timeout() const;
  bool deadline_passed() const;
  // Reads the whole body; once only, by one of the three.
  boost::asio::awaitable<common::Result<std::string, Error>> read_body();
  // The same, telling on_chunk the size of each piece of the body as it arrives.
  boost::asio::awaitable<common::Result<std::string, Error>> read_body(
      std::function<void(std::size_t)> on_chunk);
  // Reads the whole body into storage that the connection keeps for its next answers; the
  // text stays valid while the response lives.
  boost::asio::awaitable<common::Result<std::string_view, Error>> read_body_in_place();

 private:
  friend class Client;
  Response(std::unique_ptr<detail::Connection> connection, std::shared_ptr<detail::Pool> pool);
  void release() noexcept;
  std::unique_ptr<detail::Connection> connection_;
  std::shared_ptr<detail::Pool> pool_;
};

// A response read whole.
struct FullResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Connections are made on the given executor. Fails only when the given trusted roots cannot
  // be set up; the system's store is read at the first connection that needs it.
  static common::Result<std::shared_ptr<Client>, Error> create(
      boost::asio::any_io_executor executor, ClientOptions options = {});
  ~Client();

  // Sends the request and waits for the response head. Any status is a response.
  boost::asio::awaitable<common::Result<Response, Error>> send(Request request,
                                                               std::chrono::milliseconds timeout);
  boost::asio::awaitable<common::Result<Response, Error>> send(Request request);
  // Sends to an origin parsed once: request.url holds only the path and query ("/info?a=b"),
  // encoded as parse_url encodes them. The request is only read, so that a caller may keep it,
  // with its storage, for the next one; it and the origin must outlive the call.
  boost::asio::awaitable<common::Result<Response, Error>> send(const Origin& origin,
                                                               const Request& request,
                                                               std::chrono::milliseconds timeout);
  // Sends the request and reads the whole body.
  boost::asio::awaitable<common::Result<FullResponse, Error>> fetch(
      Request request, std::chrono::milliseconds timeout);

  const ClientOptions& options() const { return options_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }
  // Idle pooled connections, all origins together.
  std::size_t idle_connections() const;

 private:
  Client(boost::asio::any_io_executor executor, ClientOptions options);
  boost::asio::awaitable<common::Result<Response, Error>> send_to(
      const Origin& origin, std::string_view target, const Request& request,
      std::chrono::milliseconds timeout, std::chrono::steady_clock::time_point deadline);
  boost::asio::awaitable<common::Result<Response, Error>> send_on_clock(
      const Origin& origin, std::string_view target, const Request& request,
      std::chrono::milliseconds timeout);
  boost::asio::any_io_executor executor_;
  ClientOptions options_;
  std::shared_ptr<detail::Pool> pool_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace http
