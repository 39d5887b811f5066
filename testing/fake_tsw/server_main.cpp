// Runs the fake Train Sim World server until interrupted, as a stand-in for the game that the
// application can be pointed at. It listens where the game does (127.0.0.1:31270) and keeps its
// key where the game keeps its key file, so the application finds both without settings; with
// --window it also shows a window where the game's would be, which a session waits for.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/uuid.hpp"
#include "platform/known_folders.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "testing/fake_tsw/game_window.hpp"
#include "tsw_client/client.hpp"

namespace {

constexpr const char* kUsage =
    "usage: fake_tsw_server [--port N] [--key KEY] [--key-file PATH] [--no-key-check]\n"
    "                       [--list-shape node|list|names] [--list-depth N]\n"
    "                       [--read-shape values|value] [--delay MS] [--window]\n"
    "  --port N        listen on 127.0.0.1:N (default 31270, the game's; 0 for any free port)\n"
    "  --key-file PATH take the key from PATH, or write KEY there when it is missing (default:\n"
    "                  the game's own CommAPIKey.txt below the Documents folder)\n"
    "  --delay MS      answer every request MS milliseconds late, as a slow game does\n"
    "  --window        also show a window titled \"Train Sim World 6\" on $DISPLAY, where the\n"
    "                  game's would be, and print the keys it receives\n";

// Succeeds only when the whole text is a number from 0 to max. For a max of 65535, "8080" passes,
// while "", "80x", "-1" and "70000" fail. An overflowing number is clamped by strtol to the
// largest long and so exceeds the limits used here. The out value is written even on failure, so
// use it only after true.
bool parse_number(const char* text, long max, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && out >= 0 && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  fake_tsw::Options options;
  // The default port comes from the client's own configuration, so server and client agree without
  // a second constant.
  options.port = tsw_client::TswConfig{}.port;
  std::optional<std::filesystem::path> key_file;
  bool key_given = false;
  bool window = false;
  long delay_ms = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    long number = 0;
    // A missing or invalid value makes this condition false, and the argument falls through the
    // chain to the usage message: "--port 70000" exits with 2. The index moves past the value only
    // once it has been accepted.
    if (arg == "--port" && has_value && parse_number(argv[i + 1], 65535, number)) {
      options.port = static_cast<std::uint16_t>(number);
      ++i;
    } else if (arg == "--key" && has_value) {
      options.api_key = argv[++i];
      key_given = true;
    } else if (arg == "--key-file" && has_value) {
      key_file = argv[++i];
    } else if (arg == "--delay" && has_value && parse_number(argv[i + 1], 60000, number)) {
      delay_ms = number;
      ++i;
    } else if (arg == "--window") {
      window = true;
    } else if (arg == "--no-key-check") {
      options.check_key = false;
    } else if (arg == "--list-shape" && has_value) {
      std::string_view v = argv[++i];
      if (v == "node") {
        options.list_shape = fake_tsw::ListShape::Node;
      } else if (v == "list") {
        options.list_shape = fake_tsw::ListShape::List;
      } else if (v == "names") {
        options.list_shape = fake_tsw::ListShape::Names;
      } else {
        std::fputs(kUsage, stderr);
        return 2;
      }
    } else if (arg == "--list-depth" && has_value && parse_number(argv[i + 1], 1000, number)) {
      options.list_depth = static_cast<unsigned>(number);
      ++i;
    } else if (arg == "--read-shape" && has_value) {
      std::string_view v = argv[++i];
      if (v != "values" && v != "value") {
        std::fputs(kUsage, stderr);
        return 2;
      }
      // Only the two accepted words reach this line, so anything but "value" means "values".
      options.read_shape = v == "value" ? fake_tsw::ReadShape::Value : fake_tsw::ReadShape::Values;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  // With --no-key-check this block is skipped: no key is generated, and no key file is looked for,
  // read or written.
  if (options.check_key) {
    // A key of its own rather than one every copy shares.
    if (!key_given) options.api_key = common::Uuid::new_v4().to_string();
    if (!key_file) {
      auto documents = platform::known_folders().documents;
      if (!documents) {
        std::fputs("no Documents folder (HOME is not set); give --key-file PATH\n", stderr);
        return 1;
      }
      auto candidates = tsw_client::api_key_file_candidates(*documents);
      // The first candidate is where a new file goes; the loop replaces it with the first
      // candidate that already exists, so an existing key file is preferred over writing another.
      key_file = candidates.front();
      for (const auto& candidate : candidates) {
        // The error_code overload makes a path that cannot be examined count as absent instead of
        // throwing outside the try block below.
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) {
          key_file = candidate;
          break;
        }
      }
    }
    std::string reason;
    // The key passed in is only a proposal: it is written when the file is missing, while an
    // existing file's key comes back instead.
    auto key = fake_tsw::take_or_write_key_file(*key_file, options.api_key, reason);
    if (!key) {
      std::fprintf(stderr, "key file: %s\n", reason.c_str());
      return 1;
    }
    // Only an explicit --key can conflict. With "b" in the file, "--key a" stops here, but a
    // generated key is simply replaced by "b" below.
    if (key_given && !key->written && key->key != options.api_key) {
      std::fprintf(stderr, "key file %s holds another key than --key\n", key_file->c_str());
      return 1;
    }
    options.api_key = key->key;
    // The key itself is not shown: the file may hold the game's own.
    std::printf("%s the key file %s\n", key->written ? "wrote" : "took the key from",
                key_file->c_str());
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Threads inherit this mask, so neither signal can end the process by its default action in one
  // of them; it stays pending until sigwait below takes it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's thread starts

  try {
    fake_tsw::Server server(options);
    if (delay_ms > 0)
      server.add_fault(fake_tsw::Fault::delay_by("/", std::chrono::milliseconds(delay_ms)));
    // Ask the server for its port: with "--port 0" the option does not tell which free port was
    // taken.
    std::printf("fake_tsw listening on 127.0.0.1:%u\n", server.port());
    // Declared after the server, so it is destroyed first, on the early return as well as at the
    // end of the block.
    std::unique_ptr<fake_tsw::GameWindow> game_window;
    if (window) {
      std::string reason;
      game_window = fake_tsw::GameWindow::open("", &reason);
      if (!game_window) {
        std::fprintf(stderr, "no game window: %s\n", reason.c_str());
        return 1;
      }
      std::printf("game window \"%s\" open\n", fake_tsw::kGameWindowTitle);
    }
    // Piped output is buffered, so without this flush a parent process waiting for the port line
    // might see nothing while the program sleeps in sigwait.
    std::fflush(stdout);
    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives. Leaving the block then runs the destructors, which
    // close the window and its thread before the server goes, and the program exits with 0.
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    // Typically the port is taken (the game itself, or another fake).
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u: %s\n", options.port, e.what());
    return 1;
  }
  return 0;
}
