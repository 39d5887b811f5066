// Endpoint reads against the fake game on loopback: the client's requests per second and
// latency distribution, beside two floors on the same server that make the same keep-alive
// request under the same deadline and take the value out of the JSON answer, as the client
// must: a blocking Beast loop, and a Beast coroutine. The CPU column is the benchmark thread's
// own time (Google Benchmark reads the thread's clock), where the client and the floors run;
// the fake game answers on a thread of its own and is not in it. The factors come from the three
// taking turns request by request, each on a connection of its own to the same fake game, so
// that a change in the machine's speed falls on all three alike.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "bench/allocation_count.hpp"
#include "bench/factor_reporter.hpp"
#include "bench/median.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "tsw_client/client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

constexpr const char* kEndpoint = "CurrentDrivableActor/Throttle(Lever).InputValue";

void report_latencies(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p90_us"] = at(0.90);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
  state.counters["requests_per_s"] =
      benchmark::Counter(static_cast<double>(micros.size()), benchmark::Counter::kIsRate);
}

// Runs the requests one after the other in one coroutine, as the link's polling loop makes
// them, so that a request's figure holds no start of a coroutine and no turn of the context of
// its own. The context runs until that coroutine has ended: a client's connection keeps its
// deadline timer set past the requests, so the context does not run out of work.
template <class Requests>
void run_in_one_coroutine(asio::io_context& io, Requests requests) {
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await requests();
        done = true;
      },
      asio::detached);
  io.restart();
  while (!done) io.run_one();
}

// The client on the fake game, with the deadline the floors keep.
auto client_of(const fake_tsw::Server& server, asio::io_context& io) {
  tsw_client::TswConfig config;
  config.port = server.port();
  config.api_key = server.api_key();
  config.timeout_ms = 2000;
  return tsw_client::TswClient::create(io.get_executor(), config).value();
}

void BM_TswClientGet(benchmark::State& state) {
  fake_tsw::Server server;
  asio::io_context io;
  auto client = client_of(server, io);
  const tsw_client::EndpointPath path(kEndpoint);
  std::vector<double> micros;
  micros.reserve(100000);
  // The client's own allocations per read; the fake game's run on its own thread.
  std::optional<bench_support::AllocationCounter> allocations(std::in_place, state);
  run_in_one_coroutine(io, [&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      const auto start = Clock::now();
      const bool ok = static_cast<bool>(co_await client->get(path));
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!ok) {
        state.SkipWithError("read failed");
        break;
      }
    }
  });
  allocations.reset();
  report_latencies(state, micros);
}
BENCHMARK(BM_TswClientGet)->UseRealTime();

// The read the client makes, written by hand for the floors: one keep-alive GET of the endpoint.
bhttp::request<bhttp::empty_body> keep_alive_get(const fake_tsw::Server& server) {
  bhttp::request<bhttp::empty_body> request{bhttp::verb::get, std::string("/get/") + kEndpoint, 11};
  request.set(bhttp::field::host, "127.0.0.1:" + std::to_string(server.port()));
  request.set("DTGCommKey", server.api_key());
  request.keep_alive(true);
  return request;
}

// The value of a read's answer, as the client takes it: the one member of "Values".
bool takes_value(const std::string& body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  auto values = parsed.find("Values");
  if (values == parsed.end() || !values->is_object() || values->size() != 1) return false;
  nlohmann::json value = std::move(values->begin().value());
  benchmark::DoNotOptimize(value);
  return true;
}

