// 50 paired browsers on loopback following the companion event stream while the DMI snapshot
// changes as fast as the stream's pacing lets frames out (one per 100 ms): the server's CPU per DMI
// frame per client and its memory per client, beside a floor that builds the same payload per
// client and writes it to 50 plain sockets. A second run adds one client that never reads and
// reports how long the other 50 wait for each frame, with and without it.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "companion/dmi_frames.hpp"
#include "companion/server.hpp"
#include "engine/companion_ui_state.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/dmi/tests/fixtures.hpp"
#include "engine/settings/settings.hpp"
#include "engine/shared.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
constexpr int kClients = 50;
const std::string kSecret(40, 's');

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    long value = 0;
    if (key == "VmRSS:" && status >> value) return value;
  }
  return 0;
}

// Counts "companion_dmi_delta" frames per socket on one thread; reports its own CPU apart.
class Readers {
 public:
  void add(int fd) {
    fds_.push_back({fd, POLLIN, 0});
    counts_.push_back(0);
    tails_.emplace_back();
  }
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    done_ = true;
    thread_.join();
  }
  // Waits until every socket has seen `n` delta frames.
  bool wait_all(std::uint64_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (auto c : counts_)
        if (c < n) return false;
      return true;
    });
  }
  double cpu() const { return cpu_; }

 private:
  void run() {
    const std::string needle = "event: companion_dmi_delta";
    std::vector<char> buf(1 << 16);
    while (!done_) {
      if (::poll(fds_.data(), fds_.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (!(fds_[i].revents & POLLIN)) continue;
        const auto n = ::read(fds_[i].fd, buf.data(), buf.size());
        if (n <= 0) continue;
        std::string text = tails_[i] + std::string(buf.data(), static_cast<std::size_t>(n));
        std::uint64_t found = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
          ++found;
        tails_[i] = text.substr(text.size() > needle.size() ? text.size() - needle.size() + 1 : 0);
        if (found) {
          std::lock_guard lock(mu_);
          counts_[i] += found;
          cv_.notify_all();
        }
      }
    }
    cpu_ = cpu_seconds(RUSAGE_THREAD);
  }

  std::vector<pollfd> fds_;
  std::vector<std::uint64_t> counts_;
  std::vector<std::string> tails_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  double cpu_ = 0;
};

struct Server {
  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(3).value();
  engine::EventBus bus = engine::EventBus::create();
  std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed =
      std::make_shared<engine::dashboard_feed::DashboardFeedShared>();
  companion::CompanionServerContext ctx;
  std::string token;
  std::uint16_t port = 0;
  std::uint64_t sequence = 0;
  engine::dmi::DmiSnapshot base = engine::dmi::testing::full_snapshot();

  Server() {
    companion::EngineView ec(bus);
    ec.settings = engine::make_async_lock<engine::settings::Settings>();
    ec.connection = engine::make_async_mutex<engine::ConnectionInfo>();
    ec.companion_ui_state = engine::make_async_lock<engine::CompanionUiState>();
    ec.dashboard_feed = feed;
    ctx = companion::load_companion_auth_files(std::move(ec), rt.get(), std::nullopt, nullptr);
    ctx->listen_override = tcp::endpoint(asio::ip::address_v4::loopback(), 0);
    {
      std::lock_guard lock(ctx->mu);
      for (int i = 0; i <= kClients; ++i) {
        const std::string id = "bench-" + std::to_string(i);
        ctx->data.trusted_devices[id] = {id,
                                         companion::device_secret_hash(id, kSecret),
                                         std::nullopt,
                                         std::nullopt,
                                         std::nullopt,
                                         1,
                                         1};
      }
    }
    auto started = rt->spawn(companion::start_server(ctx)).wait().value();
    const std::string bound = *started->bound_addr;
    port = static_cast<std::uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1)));
    std::lock_guard lock(ctx->mu);
    token = ctx->data.running->token;
  }
  ~Server() { (void)rt->spawn(companion::stop_server(ctx)).wait(); }

  void store_next() {
    auto snap = std::make_shared<engine::dmi::DmiSnapshot>(base);
    snap->sequence = ++sequence;
    (void)rt
        ->spawn([](std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> f,
                   std::shared_ptr<const engine::dmi::DmiSnapshot> s) -> asio::awaitable<void> {
          auto guard = co_await f->latest_dmi.lock.write();
          f->latest_dmi.value = std::move(s);
        }(feed, std::move(snap)))
        .wait();
  }

  tcp::socket open_stream(asio::io_context& io, int i) {
    tcp::socket s(io);
    s.connect({asio::ip::address_v4::loopback(), port});
    const std::string id = "bench-" + std::to_string(i);
    const std::string req =
        "GET /events?t=" + token + "&d=" + id + "&k=" + kSecret + " HTTP/1.1\r\n\r\n";
    asio::write(s, asio::buffer(req));
    return s;
  }
};

