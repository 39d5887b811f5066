/*
 * Runs a small HTTP server on its own thread and io_context, plus a holder for a port that refuses
 * connections. An accept loop starts one coroutine per connection; each reads a request, logs it,
 * looks up the scripted answer, waits out its delay and writes the response. The test's thread and
 * the server's thread share the log and the answers under one mutex, and a condition variable
 * wakes tests that wait for requests.
 */
#include "testing/fake_open_rails/fake_open_rails.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fake_open_rails {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The view points into the request, so it must not outlive it.
template <class Request>
std::string_view record_target(const Request& request) {
  return {request.target().data(), request.target().size()};
}

struct Server::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  // Atomic because set_status writes it without taking the mutex.
  std::atomic<unsigned> status{200};
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::vector<RecordedRequest> log;
  std::map<std::string, Answer, std::less<>> answers;

  // Returns a copy, so a later set_answer does not change an answer already being delayed or
  // written.
  Answer answer_for(std::string_view target) const {
    std::lock_guard lock(mutex);
    auto it = answers.find(target);
    if (it != answers.end()) return it->second;
    return Answer{status.load(), {}, {}};
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // Kept across requests: a read may take in bytes of the next request, which would be lost with
    // a fresh buffer.
    beast::flat_buffer buffer;
    try {
      for (;;) {
        beast::http::request<beast::http::string_body> request;
        co_await beast::http::async_read(socket, buffer, request, asio::use_awaitable);
        RecordedRequest record{std::string(request.method_string()), std::string(request.target()),
                               std::nullopt, request.body()};
        if (auto it = request.find(beast::http::field::content_type); it != request.end()) {
          record.content_type = std::string(it->value());
        }
        {
          std::lock_guard lock(mutex);
          // Logged before the delay and the write, so a test can see a request whose answer is
          // still pending.
          log.push_back(std::move(record));
        }
        cv.notify_all();
        const Answer answer = answer_for(record_target(request));
        if (answer.delay.count() > 0) {
          // Suspends this connection only; the others are still served.
          asio::steady_timer timer(socket.get_executor(), answer.delay);
          co_await timer.async_wait(asio::use_awaitable);
        }
        beast::http::response<beast::http::string_body> response{
            static_cast<beast::http::status>(answer.status), request.version()};
        response.keep_alive(request.keep_alive());
        response.body() = answer.body;
        response.prepare_payload();
        co_await beast::http::async_write(socket, response, asio::use_awaitable);
        if (!request.keep_alive()) break;
      }
    } catch (const std::exception&) {
      // The client went away.
    }
  }

  asio::awaitable<void> accept() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

Server::Server() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system choose a free port. The socket listens before the thread starts, so a
  // client can connect once the constructor returns.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

Server::~Server() {
  // Stopping makes run() return even with connections open; without it the join would wait on the
  // accept loop.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::set_status(unsigned status) { impl_->status.store(status); }

void Server::set_answer(std::string target, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[std::move(target)] = std::move(answer);
}

std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

bool Server::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Counts all requests since the server started, not those since the call.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

SilentPort::SilentPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so bind picks a free one and getsockname reads it back.
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("fake_open_rails: no loopback port to hold");
  }
  port_ = ntohs(address.sin_port);
}

SilentPort::~SilentPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace fake_open_rails
