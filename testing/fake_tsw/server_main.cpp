// Runs the fake Train Sim World server until interrupted, so that the application can be
// pointed at it: fake_tsw_server [--port N] [--key KEY] [--no-key-check]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testing/fake_tsw/fake_tsw.hpp"

int main(int argc, char** argv) {
  fake_tsw::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      long port = std::strtol(argv[++i], nullptr, 10);
      if (port < 0 || port > 65535) {
        std::fprintf(stderr, "invalid port\n");
        return 2;
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--key" && i + 1 < argc) {
      options.api_key = argv[++i];
    } else if (arg == "--no-key-check") {
      options.check_key = false;
    } else {
      std::fprintf(stderr, "usage: fake_tsw_server [--port N] [--key KEY] [--no-key-check]\n");
      return 2;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's thread starts

  fake_tsw::Server server(options);
  std::printf("fake_tsw listening on 127.0.0.1:%u\nDTGCommKey: %s\n", server.port(),
              server.api_key().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
