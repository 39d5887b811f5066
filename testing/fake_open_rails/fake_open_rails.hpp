// A fake Open Rails web server for tests: plain HTTP on 127.0.0.1 with an ephemeral port,
// answering each request target with a scripted answer (status, body, delay), every other
// target with a chosen status and no body, and recording what it received. It runs on a
// thread of its own; every member may be called from any thread.
//
//   fake_open_rails::Server server;
//   server.set_answer("/API/CABCONTROLS", {200, R"([{"TypeName":"HORN"}])"});
//   server.set_status(500);
//   server.wait_for_requests(1, std::chrono::seconds(5));
//   fake_open_rails::SilentPort silent;  // nothing answers at silent.port()
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fake_open_rails {

struct RecordedRequest {
  std::string method;  // "POST", ...
  std::string target;  // "/API/CABCONTROLS"
  std::optional<std::string> content_type;
  std::string body;
};

struct Answer {
  unsigned status = 200;
  std::string body;
  // Before the answer is written; a long one makes the server hang.
  std::chrono::milliseconds delay{0};
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // The status of every later answer to a target without an answer of its own (200 at first).
  void set_status(unsigned status);
  // The answer to every later request for `target` ("/API/MAP").
  void set_answer(std::string target, Answer answer);

  std::vector<RecordedRequest> requests() const;
  // True once at least `n` requests have arrived; false when `timeout` passed first.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A loopback port where the game does not answer at all: held bound but not listening, so
// every connection to it is refused, and no other server can take the port while it is held.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace fake_open_rails