// One request of the blocking floor. A blocking socket keeps a deadline through its send and
// receive time-outs, set for each request as the client arms its time-out for each.
bool blocking_get(beast::tcp_stream& stream, const bhttp::request<bhttp::empty_body>& request,
                  beast::flat_buffer& buffer) {
  auto& socket = stream.socket();
  const timeval deadline{2, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  bhttp::write(stream, request);
  bhttp::response<bhttp::string_body> response;
  bhttp::read(stream, buffer, response);
  return takes_value(response.body());
}

// One request of the coroutine floor.
asio::awaitable<bool> coroutine_get(beast::tcp_stream& stream,
                                    const bhttp::request<bhttp::empty_body>& request,
                                    beast::flat_buffer& buffer) {
  stream.expires_after(std::chrono::milliseconds(2000));
  co_await bhttp::async_write(stream, request, asio::use_awaitable);
  bhttp::response<bhttp::string_body> response;
  co_await bhttp::async_read(stream, buffer, response, asio::use_awaitable);
  co_return takes_value(response.body());
}

void BM_BlockingBeastWithDeadlineAndParse(benchmark::State& state) {
  fake_tsw::Server server;
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  const auto request = keep_alive_get(server);
  beast::flat_buffer buffer;
  std::vector<double> micros;
  micros.reserve(100000);
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = blocking_get(stream, request, buffer);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("read failed");
      break;
    }
  }
  report_latencies(state, micros);
}
BENCHMARK(BM_BlockingBeastWithDeadlineAndParse)->UseRealTime();

void BM_BeastCoroutineWithDeadlineAndParse(benchmark::State& state) {
  fake_tsw::Server server;
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  const auto request = keep_alive_get(server);
  beast::flat_buffer buffer;
  std::vector<double> micros;
  micros.reserve(100000);
  run_in_one_coroutine(io, [&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      const auto start = Clock::now();
      const bool ok = co_await coroutine_get(stream, request, buffer);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!ok) {
        state.SkipWithError("read failed");
        break;
      }
    }
  });
  report_latencies(state, micros);
}
BENCHMARK(BM_BeastCoroutineWithDeadlineAndParse)->UseRealTime();

// One request of each in turn, the order turned round each time; each one's median request (a
// request the scheduler cut into stays out of it) is compared.
void BM_TswClientGetTakingTurns(benchmark::State& state) {
  fake_tsw::Server server;
  asio::io_context io;
  auto client = client_of(server, io);
  const tsw_client::EndpointPath path(kEndpoint);
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), server.port());
  asio::io_context blocking_io;
  beast::tcp_stream blocking(blocking_io);
  blocking.connect(at);
  beast::tcp_stream coroutine(io);
  coroutine.connect(at);
  const auto request = keep_alive_get(server);
  beast::flat_buffer blocking_buffer, coroutine_buffer;
  std::array<std::vector<double>, 3> micros;  // client, blocking loop, coroutine
  for (auto& m : micros) m.reserve(100000);
  std::size_t turn = 0;
  run_in_one_coroutine(io, [&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      for (std::size_t k = 0; k < micros.size(); ++k) {
        const std::size_t who = (turn + k) % micros.size();
        const auto start = Clock::now();
        bool ok = false;
        if (who == 0) ok = static_cast<bool>(co_await client->get(path));
        if (who == 1) ok = blocking_get(blocking, request, blocking_buffer);
        if (who == 2) ok = co_await coroutine_get(coroutine, request, coroutine_buffer);
        micros[who].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!ok) {
          state.SkipWithError("read failed");
          co_return;
        }
      }
      ++turn;
    }
  });
  const double client_us = bench::median(micros[0]);
  const double blocking_us = bench::median(micros[1]);
  const double coroutine_us = bench::median(micros[2]);
  state.counters["client_p50_us"] = client_us;
  state.counters["blocking_p50_us"] = blocking_us;
  state.counters["coroutine_p50_us"] = coroutine_us;
  if (blocking_us > 0) state.counters["to_blocking"] = client_us / blocking_us;
  if (coroutine_us > 0) state.counters["to_coroutine"] = client_us / coroutine_us;
}
BENCHMARK(BM_TswClientGetTakingTurns)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::FactorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_counter("BM_TswClientGetTakingTurns/real_time", "to_blocking",
                         "BM_BlockingBeastWithDeadlineAndParse, taking turns", "1.2x");
  reporter.print_counter("BM_TswClientGetTakingTurns/real_time", "to_coroutine",
                         "BM_BeastCoroutineWithDeadlineAndParse, taking turns");
  benchmark::Shutdown();
  return 0;
}
