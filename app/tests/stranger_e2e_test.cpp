// Strangers on the network against the real program's companion server: idle connections from
// eight addresses, each having sent a single byte and kept open, leave a phone paired at a
// ninth address served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/real_program_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A connection from 127.0.0.`n` to the companion port, with the one byte sent; -1 on failure.
int connect_from(unsigned n, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000000u + n);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::send(fd, "G", 1, MSG_NOSIGNAL) != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server answers a connection within `limit`: its first bytes, or "" when it says
// nothing.
std::string answer_of(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return {};
  char buffer[256];
  const auto n = ::recv(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Every address's whole share of the pool, held on a thread of its own: a connection that the
// server answers or closes is opened again at once, as a stranger who means it would.
class Strangers {
 public:
  Strangers(std::uint16_t port, unsigned first, unsigned last, int per_address) : port_(port) {
    for (unsigned n = first; n <= last; ++n)
      for (int i = 0; i < per_address; ++i) held_.push_back({n, connect_from(n, port)});
    thread_ = std::thread([this] { hold(); });
  }
  ~Strangers() {
    stop_ = true;
    thread_.join();
    for (const auto& c : held_)
      if (c.fd >= 0) ::close(c.fd);
  }

 private:
  struct Held {
    unsigned address;
    int fd;
  };
  void hold() {
    while (!stop_) {
      std::vector<pollfd> fds;
      for (const auto& c : held_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) < 0) return;
      bool reopened = false;
      for (std::size_t i = 0; i < held_.size(); ++i) {
        if (held_[i].fd >= 0 && fds[i].revents == 0) continue;
        if (held_[i].fd >= 0) ::close(held_[i].fd);
        held_[i].fd = connect_from(held_[i].address, port_);
        reopened = true;
      }
      // The server gives a closed connection's place back on its own time.
      if (reopened) std::this_thread::sleep_for(20ms);
    }
  }

  std::uint16_t port_;
  std::vector<Held> held_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

using StrangersTest = app_e2e::PairedPhoneFixture;

TEST_F(StrangersTest, EightAddressesOfIdleConnectionsLeaveAPairedPhoneServed) {
  const auto port = static_cast<std::uint16_t>(std::stoi(companion_port_));
  constexpr unsigned kFirst = 2, kLast = 9;
  constexpr int kPerAddress = 16;
  Strangers strangers(port, kFirst, kLast, kPerAddress);

  // Each address holds its whole share: one more from it is turned away. Together they hold
  // the whole pool.
  for (unsigned n = kFirst; n <= kLast; ++n) {
    std::string answer;
    EXPECT_TRUE(program_->until([&] {
      const int probe = connect_from(n, port);
      if (probe < 0) return false;
      answer = answer_of(probe, 5s);
      ::close(probe);
      return answer.starts_with("HTTP/1.1 503");
    })) << "127.0.0."
        << n << " got: " << answer;
  }

  // The phone, at 127.0.0.1, gets every answer it asks for.
  for (int i = 0; i < 20; ++i) {
    auto answer = phone_invoke(*phone_, "get_companion_display_status", json::object());
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->contains("ok")) << "request " << i << ": " << answer->dump();
    EXPECT_EQ((*answer)["ok"].value("state", ""), "active") << answer->dump();
  }
  // Its page still follows the desktop.
  EXPECT_TRUE(element_in(*phone_, "[data-view='CompanionNoSession']", 10s));
  program_->phone_screenshot("phone-among-strangers");
}

}  // namespace
