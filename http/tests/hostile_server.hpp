// A loopback server that answers every connection with a scripted behaviour, for tests of the
// client against servers that misbehave: it reads one request head, then runs the script of
// that connection (by the order in which connections arrive). Bounded in time: a script ends
// when the client goes or after a few seconds, and the destructor stops everything.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace http_test {

class Peer {
 public:
  Peer(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  // False once the client has gone, the server stops or the script's time is up.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      if (!alive()) return false;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Sends the piece again and again with a pause between, until the client stops listening.
  bool trickle(std::string_view piece, std::chrono::milliseconds pause) {
    while (send(piece)) std::this_thread::sleep_for(pause);
    return false;
  }
  // Reads n bytes of a request body; the sum of their values, or nothing when they do not come.
  std::optional<std::uint64_t> read_body(std::size_t n) {
    std::uint64_t sum = 0;
    std::vector<unsigned char> piece(64 * 1024);
    while (n > 0) {
      if (!alive()) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      auto got = ::recv(fd_, piece.data(), std::min(n, piece.size()), 0);
      if (got <= 0) return std::nullopt;
      for (ssize_t i = 0; i < got; ++i) sum += piece[static_cast<std::size_t>(i)];
      n -= static_cast<std::size_t>(got);
    }
    return sum;
  }
  // Reads the next request head; false when none comes.
  bool read_request() {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!alive()) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      if (::recv(fd_, &c, 1, 0) != 1) return false;
      head.push_back(c);
    }
    return true;
  }

 private:
  bool alive() const {
    return !stopping_ && std::chrono::steady_clock::now() - started_ < std::chrono::seconds(5);
  }
  int fd_;
  const std::atomic<bool>& stopping_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

class HostileServer {
 public:
  using Script = std::function<void(Peer&)>;

  // Connection i runs scripts[i]; connections beyond the list run the last script.
  explicit HostileServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HostileServer() {
    stopping_ = true;
    thread_.join();
    for (auto& t : handlers_) t.join();
    ::close(listener_);
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::size_t connections() const { return accepted_; }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const std::size_t index = accepted_++;
      const Script& script = scripts_[std::min(index, scripts_.size() - 1)];
      handlers_.emplace_back([this, fd, &script] {
        Peer peer(fd, stopping_);
        if (peer.read_request()) script(peer);
        ::close(fd);
      });
    }
  }

  std::vector<Script> scripts_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> handlers_;
};

}  // namespace http_test
