// The companion server over loopback for tests: a plain socket client with bounded reads, the
// request and answer helpers, and the fixture that runs a server with a small embedded page.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "companion/server.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KESTRELINK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRELINK_TEST_ASAN 1
#endif
#endif
#if defined(KESTRELINK_TEST_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

#include "companion/commands/invoke.hpp"
#include "companion/stream.hpp"
#include "engine/core/companion_ui_state.hpp"
#include "engine/core/shared.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/live_devices/device_owners.hpp"
#include "engine/live_devices/devices.hpp"
#include "engine/settings/settings.hpp"
#include "testing/deep_nesting.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace companion::test_support {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;

inline const std::string kSecret(40, 's');

// A blocking client on its own io_context; every read gives up after `limit`, whether or not
// anything arrives meanwhile.
class Client {
 public:
  // `from` is the source address: every 127.x.y.z is this host, so tests can be several peers.
  // `receive_buffer`, when set, is the socket's receive buffer in bytes: a phone that reads little.
  explicit Client(std::uint16_t port, asio::ip::address_v4 from = asio::ip::address_v4::loopback(),
                  int receive_buffer = 0)
      : socket_(io_) {
    socket_.open(tcp::v4());
    // A child that a test starts must find none of the test's own connections.
    ::fcntl(socket_.native_handle(), F_SETFD, FD_CLOEXEC);
    if (receive_buffer > 0) {
      ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUF, &receive_buffer,
                   sizeof receive_buffer);
    }
    socket_.bind({from, 0});
    socket_.connect({asio::ip::address_v4::loopback(), port});
  }
  void send(std::string_view bytes) {
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()));
  }
  void shutdown_send() { socket_.shutdown(tcp::socket::shutdown_send); }
  // Reads until the text holds `needle` (true) or the peer closes or `limit` passes (false).
  bool read_until(std::string_view needle, std::chrono::milliseconds limit = 10s) {
    std::size_t from = 0;
    return read_until_seen([&] { return find_from(needle, from) != std::string::npos; }, limit);
  }
  // Reads until the whole stream frame that first holds `needle` has come: a read can end in
  // the middle of a frame.
  bool read_frame_with(std::string_view needle, std::chrono::milliseconds limit = 10s) {
    std::size_t from = 0;
    std::optional<std::size_t> at;
    std::size_t end_from = 0;
    return read_until_seen(
        [&] {
          if (!at) {
            at = find_from(needle, from);
            if (*at == std::string::npos) {
              at.reset();
              return false;
            }
            end_from = *at;
          }
          return find_from("\n\n", end_from) != std::string::npos;
        },
        limit);
  }
  // Reads until `seen()` holds (true) or the peer closes or `limit` passes (false).
  template <class Seen>
  bool read_until_seen(Seen seen, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!seen()) {
      if (closed_ || std::chrono::steady_clock::now() >= end) return false;
      read_some(end);
    }
    return true;
  }
  // Everything up to the peer's close, or what came within `limit`.
  std::string read_all(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!closed_ && std::chrono::steady_clock::now() < end) read_some(end);
    return buffer_;
  }
  bool closed() const { return closed_; }
  const std::string& text() const { return buffer_; }
  // Forgets what was read so far, so that a long stream does not pile up in the test.
  void forget() { buffer_.clear(); }

 private:
  // Where `needle` is in the text, searching from `from`, which then moves past what was
  // searched: a long stream read in small pieces is searched once, not again at every piece.
  std::size_t find_from(std::string_view needle, std::size_t& from) const {
    const auto at = buffer_.find(needle, from);
    if (at == std::string::npos && buffer_.size() >= needle.size())
      from = std::max(from, buffer_.size() - needle.size() + 1);
    return at;
  }
  // What arrives before `end`: a socket read would otherwise wait for data past any limit.
  void read_some(std::chrono::steady_clock::time_point end) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd ready{socket_.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return;
    char chunk[16384];
    boost::system::error_code ec;
    const auto n = socket_.read_some(asio::buffer(chunk), ec);
    if (ec) {
      closed_ = true;
      return;
    }
    buffer_.append(chunk, n);
  }

  asio::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
  bool closed_ = false;
};

inline std::string request(std::string_view method, std::string_view target,
                           std::vector<std::pair<std::string, std::string>> headers = {},
                           std::string_view body = {}) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// The data of every frame of the named event in a stream's text, parsed, in order.
inline std::vector<json> frames_of(const std::string& text, std::string_view event) {
  std::vector<json> out;
  const std::string head = "event: " + std::string(event) + "\ndata: ";
  for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    const auto from = at + head.size();
    const auto end = text.find('\n', from);
    if (end == std::string::npos) break;
    out.push_back(json::parse(text.substr(from, end - from), nullptr, false));
  }
  return out;
}

// What the process holds in memory: its resident memory, from /proc/self/statm. Under the
// address sanitizer freed blocks wait in quarantine, so resident memory grows with what was
// freed: the live heap counts there instead.
inline std::uint64_t held_bytes() {
#if defined(KESTRELINK_TEST_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
#endif
}

