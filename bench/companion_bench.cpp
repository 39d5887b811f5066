// 1, 10 and 100 paired browsers on loopback following the companion event stream while the DMI
// snapshot changes as fast as the stream's pacing lets frames out (one per 100 ms): the server's
// CPU per snapshot per phone (the manual time), its thread wake-ups per phone per second and its
// memory per phone, beside a bare server that writes the same frames, built once per snapshot, to
// plain sockets, and one that builds them for each phone. A run of 50 adds one client that never
// reads and reports how long the other 50 wait for each frame, with and without it.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

#include "bench/factor_reporter.hpp"
#include "companion/dmi_frames.hpp"
#include "companion/server.hpp"
#include "engine/core/companion_ui_state.hpp"
#include "engine/core/shared.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/dmi/tests/fixtures.hpp"
#include "engine/live_devices/devices.hpp"
#include "engine/settings/settings.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
constexpr int kMaxClients = 100;
const std::string kSecret(40, 's');

// CPU seconds and context switches (voluntary and not) of the process or of one thread.
struct Usage {
  double cpu = 0;
  double switches = 0;
  Usage operator-(const Usage& o) const { return {cpu - o.cpu, switches - o.switches}; }
};

// The CPU time from the scheduler's clock: getrusage's leaves out what the thread ran since it was
// last switched out or ticked, so a short stretch of work can read as none.
Usage usage(int who) {
  rusage u{};
  getrusage(who, &u);
  timespec t{};
  clock_gettime(who == RUSAGE_THREAD ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID, &t);
  return {static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9,
          static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

double cpu_seconds(int who) { return usage(who).cpu; }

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
  // The fewest delta frames any socket has seen.
  std::uint64_t least() {
    std::lock_guard lock(mu_);
    return counts_.empty() ? 0 : *std::min_element(counts_.begin(), counts_.end());
  }
  // The reading thread's own use so far, as of its last pass.
  Usage used() const {
    std::lock_guard lock(used_mu_);
    return used_;
  }
  std::size_t bytes() const { return bytes_; }

 private:
  void run() {
    const std::string needle = "event: companion_dmi_delta";
    std::vector<char> buf(1 << 16);
    while (!done_) {
      {
        const Usage now = usage(RUSAGE_THREAD);
        std::lock_guard lock(used_mu_);
        used_ = now;
      }
      if (::poll(fds_.data(), fds_.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (!(fds_[i].revents & POLLIN)) continue;
        const auto n = ::read(fds_[i].fd, buf.data(), buf.size());
        if (n <= 0) continue;
        bytes_ += static_cast<std::size_t>(n);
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
  mutable std::mutex used_mu_;
  Usage used_;
  std::atomic<std::size_t> bytes_{0};
};

struct Server {
  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(3).value();
  engine::core::EventBus bus = engine::core::EventBus::create();
  std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed =
      std::make_shared<engine::dashboard_feed::DashboardFeedShared>();
  companion::CompanionServerContext ctx;
  std::string token;
  std::uint16_t port = 0;
  std::uint64_t sequence = 0;
  engine::dmi::DmiSnapshot base = engine::dmi::testing::full_snapshot();

  Server() {
    companion::EngineView ec(bus);
    ec.settings = engine::core::make_async_lock<engine::settings::Settings>();
    ec.connection = engine::core::make_async_mutex<engine::core::ConnectionInfo>();
    ec.companion_ui_state = engine::core::make_async_lock<engine::core::CompanionUiState>();
    ec.dashboard_feed = feed;
    ec.device_monitor_streaming = std::make_shared<engine::live_devices::StreamingCounter>();
    ctx = companion::load_companion_auth_files(std::move(ec), rt.get(), std::nullopt, nullptr);
    ctx->listen_address = asio::ip::address_v4::loopback();
    ctx->system_port = true;
    {
      std::lock_guard lock(ctx->mu);
      for (int i = 0; i <= kMaxClients; ++i) {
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

  // Each phone from an address of its own, as on a network (127.0.1.x is this host too).
  tcp::socket open_stream(asio::io_context& io, int i) {
    tcp::socket s(io);
    s.open(tcp::v4());
    s.bind({asio::ip::make_address_v4("127.0.1." + std::to_string(i + 1)), 0});
    s.connect({asio::ip::address_v4::loopback(), port});
    const std::string id = "bench-" + std::to_string(i);
    const std::string req =
        "GET /events?t=" + token + "&d=" + id + "&k=" + kSecret + " HTTP/1.1\r\n\r\n";
    asio::write(s, asio::buffer(req));
    return s;
  }
};

void BM_CompanionStreams(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const bool with_stalled = state.range(1) != 0;
  Server server;
  server.store_next();
  asio::io_context io;
  const long rss_before = rss_kb();
  std::vector<tcp::socket> sockets;
  Readers readers;
  for (int i = 0; i < clients; ++i) {
    sockets.push_back(server.open_stream(io, i));
    readers.add(sockets.back().native_handle());
  }
  std::optional<tcp::socket> stalled;
  if (with_stalled) {
    stalled.emplace(server.open_stream(io, clients));
    int small = 4096;
    ::setsockopt(stalled->native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  readers.start();
  // The full frame reaches everyone first; a delta for each then marks the start. Streams that
  // start late get their full frame from a later snapshot, so snapshots follow until all have one.
  bool started = false;
  for (int i = 0; i < 60 && !started; ++i) {
    server.store_next();
    started = readers.wait_all(1, 200ms);
  }
  if (!started) state.SkipWithError("clients did not receive their first frame");
  const long rss_after = rss_kb();
  std::uint64_t frames = readers.least();
  double latency_ms = 0;
  double server_cpu = 0;
  double server_switches = 0;
  double seconds = 0;
  const std::size_t bytes_before = readers.bytes();
  // A new snapshot as soon as the last one has reached everyone: the stream's pacing alone sets
  // the rate, so one iteration is one 100 ms frame period when the pacing holds.
  for (auto _ : state) {
    const auto at = std::chrono::steady_clock::now();
    const Usage self0 = usage(RUSAGE_SELF), main0 = usage(RUSAGE_THREAD), read0 = readers.used();
    server.store_next();
    ++frames;
    if (!readers.wait_all(frames, 10s)) {
      state.SkipWithError("a frame did not reach every client");
      break;
    }
    const Usage server_use =
        (usage(RUSAGE_SELF) - self0) - (usage(RUSAGE_THREAD) - main0) - (readers.used() - read0);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
    server_cpu += server_use.cpu;
    server_switches += server_use.switches;
    seconds += took;
    latency_ms += took * 1e3;
    state.SetIterationTime(std::max(server_use.cpu, 0.0) / clients);
  }
  readers.stop();
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_us_per_frame_phone"] = n > 0 ? server_cpu * 1e6 / (n * clients) : 0;
  state.counters["core_percent"] = seconds > 0 ? server_cpu * 100 / seconds : 0;
  state.counters["wakeups_per_phone_s"] = seconds > 0 ? server_switches / seconds / clients : 0;
  state.counters["bytes_per_phone_s"] =
      seconds > 0 ? static_cast<double>(readers.bytes() - bytes_before) / seconds / clients : 0;
  state.counters["rss_kb_per_phone"] = static_cast<double>(rss_after - rss_before) / clients;
  state.counters["frame_latency_ms"] = n > 0 ? latency_ms / n : 0;
}

// The floors: a plain server writing the same frames (the compact DMI and the planning update of
// each snapshot) to plain loopback sockets, built once per snapshot, or once per phone.
void BM_BareServer(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const bool per_phone = state.range(1) != 0;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  std::vector<tcp::socket> out, in;
  Readers readers;
  for (int i = 0; i < clients; ++i) {
    in.emplace_back(io);
    in.back().connect(acceptor.local_endpoint());
    out.push_back(acceptor.accept());
    readers.add(in.back().native_handle());
  }
  readers.start();
  engine::dmi::DmiSnapshot snap = engine::dmi::testing::full_snapshot();
  const auto build = [&] {
    engine::dmi::DmiPlanning trimmed = snap.planning;
    companion::trim_planning_lists(trimmed);
    return "event: companion_dmi_delta\ndata: " +
           companion::build_companion_dmi_payload(snap).dump() +
           "\n\nevent: companion_dmi_planning_delta\ndata: " +
           companion::build_dmi_planning_payload(snap, trimmed).dump() + "\n\n";
  };
  std::uint64_t frames = 0;
  double cpu = 0;
  for (auto _ : state) {
    ++snap.sequence;
    const double t0 = cpu_seconds(RUSAGE_THREAD);
    std::string shared;
    if (!per_phone) shared = build();
    for (auto& s : out) asio::write(s, asio::buffer(per_phone ? build() : shared));
    const double used = cpu_seconds(RUSAGE_THREAD) - t0;
    cpu += used;
    state.SetIterationTime(used / clients);
    ++frames;
    if (!readers.wait_all(frames, 10s)) {
      state.SkipWithError("a frame did not arrive");
      break;
    }
  }
  readers.stop();
  const double per = static_cast<double>(state.iterations()) * clients;
  state.counters["cpu_us_per_frame_phone"] = per > 0 ? cpu * 1e6 / per : 0;
}

}  // namespace

BENCHMARK(BM_CompanionStreams)
    ->ArgNames({"phones", "stalled"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(BM_BareServer)
    ->ArgNames({"phones", "per_phone_build"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::FactorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // CPU per snapshot per phone, against the bare server sending the same bytes.
  for (const char* phones : {"1", "10", "100"}) {
    const std::string figure = std::string("BM_CompanionStreams/phones:") + phones +
                               "/stalled:0/iterations:30/manual_time";
    const std::string floor = std::string("BM_BareServer/phones:") + phones +
                              "/per_phone_build:0/iterations:30/manual_time";
    reporter.print_factor(figure.c_str(), floor.c_str(), std::string(phones) == "100" ? "3x" : "");
  }
  reporter.print_factor("BM_CompanionStreams/phones:100/stalled:0/iterations:30/manual_time",
                        "BM_BareServer/phones:100/per_phone_build:1/iterations:30/manual_time");
  benchmark::Shutdown();
  return 0;
}
