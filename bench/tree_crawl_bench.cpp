// The list-only crawl of a 10,000-node fake tree (a root with 100 children of 99 leaves each,
// listed one level deep as the game does), beside a floor that lists the same 10,001 nodes in
// the same order through the same client with no bookkeeping: the fake game's own answer rate.
// Their ratio is what the crawl's queue, visited set, node table and tree cost on top.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "bench/factor_reporter.hpp"
#include "engine/commands/telemetry/tree_crawl.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"

namespace {

namespace asio = boost::asio;

constexpr int kParents = 100;
constexpr int kLeaves = 99;

struct Game {
  fake_tsw::Server server = [] {
    fake_tsw::Options options;
    options.default_train = false;
    options.list_depth = 1;
    return fake_tsw::Server(options);
  }();
  std::vector<std::string> paths{"Root"};  // breadth first, as the crawl visits them

  Game() {
    server.clear_tree();
    for (int p = 0; p < kParents; ++p) paths.push_back("Root/P" + std::to_string(p));
    for (int p = 0; p < kParents; ++p)
      for (int l = 0; l < kLeaves; ++l) {
        const auto node = "P" + std::to_string(p) + "/L" + std::to_string(l);
        server.add_node(node);
        paths.push_back("Root/" + node);
      }
  }
};

Game& game() {
  static Game* g = new Game();
  return *g;
}

std::shared_ptr<tsw_client::TswClient> client_of(asio::io_context& io) {
  tsw_client::TswConfig config;
  config.port = game().server.port();
  config.api_key = game().server.api_key();
  config.timeout_ms = 5000;
  return tsw_client::TswClient::create(io.get_executor(), config).value();
}

// The client's connections keep their deadline timers set past the last request, so the
// context does not run out of work when the crawl ends.
void run_until(asio::io_context& io, const bool& done) {
  io.restart();
  while (!done) io.run_one();
}

void BM_TreeCrawl(benchmark::State& state) {
  asio::io_context io;
  auto client = client_of(io);
  std::uint64_t nodes = 0;
  for (auto _ : state) {
    nlohmann::json crawler;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          crawler = co_await engine::commands::telemetry::api_tree_crawl(client, nullptr);
          done = true;
        },
        asio::detached);
    run_until(io, done);
    if (crawler["visited_node_count"] != game().paths.size() || crawler["list_error_count"] != 0) {
      state.SkipWithError("the crawl did not list the whole tree");
      break;
    }
    nodes += crawler["visited_node_count"].get<std::uint64_t>();
  }
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TreeCrawl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BareListings(benchmark::State& state) {
  asio::io_context io;
  auto client = client_of(io);
  std::uint64_t nodes = 0;
  for (auto _ : state) {
    bool ok = true;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (const auto& path : game().paths)
            ok = static_cast<bool>(co_await client->list(path)) && ok;
          done = true;
        },
        asio::detached);
    run_until(io, done);
    if (!ok) {
      state.SkipWithError("a listing failed");
      break;
    }
    nodes += game().paths.size();
  }
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareListings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::FactorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_factor("BM_TreeCrawl/iterations:3/real_time",
                        "BM_BareListings/iterations:3/real_time");
  benchmark::Shutdown();
  return 0;
}