inline std::string body_of(const std::string& response) {
  const auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

inline int status_of(const std::string& response) {
  if (response.size() < 12) return 0;
  return std::stoi(response.substr(9, 3));
}

class CompanionServer : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = runtime::Runtime::create(3).value();
    companion::EngineView ec(bus_);
    ec.settings = engine::core::make_async_lock<engine::settings::Settings>();
    ec.connection = engine::core::make_async_mutex<engine::core::ConnectionInfo>();
    ec.companion_ui_state = engine::core::make_async_lock<engine::core::CompanionUiState>();
    ec.dashboard_feed = std::make_shared<engine::dashboard_feed::DashboardFeedShared>();
    ec.device_monitor_streaming = streaming_;
    auto ui = std::make_shared<EmbeddedUiTree>();
    ui->add("index.html", "<!doctype html><html><head><title>K</title></head><body></body></html>");
    ui->add("assets/app.js", "console.log(1)");
    ui->add("favicon.png", "\x89PNG");
    ui->add("dmi-icons/SIFA.svg", "<svg/>");
    ui->add("sounds/click.wav", "RIFF");
    ctx_ = make_context(std::move(ec), ui);
  }
  void TearDown() override {
    if (ctx_) run(stop_server(ctx_));
  }

  CompanionServerContext make_context(companion::EngineView ec,
                                      std::shared_ptr<EmbeddedUiTree> ui) {
    auto ctx = load_companion_auth_files(std::move(ec), rt_.get(), dir_.path(), std::move(ui));
    ctx->listen_address = asio::ip::address_v4::loopback();
    ctx->system_port = true;
    return ctx;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return rt_->spawn(std::move(task)).wait().value();
  }

  std::uint16_t start() {
    auto started = run(start_server(ctx_));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return port();
  }
  std::uint16_t port() {
    const auto s = status(ctx_);
    if (!s.bound_addr) return 0;
    return static_cast<std::uint16_t>(
        std::stoi(s.bound_addr->substr(s.bound_addr->rfind(':') + 1)));
  }
  std::string token() {
    std::lock_guard lock(ctx_->mu);
    return ctx_->data.running ? ctx_->data.running->token : std::string();
  }
  // The server's whole answer: every answer closes its connection, so the close is waited for.
  std::string exchange(std::string_view text,
                       asio::ip::address_v4 from = asio::ip::address_v4::loopback()) {
    Client c(port(), from);
    c.send(text);
    auto answer = c.read_all();
    EXPECT_TRUE(c.closed()) << "still open after " << answer.size()
                            << " bytes: " << text.substr(0, 80);
    return answer;
  }
  json pair(const std::string& id, const std::string& secret = kSecret, const char* name = "Phone",
            asio::ip::address_v4 from = asio::ip::address_v4::loopback()) {
    const json body = {{"device_id", id}, {"device_secret", secret}, {"device_name", name}};
    const auto response = exchange(request("POST", "/pair?t=" + token(), {}, body.dump()), from);
    return json::parse(body_of(response), nullptr, false);
  }
  void trust(const std::string& id) {
    const auto code = pair(id)["code"].get<std::string>();
    ASSERT_TRUE(approve_pairing(ctx_, code));
  }
  std::string events_target(const std::string& id, const std::string& secret = kSecret) {
    return "/events?t=" + token() + "&d=" + id + "&k=" + secret;
  }
  bool client_listed(const std::string& id) {
    for (const auto& c : status(ctx_).clients) {
      if (c.id == id) return true;
    }
    return false;
  }
  template <class P>
  bool eventually(P predicate, std::chrono::milliseconds limit = 10s) {
    return testing_support::eventually(std::move(predicate), limit);
  }

  void store_dmi(std::shared_ptr<const engine::dmi::DmiSnapshot> snapshot) {
    run([](std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> f,
           std::shared_ptr<const engine::dmi::DmiSnapshot> s) -> asio::awaitable<int> {
      auto guard = co_await f->latest_dmi.lock.write();
      f->latest_dmi.value = std::move(s);
      co_return 0;
    }(ctx_->engine.dashboard_feed, std::move(snapshot)));
  }

  testing_support::TempDir dir_;
  std::shared_ptr<engine::live_devices::StreamingCounter> streaming_ =
      std::make_shared<engine::live_devices::StreamingCounter>();
  std::unique_ptr<runtime::Runtime> rt_;
  engine::core::EventBus bus_ = engine::core::EventBus::create();
  CompanionServerContext ctx_;
};

// The device-monitor streaming row of the command table, as a phone reaches it.
struct StreamingArgs {
  bool enabled = false;
};
constexpr auto command_args(const StreamingArgs*) {
  return std::tuple{commands::arg("enabled", &StreamingArgs::enabled)};
}
inline constexpr commands::Route kStreamingRoutes[] = {
    {"set_device_monitor_streaming",
     commands::rows::ReachOf<&commands::monitor_streaming, StreamingArgs,
                             commands::rows::Phone<>>::value}};

}  // namespace companion::test_support