void BM_CompanionDmiFrames(benchmark::State& state) {
  const bool with_stalled = state.range(0) != 0;
  Server server;
  server.store_next();
  asio::io_context io;
  const long rss_before = rss_kb();
  std::vector<tcp::socket> sockets;
  Readers readers;
  for (int i = 0; i < kClients; ++i) {
    sockets.push_back(server.open_stream(io, i));
    readers.add(sockets.back().native_handle());
  }
  std::optional<tcp::socket> stalled;
  if (with_stalled) {
    stalled.emplace(server.open_stream(io, kClients));
    int small = 4096;
    ::setsockopt(stalled->native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  readers.start();
  // The full frame reaches everyone first; the first delta then marks the start.
  server.store_next();
  std::this_thread::sleep_for(150ms);
  server.store_next();
  if (!readers.wait_all(1, 10s)) state.SkipWithError("clients did not receive their first frame");
  const long rss_after = rss_kb();
  std::uint64_t frames = 1;
  double latency_ms = 0;
  const double cpu_start = cpu_seconds(RUSAGE_SELF);
  // A new snapshot as soon as the last one has reached everyone: the stream's pacing alone sets
  // the rate, so one iteration is one 100 ms frame period when the pacing holds.
  for (auto _ : state) {
    const auto at = std::chrono::steady_clock::now();
    server.store_next();
    ++frames;
    if (!readers.wait_all(frames, 10s)) {
      state.SkipWithError("a frame did not reach every client");
      break;
    }
    latency_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at).count();
  }
  readers.stop();
  const double server_cpu = cpu_seconds(RUSAGE_SELF) - cpu_start - readers.cpu();
  const double per = static_cast<double>(state.iterations()) * kClients;
  state.counters["cpu_us_per_frame_client"] = per > 0 ? server_cpu * 1e6 / per : 0;
  state.counters["rss_kb_per_client"] = static_cast<double>(rss_after - rss_before) / kClients;
  state.counters["frame_latency_ms"] =
      state.iterations() ? latency_ms / static_cast<double>(state.iterations()) : 0;
}

// The floor: the same payload built per client and written to 50 plain loopback sockets.
void BM_BareFrameWrites(benchmark::State& state) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  std::vector<tcp::socket> out, in;
  Readers readers;
  for (int i = 0; i < kClients; ++i) {
    in.emplace_back(io);
    in.back().connect(acceptor.local_endpoint());
    out.push_back(acceptor.accept());
    readers.add(in.back().native_handle());
  }
  readers.start();
  engine::dmi::DmiSnapshot snap = engine::dmi::testing::full_snapshot();
  std::uint64_t frames = 0;
  double cpu = 0;
  for (auto _ : state) {
    ++snap.sequence;
    const double t0 = cpu_seconds(RUSAGE_THREAD);
    for (auto& s : out) {
      const std::string frame = "event: companion_dmi_delta\ndata: " +
                                companion::build_companion_dmi_payload(snap).dump() + "\n\n";
      asio::write(s, asio::buffer(frame));
    }
    cpu += cpu_seconds(RUSAGE_THREAD) - t0;
    ++frames;
    if (!readers.wait_all(frames, 10s)) {
      state.SkipWithError("a frame did not arrive");
      break;
    }
  }
  readers.stop();
  const double per = static_cast<double>(state.iterations()) * kClients;
  state.counters["cpu_us_per_frame_client"] = per > 0 ? cpu * 1e6 / per : 0;
}

}  // namespace

BENCHMARK(BM_CompanionDmiFrames)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BareFrameWrites)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
