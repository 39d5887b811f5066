// The endpoint tree tools against the fake game with scripted trees: the crawl within its
// budgets and its progress events, the dump file, the subtree walk, preview and export (with a
// child list that leads back to an ancestor), and the node probe.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "engine/commands/telemetry/endpoint_values.hpp"
#include "engine/commands/telemetry/open_folder.hpp"
#include "engine/commands/telemetry/probe.hpp"
#include "engine/commands/telemetry/progress.hpp"
#include "engine/commands/telemetry/subtree.hpp"
#include "engine/commands/telemetry/tree_crawl.hpp"
#include "engine/commands/telemetry/tree_dump.hpp"
#include "engine/tests/bus_log.hpp"
#include "engine/tests/home_fixture.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"

namespace {

namespace telemetry = engine::commands::telemetry;
using nlohmann::json;

// Records the window events, in order.
class RecordingDesktop final : public engine::Desktop {
 public:
  // The runtime's worker threads may emit while the test thread reads, so each access to the list
  // takes the lock. The event name is copied because a string_view need not outlive the call.
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
  }
  common::Result<void, std::string> set_always_on_top(bool) override { return {}; }
  // Parses a copy of the stored events, so a test can go on using the result without the lock. A
  // wrong event name is a non-fatal failure and a payload that is not JSON throws.
  std::vector<json> payloads() const {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& [name, payload] : events_) {
      EXPECT_EQ(name, "tsw_api_dump_progress");
      out.push_back(json::parse(payload));
    }
    return out;
  }
  // Gives the payload as sent, not parsed: json sorts its keys, so a parsed copy could not show
  // the order in which they were written. It is empty when nothing was emitted.
  std::string first_text() const {
    std::lock_guard lock(mutex_);
    return events_.empty() ? std::string() : events_.front().second;
  }
  // Reads through payloads(), which takes the lock itself. Locking here as well would lock a
  // non-recursive mutex twice on one thread.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : payloads()) out.push_back(p.at("phase"));
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A monotonic clock that moves by `step` at every reading.
class SteppingClock final : public common::Clock {
 public:
  explicit SteppingClock(std::chrono::seconds step) : step_(step) {}
  std::int64_t now_ms() const override { return 0; }
  // Returns the time before the step is added: with a step of 100 s the readings are 0, 100, 200
  // and 300 s after the clock's starting point. Code that reads the clock once more therefore
  // shifts all later readings.
  common::MonoInstant now_mono() const override {
    std::lock_guard lock(mutex_);
    auto t = now_;
    now_ += step_;
    return t;
  }

 private:
  std::chrono::seconds step_;
  mutable std::mutex mutex_;
  // Mutable because a reading, const in the interface, moves the clock forward.
  mutable common::MonoInstant now_{};
};

// Without a type the crawl tree leaves the "Type" key out, while the export writes it as null; the
// tests below check both forms.
fake_tsw::EndpointSpec fake_endpoint(std::string name, json value,
                                     std::optional<std::string> type = std::nullopt,
                                     bool writable = false) {
  fake_tsw::EndpointSpec e;
  e.name = std::move(name);
  e.value = std::move(value);
  e.type = std::move(type);
  e.writable = writable;
  return e;
}

// With one level in each listing the tools must ask for every node by its own path, which lets
// tests compare request counts with visited nodes.
fake_tsw::Options one_level_listings() {
  fake_tsw::Options options;
  options.default_train = false;
  options.list_depth = 1;
  return options;
}

// Runs each test against its own fake server and two-thread runtime. Members are destroyed in
// reverse order, so the recording desktop's handle and the server go before the runtime that ran
// the tasks.
class TreeTools : public engine_test::HomeTest {
 protected:
  // Every call makes a new client for the fake server. The default of 2000 ms is also the
  // request_timeout_ms that the dump test expects in its file.
  std::shared_ptr<const tsw_client::TswClient> client(std::uint32_t timeout_ms = 2000) {
    tsw_client::TswConfig config;
    config.host = game.host();
    config.port = game.port();
    config.timeout_ms = timeout_ms;
    config.api_key = game.api_key();
    return tsw_client::TswClient::create(rt->executor(), config).value();
  }
  template <class T>
  T run(runtime::Task<T> task) {
    // Generous: the crawl of a hundred thousand nodes in the sanitizer build on a loaded
    // machine takes more than a minute.
    auto result = rt->spawn(std::move(task)).wait_for(std::chrono::seconds(240));
    EXPECT_TRUE(result) << "task did not finish";
    return std::move(*result);
  }
  // Root: A {x (typed, writable), y}, A/B {Function.SetX}, A/C, B/D
  void small_tree() {
    // Five nodes come out of this, counting Root, A, B, C and D, and three endpoints; the crawl
    // and dump tests rely on those numbers. A/B and A exist through their endpoints, so only the
    // nodes without any need add_node.
    game.clear_tree();
    game.add_endpoint("A", fake_endpoint("x", 1.5, "Float", true));
    game.add_endpoint("A", fake_endpoint("y", "text"));
    game.add_endpoint("A/B", fake_endpoint("Function.SetX", 0));
    game.add_node("A/C");
    game.add_node("A/B/D");
  }
  // Matches by prefix, so "/list" counts the root listing as well as "/list/A". It counts since
  // the last clear_requests, or since the server started.
  std::size_t requests_to(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& r : game.requests()) n += r.path.starts_with(prefix) ? 1 : 0;
    return n;
  }

  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(2).value();
  fake_tsw::Server game{one_level_listings()};
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
};

TEST(TreeToolRules, NodePathsNamesAndUnsafeEndpoints) {
  using engine::investigation::normalize_node_path;
  // Slashes are trimmed at both ends but kept inside. Only a whole first segment spelled exactly
  // "Root" counts as the root, so "RootX" and "root/A" get "Root/" put in front.
  const std::pair<const char*, const char*> paths[] = {
      {"", "Root"},
      {"/", "Root"},
      {"Root", "Root"},
      {"//Root//", "Root"},
      {"Root/A", "Root/A"},
      {"/CurrentDrivableActor/", "Root/CurrentDrivableActor"},
      {"RootX", "Root/RootX"},
      {"root/A", "Root/root/A"},
      {"A//B", "Root/A//B"}};
  for (auto [in, out] : paths) {
    EXPECT_EQ(normalize_node_path(in), out) << in;
    // Normalizing twice must change nothing, so a path may pass through several functions that
    // each normalize it.
    EXPECT_EQ(normalize_node_path(normalize_node_path(in)), out) << in;
  }
  // The name is the last segment once the outer slashes are gone; brackets are part of it.
  EXPECT_EQ(telemetry::node_name_from_path("Root"), "Root");
  EXPECT_EQ(telemetry::node_name_from_path("/Root/CurrentDrivableActor/"), "CurrentDrivableActor");
  EXPECT_EQ(telemetry::node_name_from_path("A/B(C)"), "B(C)");

  // Letter case is ignored: the game does not tell "function.setX" from "Function.SetX".
  for (const char* unsafe :
       {"Function.SetThrottle", "Function.Ask", "Function.JumpToStation", "Function.RecordAll",
        "function.SetThrottle", "FUNCTION.SETX", "Function.jump"})
    EXPECT_TRUE(telemetry::is_unsafe_export_endpoint(unsafe)) << unsafe;
  // Near misses: "Function.Se", "Function.As" and "Function.Recor" stop a letter short of an
  // unsafe verb, "HUD_GetSpeed" has none at its start, and "SetValue" and "Property.SetPoint" have
  // one but not behind "Function.".
  for (const char* safe :
       {"Function.GetSpeed", "Function.Se", "Function.As", "Function.Recor",
        "Function.HUD_GetSpeed", "Property.SetPoint", "SetValue", "Function.", ""})
    EXPECT_FALSE(telemetry::is_unsafe_export_endpoint(safe)) << safe;
}

TEST(TreeToolRules, CaptureTimesAndFileStamps) {
  using namespace std::chrono;
  const auto base = sys_days{year{2026} / January / 31} + hours{12} + minutes{34} + seconds{56};
  // The fraction takes as many digits as it needs in groups of three: three for 500 ms, none for a
  // whole second, six for 250001 microseconds.
  EXPECT_EQ(telemetry::captured_at_utc(base + milliseconds{500}), "2026-01-31T12:34:56.500+00:00");
  EXPECT_EQ(telemetry::captured_at_utc(base), "2026-01-31T12:34:56+00:00");
  EXPECT_EQ(telemetry::captured_at_utc(base + microseconds{250001}),
            "2026-01-31T12:34:56.250001+00:00");
  // The stamp cuts the fraction off and does not round, so 999 ms past second 56 still gives 56.
  EXPECT_EQ(telemetry::file_stamp(base + milliseconds{999}), "20260131T123456Z");
}

TEST(TreeToolRules, DumpTreeMarksACycleOnItsOwnChainOnly) {
  // Each record holds a name, its endpoints and the paths of its children. Root/Shared has two
  // parents, and A also lists Root, which is its own ancestor.
  telemetry::ApiNodeTable table;
  table["Root"] = {"Root", {}, {"Root/A", "Root/B"}};
  table["Root/A"] = {"A", {json{{"Name", "x"}}}, {"Root/Shared", "Root"}};
  table["Root/B"] = {"B", {}, {"Root/Shared"}};
  table["Root/Shared"] = {"Shared", {}, {}};
  telemetry::TreeWalk walk;
  const auto tree = telemetry::build_dump_tree("Root", table, walk);
  EXPECT_EQ(
      tree.dump(),
      R"({"NodeName":"Root","Nodes":[{"Endpoints":[{"Name":"x"}],"NodeName":"A","Nodes":[)"
      R"({"NodeName":"Shared"},{"NodeName":"Root"}]},{"NodeName":"B","Nodes":[{"NodeName":"Shared"}]}]})");
  // Root is marked because it is still on the chain when A is walked. Shared comes up a second
  // time under B, but the chain there is Root and B, so it is a repeat and no cycle.
  EXPECT_EQ(walk.cycle_markers, std::vector<std::string>{"Root"});
  // Each node must leave the chain when its walk ends; one left behind would turn a later
  // sibling's shared child into a false cycle.
  EXPECT_TRUE(walk.chain.empty());
  EXPECT_FALSE(walk.cut_reason);
}

// The nodes of a tree, and those of them written with their children and endpoints.
struct NodeTally {
  std::size_t all = 0;
  std::size_t in_full = 0;
};
// Counts each appearance, so a node written under two parents adds two to the total. Only a
// non-empty child list makes it count as written in full, so a leaf never does, even with
// endpoints. The key is a parameter because the dump says "Nodes" and the export "children".
void tally(const json& node, const char* children_key, NodeTally& t) {
  ++t.all;
  const auto children = node.find(children_key);
  if (children == node.end() || children->empty()) return;
  ++t.in_full;
  for (const auto& child : *children) tally(child, children_key, t);
}

// Levels of two nodes, each listing both nodes of the next level: written out under every
// parent, the tree would double at every level.
telemetry::ApiNodeTable lattice(int levels) {
  auto level = [](int i, char side) { return fmt::format("Root/{}{:02}", side, i); };
  telemetry::ApiNodeTable table;
  table["Root"] = {"Root", {}, {level(1, 'A'), level(1, 'B')}};
  for (int i = 1; i <= levels; ++i) {
    for (char side : {'A', 'B'}) {
      std::vector<std::string> next;
      // The last level keeps an empty list, which ends the lattice.
      if (i < levels) next = {level(i + 1, 'A'), level(i + 1, 'B')};
      // Five characters are dropped to take "Root/" off the path, so "Root/A01" is stored under
      // the name "A01".
      table[level(i, side)] = {level(i, side).substr(5), {json{{"Name", "x"}}}, next};
    }
  }
  return table;
}

TEST(TreeToolRules, DumpTreeWritesASharedNodeInFullOnce) {
  // Eighteen levels make 37 records. Written out under every parent they would grow to 2^19 - 1 =
  // 524287 nodes.
  const auto table = lattice(18);
  telemetry::TreeWalk walk;
  const auto tree = telemetry::build_dump_tree("Root", table, walk);
  NodeTally t;
  tally(tree, "Nodes", t);
  // Comes to 1 + 36 + 34 = 71. The nodes of levels 2 to 18 have two parents each, so each of these
  // 34 appears once more by name; level 1 has only the root as parent.
  EXPECT_EQ(t.all, 1u + 2 * 18 + 2 * 17)
      << "the root, each node once in full, each second parent's "
         "reference by name";
  EXPECT_EQ(walk.expanded.size(), table.size());
  EXPECT_TRUE(walk.cycle_markers.empty());
  EXPECT_FALSE(walk.cut_reason);
}

TEST(TreeToolRules, DumpTreeKeepsToItsNodeAndDepthBudgets) {
  {
    // The children have no records of their own, yet each one written still uses up the node
    // budget.
    telemetry::ApiNodeTable wide;
    auto& root = wide["Root"] = {"Root", {}, {}};
    for (std::uint64_t i = 0; i < telemetry::kDumpTreeMaxNodes + 10; ++i)
      root.children.push_back("Root/N" + std::to_string(i));
    telemetry::TreeWalk walk;
    const auto tree = telemetry::build_dump_tree("Root", wide, walk);
    // The root takes one place in the budget, which leaves one fewer for its children.
    EXPECT_EQ(tree.at("Nodes").size(), telemetry::kDumpTreeMaxNodes - 1);
    EXPECT_EQ(walk.cut_reason, "node_budget");
  }
  {
    // Answers that name other paths than the ones asked for can chain records deeper than any
    // crawl lists.
    telemetry::ApiNodeTable deep;
    std::string path = "Root";
    for (int i = 0; i < 1000; ++i) {
      const std::string child = "Root/D" + std::to_string(i);
      // Each record lists just the next one, so the chain is 1000 links long while every path in
      // it is only one level below Root. Depth must be counted along the walk, not read from the
      // path.
      deep[path] = {telemetry::node_name_from_path(path), {}, {child}};
      path = child;
    }
    telemetry::TreeWalk walk;
    const auto tree = telemetry::build_dump_tree("Root", deep, walk);
    std::size_t depth = 0;
    // Follows the first child down until a node has no "Nodes" key, counting the links passed.
    for (const json* n = &tree; n->contains("Nodes"); n = &(*n).at("Nodes").at(0)) ++depth;
    // Nodes from depth 0 up to and including the limit show their child, so there is one link more
    // than the limit.
    EXPECT_EQ(depth, telemetry::kCrawlMaxDepth + 1);
    EXPECT_EQ(walk.cut_reason, "depth_budget");
  }
}

TEST_F(TreeTools, CrawlRecordsTheTreeAndReportsProgress) {
  small_tree();
  const auto crawler = run(telemetry::api_tree_crawl(client(), desktop));
  // Every node is visited and recorded here, so the two counts agree. They part when a budget
  // leaves recorded nodes unlisted.
  EXPECT_EQ(crawler.at("visited_node_count"), 5);
  EXPECT_EQ(crawler.at("node_count"), 5);
  EXPECT_EQ(crawler.at("endpoint_count"), 3);
  EXPECT_EQ(crawler.at("stored_endpoint_count"), 3);
  EXPECT_EQ(crawler.at("list_error_count"), 0);
  EXPECT_EQ(crawler.at("truncated"), false);
  EXPECT_EQ(crawler.at("truncation_reason"), nullptr);
  EXPECT_EQ(crawler.at("abandoned_queued_node_count"), 0);
  EXPECT_EQ(crawler.at("value_reads"), "disabled");
  // Empty lists are left out: C and D have neither "Endpoints" nor "Nodes". x carries its type,
  // while y was given none and shows only its name and writable flag.
  EXPECT_EQ(
      crawler.at("tree").dump(),
      R"({"NodeName":"Root","Nodes":[{"Endpoints":[{"Name":"x","Type":"Float","Writable":true},)"
      R"({"Name":"y","Writable":false}],"NodeName":"A","Nodes":[{"Endpoints":[{"Name":"Function.SetX",)"
      R"("Writable":false}],"NodeName":"B","Nodes":[{"NodeName":"D"}]},{"NodeName":"C"}]}]})");
  EXPECT_EQ(requests_to("/get"), 0u) << "the crawl reads no value";
  // Keys in ascending order.
  const auto text = crawler.dump();
  // Compares positions in the text, since lookups by key would pass in any order.
  EXPECT_LT(text.find("\"abandoned_queued_node_count\""), text.find("\"cycle_markers\""));
  EXPECT_LT(text.find("\"truncation_reason\""), text.find("\"visited_node_count\""));

  const auto events = desktop->payloads();
  ASSERT_GE(events.size(), 2u);
  // Checks the raw text because the key order of a progress event is fixed and not alphabetical.
  // The root already waits in the queue while nothing has been visited, hence 1 and 0.
  EXPECT_EQ(
      desktop->first_text(),
      R"({"phase":"started","current_path":"Root","visited_node_count":0,"queued_node_count":1,)"
      R"("record_count":0,"endpoint_count":0,"stored_endpoint_count":0,"max_nodes":100000,)"
      R"("max_duration_secs":300,"truncated":false,"message":"Starting list-only API tree crawl"})");
  EXPECT_EQ(events[1].at("phase"), "crawling");
  EXPECT_EQ(events[1].at("current_path"), "Root");
  // The count includes the node being listed, so the event for the root already says 1.
  EXPECT_EQ(events[1].at("visited_node_count"), 1);
  EXPECT_EQ(events[1].at("message"), "Walking /list tree");
}

TEST_F(TreeTools, CrawlBudgets) {
  // A failing root listing: one error, one record, no budget.
  game.clear_tree();
  game.add_fault(fake_tsw::Fault::answer("/list", 500));
  // The crawl must also run without a desktop to report to. A failed root is still visited and
  // recorded, and the failure shows only in the error count.
  auto crawler = run(telemetry::api_tree_crawl(client(), nullptr));
  EXPECT_EQ(crawler["list_error_count"], 1);
  EXPECT_EQ(crawler["node_count"], 1);
  EXPECT_EQ(crawler["visited_node_count"], 1);
  EXPECT_EQ(crawler["truncated"], false);
  EXPECT_EQ(crawler["tree"].dump(), R"({"NodeName":"Root"})");
  // Without this the scripted 500 could still answer the root listing of the next crawl.
  game.clear_faults();

  // 66 levels: the node at depth 64 is listed, its child is shown but not listed.
  std::string path = "N1";
  // N1 is at depth 1, so N66 ends up at depth 66, two levels past the last one that is listed.
  for (int i = 2; i <= 66; ++i) path += "/N" + std::to_string(i);
  game.add_node(path);
  game.clear_requests();
  crawler = run(telemetry::api_tree_crawl(client(), nullptr));
  // These are Root and N1 to N64. N65 is known from its parent's listing and makes the 66th
  // record, but it is never asked for its children, so N66 stays unknown.
  EXPECT_EQ(crawler["visited_node_count"], 65);
  EXPECT_EQ(crawler["node_count"], 66);
  EXPECT_EQ(crawler["truncated"], true);
  EXPECT_EQ(crawler["truncation_reason"], "depth_budget");
  EXPECT_EQ(requests_to("/list"), 65u);

  // The time budget, read at every node taken: 100 s, 200 s, then 300 s ends the walk, and
  // replaces the depth reason recorded before it.
  game.clear_tree();
  // Breadth first, the order is Root, A, B, C, A/Deep. The clock's first reading, 0 s, is the
  // start; Root is taken at 100 s, A at 200 s and B at 300 s.
  game.add_node("A/Deep");
  game.add_node("B");
  game.add_node("C");
  const SteppingClock clock(std::chrono::seconds(100));
  crawler = run(telemetry::api_tree_crawl(client(), nullptr, clock));
  // Only Root and A count, because the time is checked before a node is counted as visited.
  EXPECT_EQ(crawler["visited_node_count"], 2);
  EXPECT_EQ(crawler["truncated"], true);
  EXPECT_EQ(crawler["truncation_reason"], "time_budget");
  EXPECT_EQ(crawler["abandoned_queued_node_count"], 2) << "C and A/Deep; B started the stop";
}

// The root listing holds "A" without its children: answering the failed listing of "A" from
// it would record "A" as an empty success.
TEST_F(TreeTools, CrawlCountsAListingTheGameFailed) {
  small_tree();
  game.add_fault(fake_tsw::Fault::answer("/list/A", 500));
  const auto crawler = run(telemetry::api_tree_crawl(client(), nullptr));
  EXPECT_EQ(crawler.at("list_error_count"), 1);
  // A failed node still counts as visited. B and C are never found, since only the listing of A
  // would have named them.
  EXPECT_EQ(crawler.at("visited_node_count"), 2);
  EXPECT_EQ(crawler.at("tree").dump(), R"({"NodeName":"Root","Nodes":[{"NodeName":"A"}]})");
  EXPECT_EQ(requests_to("/list"), 2u) << "the root and A, with no second root listing";
}

TEST_F(TreeTools, CrawlStopsAtItsNodeBudget) {
  // One root listing of more children than the budget holds. Their paths end in "..", which
  // the client refuses without a request, so the walk counts every node at no cost.
  const std::uint64_t children = telemetry::kCrawlMaxNodes + 1;
  // The answer is put together by hand because the fake tree is not meant to hold these paths.
  // With a budget of 100000 nodes it lists 100001 children.
  std::string body = R"({"NodePath":"Root","NodeName":"Root","Nodes":[)";
  // About 48 bytes a child spare most of the regrowth; the string still grows if the estimate
  // falls short.
  body.reserve(children * 48);
  for (std::uint64_t i = 0; i < children; ++i) {
    if (i > 0) body += ',';
    const std::string name = "N" + std::to_string(i);
    body += R"({"NodePath":"Root/)" + name + R"(/..","NodeName":")" + name + R"("})";
  }
  body += "]}";
  game.add_fault(fake_tsw::Fault::answer("/list", 200, std::move(body)));
  game.clear_requests();
  // Reading several megabytes may take a while in a sanitizer build: the time-out is no part
  // of what this test looks at.
  auto crawler = run(telemetry::api_tree_crawl(client(60000), nullptr));
  EXPECT_EQ(crawler["truncated"], true);
  EXPECT_EQ(crawler["truncation_reason"], "node_budget");
  // The root and 99999 of the children reach the budget of 100000.
  EXPECT_EQ(crawler["visited_node_count"], telemetry::kCrawlMaxNodes);
  EXPECT_EQ(crawler["max_nodes"], telemetry::kCrawlMaxNodes);
  // Recording comes from the parent's listing, so the two children never visited are in the tree
  // too: 100001 and the root make 100002.
  EXPECT_EQ(crawler["node_count"], children + 1) << "every child is recorded, listed or not";
  EXPECT_EQ(crawler["abandoned_queued_node_count"], 0);
  // Of the 100000 visited nodes the root succeeded and the last one only met the budget, which
  // leaves 99998 refused listings.
  EXPECT_EQ(crawler["list_error_count"], telemetry::kCrawlMaxNodes - 2)
      << "the root and the child that met the budget were not counted as failed listings";
  EXPECT_EQ(requests_to("/list"), 1u);
}

TEST_F(TreeTools, DumpWritesTheDatedFileAndAnswersItsSummary) {
  small_tree();
  const auto dumped = run(telemetry::dump_api_tree(client(), desktop));
  ASSERT_TRUE(dumped) << dumped.error();
  const auto& result = *dumped;
  const std::filesystem::path file = result.at("file_path").get<std::string>();
  // The folder is made on demand below the test's own data folder, so no file of the real user is
  // touched.
  EXPECT_EQ(file.parent_path(), local() / "cache" / "api-dumps");
  EXPECT_TRUE(
      std::regex_match(file.filename().string(), std::regex(R"(tsw-api-dump-\d{8}T\d{6}Z\.json)")))
      << file;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const auto written = text.str();
  // The reported size must be the number of bytes on disk, so it has to be taken from the final
  // text.
  EXPECT_EQ(result.at("file_size_bytes"), written.size());
  EXPECT_NE(written.back(), '\n');
  // A search with rfind from position 0 can match only at the start. It pins the two-space indent
  // and the order of the first keys, which parsing would hide.
  EXPECT_EQ(written.rfind("{\n  \"api_dump_version\": 2,\n  \"captured_at_utc\": ", 0), 0u);
  const auto document = json::parse(written);
  EXPECT_EQ(document.at("captured_at_utc"), result.at("captured_at_utc"));
  // Compares the whole object, so any further field in the client section, the API key for one,
  // fails the test.
  EXPECT_EQ(document.at("client"),
            (json{{"host", "127.0.0.1"}, {"port", game.port()}, {"request_timeout_ms", 2000}}));
  EXPECT_EQ(document.at("crawler").at("node_count"), 5);
  // The summary is the crawler section without its bulky or internal parts; the full tree is only
  // in the file.
  EXPECT_FALSE(result.at("crawler_summary").contains("tree"));
  EXPECT_FALSE(result.at("crawler_summary").contains("cycle_markers"));
  EXPECT_FALSE(result.at("crawler_summary").contains("dump_schema"));
  EXPECT_EQ(result.at("crawler_summary").at("node_count"), 5);
  // No temporary file may stay beside the finished dump.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  auto phases = desktop->phases();
  // At least started, crawling, writing and finished. The assertion also keeps the index of the
  // second-last phase in range.
  ASSERT_GE(phases.size(), 4u);
  EXPECT_EQ(phases.front(), "started");
  EXPECT_EQ(phases[phases.size() - 2], "writing");
  EXPECT_EQ(phases.back(), "finished");
  // The last event carries the file's path in the field that held node paths during the crawl.
  EXPECT_EQ(desktop->payloads().back()["current_path"], result.at("file_path"));
}

TEST_F(TreeTools, WithoutAHomeNeitherTheDumpNorTheExportHasAFolder) {
  small_tree();
  // With all three variables gone no folder can be derived, and both tools must answer with an
  // error and not fall back to some other place.
  for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) ::unsetenv(v);
  const auto dumped = run(telemetry::dump_api_tree(client(), desktop));
  ASSERT_FALSE(dumped);
  EXPECT_EQ(dumped.error(), "Cannot determine Kestrelink cache directory");
  const auto exported = run(telemetry::export_subtree(client(), "A", desktop));
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "Cannot determine Kestrelink cache directory");
}

TEST_F(TreeTools, DumpsOfOneSecondNeverShareAFile) {
  small_tree();
  auto c = client();
  // The three dumps share one client and run side by side. Their stamps have whole seconds only,
  // so the stamp alone cannot keep the names apart.
  auto first = rt->spawn(telemetry::dump_api_tree(c, nullptr));
  auto second = rt->spawn(telemetry::dump_api_tree(c, nullptr));
  auto third = rt->spawn(telemetry::dump_api_tree(c, nullptr));
  std::set<std::string> files;
  for (auto* task : {&first, &second, &third}) {
    auto done = task->wait_for(std::chrono::seconds(60));
    // Checks two layers: whether the task finished in time, then whether the dump succeeded.
    ASSERT_TRUE(done && *done);
    files.insert((**done)["file_path"].get<std::string>());
  }
  // A set drops duplicates, so two dumps with one name would leave fewer than three entries.
  EXPECT_EQ(files.size(), 3u);
  for (const auto& f : files) EXPECT_TRUE(std::filesystem::exists(f)) << f;
}

TEST_F(TreeTools, PreviewCountsNodesEndpointsAndTheUnsafeOnes) {
  game.clear_tree();
  game.add_endpoint("Leaf", fake_endpoint("InputValue", 1));
  game.add_endpoint("Leaf", fake_endpoint("Function.GetSpeed", 2));
  game.add_endpoint("Leaf", fake_endpoint("Function.SetThrottle", 3));
  // Three spellings of one path must give the same scan and so the same preview.
  for (const char* given : {"Leaf", "/Leaf/", "Root/Leaf"}) {
    const auto scan = run(telemetry::scan_telemetry_subtree(client(), given, nullptr));
    ASSERT_TRUE(scan) << scan.error();
    const auto preview = telemetry::subtree_preview(*scan, "Root/Leaf");
    ASSERT_TRUE(preview);
    // Three requests are one listing and two safe reads; the unsafe setter is counted among the
    // endpoints but costs no request.
    EXPECT_EQ(preview->dump(),
              R"({"node_name":"Leaf","node_path":"Root/Leaf","total_node_count":1,)"
              R"("descendant_node_count":0,"endpoint_count":3,"unsafe_endpoint_count":1,)"
              R"("estimated_request_count":3,"estimated_duration_secs":1,"truncated":false})")
        << given;
  }
  EXPECT_EQ(requests_to("/get"), 0u);

  // 50 nodes with 100 safe endpoints, unsafe ones below the root counted too.
  game.clear_tree();
  // N1 to N49 and Big itself make the 50 nodes.
  for (int i = 1; i < 50; ++i) game.add_node("Big/N" + std::to_string(i));
  for (int i = 0; i < 100; ++i)
    game.add_endpoint("Big/N1", fake_endpoint("E" + std::to_string(i), i));
  game.add_endpoint("Big/N2", fake_endpoint("Function.RecordAll", 0));
  const auto scan = run(telemetry::scan_telemetry_subtree(client(), "Big", desktop));
  ASSERT_TRUE(scan);
  const auto preview = telemetry::subtree_preview(*scan, "Root/Big");
  EXPECT_EQ((*preview).at("total_node_count"), 50);
  EXPECT_EQ((*preview).at("unsafe_endpoint_count"), 1);
  // One listing for each of the 50 nodes and one read for each of the 100 safe endpoints;
  // Function.RecordAll adds nothing.
  EXPECT_EQ((*preview).at("estimated_request_count"), 150);
  EXPECT_EQ((*preview).at("estimated_duration_secs"), 24);
  const auto events = desktop->payloads();
  // The earlier scans had no desktop, so these events belong to this scan alone. It sends no
  // started or finished event of its own.
  EXPECT_EQ(events.size(), 50u) << "one scanning event before each listing";
  EXPECT_EQ(events.front().at("phase"), "scanning");
  EXPECT_EQ(events.front().at("max_duration_secs"), 180);

  // A root that cannot be listed fails the walk.
  const auto missing = run(telemetry::scan_telemetry_subtree(client(), "Nowhere", nullptr));
  ASSERT_FALSE(missing);
  // Only the start of the message is checked, as the rest depends on how the request failed.
  EXPECT_EQ(missing.error().rfind("Failed to list export root Root/Nowhere: ", 0), 0u)
      << missing.error();
}

TEST_F(TreeTools, ScanStopsBelowDepth64) {
  game.clear_tree();
  std::string path = "S";
  for (int i = 1; i <= 66; ++i) path += "/L" + std::to_string(i);
  game.add_node(path);
  const auto scan = run(telemetry::scan_telemetry_subtree(client(), "S", nullptr));
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->truncated);
  // Depth counts from the chosen node, not from Root: S is depth 0 and L64 is depth 64, which
  // makes 65 nodes.
  EXPECT_EQ(scan->visited_node_count, 65u);
}

TEST_F(TreeTools, ExportReadsSafeValuesAndEndsOnAChildListThatLeadsBack) {
  game.clear_tree();
  game.add_endpoint("A", fake_endpoint("InputValue", 0.25));
  game.add_endpoint("A", fake_endpoint("Function.GetCurrentInputValue", 7));
  game.add_endpoint("A", fake_endpoint("Function.SetSomething", 1));
  // A null value stands for an endpoint that lists well but gives nothing usable when read.
  game.add_endpoint("A/B", fake_endpoint("Broken", nullptr));
  // B lists its ancestor A as a child.
  game.add_fault(fake_tsw::Fault::answer(
      "/list/A/B", 200,
      R"({"NodePath":"Root/A/B","NodeName":"B","Nodes":[{"NodePath":"Root/A","NodeName":"A"}],)"
      R"("Endpoints":[{"Name":"Broken","Writable":false}],"Result":"Success"})"));
  // The path is given with slashes at both ends, and the answer must name the normalized one.
  const auto exported = run(telemetry::export_subtree(client(), "/A/", desktop));
  ASSERT_TRUE(exported) << exported.error();
  const auto& result = *exported;
  EXPECT_EQ(result.at("node_path"), "Root/A");
  EXPECT_EQ(result.at("node_name"), "A");
  EXPECT_EQ(result.at("endpoint_success_count"), 2);
  EXPECT_EQ(result.at("invalid_endpoint_count"), 1);
  EXPECT_EQ(result.at("skipped_unsafe_endpoint_count"), 1);
  // A cycle cuts the walk but loses no data, so it does not count as truncation.
  EXPECT_EQ(result.at("truncated"), false);
  EXPECT_TRUE(std::regex_match(result.at("file_name").get<std::string>(),
                               std::regex(R"(tsw-api-export-A-\d{8}T\d{6}Z\.json)")));
  // Sorted keys would put "endpoint_success_count" first, so this shows that the answer keeps the
  // order in which it was written.
  EXPECT_EQ(result.begin().key(), "file_name");
  EXPECT_EQ(requests_to("/get/A.Function.SetSomething"), 0u) << "an unsafe endpoint is never read";

  std::ifstream in(result.at("file_path").get<std::string>());
  const auto document = json::parse(in);
  EXPECT_EQ(document.at("export_kind"), "telemetry_subtree");
  // The export numbers its format apart from the full dump, whose version is 2.
  EXPECT_EQ(document.at("api_dump_version"), 1);
  EXPECT_EQ(document.at("selected_root"), (json{{"node_name", "A"}, {"node_path", "Root/A"}}));
  const auto& summary = document.at("crawler_summary");
  EXPECT_EQ(summary.at("cycle_markers"), json::array({"Root/A"}));
  // A and B only: the second appearance of A is a marker, not another node. The four endpoints are
  // three of A and one of B.
  EXPECT_EQ(summary.at("node_count"), 2);
  EXPECT_EQ(summary.at("endpoint_count"), 4);
  const auto& tree = document.at("tree");
  ASSERT_EQ(tree.at("endpoints").size(), 3u);
  // The full path is the one used for reading, so it has no "Root/" in front.
  EXPECT_EQ(
      tree.at("endpoints").at(0).dump(),
      R"({"full_path":"A.InputValue","name":"InputValue","type":null,"value":0.25,"writable":false})");
  // A skipped endpoint stays in its place in the list with a marker for its value, so the file
  // still shows that it exists.
  EXPECT_EQ(tree.at("endpoints").at(2).at("value"), "SKIPPED_UNSAFE");
  const auto& b = tree.at("children").at(0);
  EXPECT_EQ(b.at("node_path"), "Root/A/B");
  EXPECT_EQ(b.at("endpoints").at(0).at("value"), "INVALID");
  // The repeated ancestor is written without children or endpoints; this is what ends the
  // recursion.
  EXPECT_EQ(b.at("children").at(0).dump(),
            R"({"children":[],"cycle":true,"endpoints":[],"node_name":"A","node_path":"Root/A"})");

  const auto phases = desktop->phases();
  // A and B are each listed once, and A is not listed again when B names it.
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "scanning"), 2);
  // One event for each endpoint that is read, the failing one included and the unsafe one not.
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "reading"), 3);
  EXPECT_EQ(phases[phases.size() - 2], "writing");
  EXPECT_EQ(phases.back(), "finished");
}

// Thirteen levels of two nodes, each listing both nodes of the next: the export writes each
// node in full once, as many as its preview counts.
TEST_F(TreeTools, ExportWritesASharedNodeInFullOnceAsItsPreviewCounts) {
  constexpr int kLevels = 13;
  game.clear_tree();
  auto node = [](int i, char side) { return fmt::format("{}{:02}", side, i); };
  // Listings are scripted because each node below the first level has two parents, while its path
  // always lies directly below Root.
  auto listing = [&](const std::string& name, int next) {
    std::string body = R"({"NodePath":"Root/)" + name + R"(","NodeName":")" + name +
                       R"(","Endpoints":[{"Name":"x"}],"Nodes":[)";
    // At the last level the next one would be 14, so the child list stays empty.
    if (next <= kLevels) {
      // Doubled braces are literal braces to fmt, and {0} puts the same name in both fields.
      body += fmt::format(R"({{"NodePath":"Root/{0}","NodeName":"{0}"}},)", node(next, 'A'));
      body += fmt::format(R"({{"NodePath":"Root/{0}","NodeName":"{0}"}})", node(next, 'B'));
    }
    return body + "]}";
  };
  for (int i = 1; i <= kLevels; ++i) {
    for (char side : {'A', 'B'})
      game.add_fault(
          fake_tsw::Fault::answer("/list/" + node(i, side), 200, listing(node(i, side), i + 1)));
  }
  game.add_fault(fake_tsw::Fault::answer(
      "/list", 200,
      R"({"NodePath":"Root","NodeName":"Root","Nodes":[)" +
          fmt::format(R"({{"NodePath":"Root/{0}","NodeName":"{0}"}},)", node(1, 'A')) +
          fmt::format(R"({{"NodePath":"Root/{0}","NodeName":"{0}"}})", node(1, 'B')) + "]}"));
  const auto scan = run(telemetry::scan_telemetry_subtree(client(), "Root", nullptr));
  ASSERT_TRUE(scan) << scan.error();
  const auto preview = telemetry::subtree_preview(*scan, "Root");
  ASSERT_TRUE(preview);
  // One root and 26 lattice nodes give 27, however many parents list them.
  EXPECT_EQ((*preview).at("total_node_count"), 1 + 2 * kLevels);

  // The export takes the path and not the scan, so it walks the tree again. The counts agree only
  // if both walks treat shared nodes alike.
  const auto exported = run(telemetry::export_subtree(client(), "Root", nullptr));
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ((*exported).at("truncated"), false);
  std::ifstream in((*exported).at("file_path").get<std::string>());
  const auto document = json::parse(in);
  NodeTally t;
  tally(document.at("tree"), "children", t);
  // Every node but the last level's has children; each is written in full once.
  EXPECT_EQ(t.in_full + 2, (*preview).at("total_node_count"));
  // That is 1 + 26 + 24 = 51: the nodes of levels 2 to 13 appear a second time as references.
  EXPECT_EQ(t.all, 1u + 2 * kLevels + 2 * (kLevels - 1));
  // A shared node's endpoint must not be read again for its second parent, and neither walk may
  // read values while it lists.
  EXPECT_EQ(requests_to("/get/"), static_cast<std::size_t>(2 * kLevels)) << "one read a node";
}

TEST_F(TreeTools, ExportFileStems) {
  using namespace std::chrono;
  const auto at = sys_days{year{2026} / March / 2} + hours{3} + minutes{4} + seconds{5};
  // Other characters become underscores, then those at the ends are trimmed: " Brake (Lever) "
  // turns into "_Brake__Lever__" and then "Brake__Lever". A name with nothing left becomes "node".
  // The last case shows one underscore for a two-byte character, and a hyphen that is kept.
  const std::pair<const char*, const char*> cases[] = {{"", "Root"},
                                                       {"/", "Root"},
                                                       {"A/ Brake (Lever) ", "Brake__Lever"},
                                                       {"A/_x_", "x"},
                                                       {"A/\xC3\xA9\xC3\xA9", "node"},
                                                       {"A/a\xC3\xA9-b", "a_-b"}};
  for (auto [root, stem] : cases) {
    const auto path =
        telemetry::subtree_export_file_path(engine::investigation::normalize_node_path(root), at);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename().string(),
              std::string("tsw-api-export-") + stem + "-20260302T030405Z.json")
        << root;
  }
}

TEST_F(TreeTools, ProbeListsSamplesAndTriesFifteenProperties) {
  game.clear_tree();
  // More children than the sample holds, so the full count and the size of the sample must differ.
  for (int i = 0; i < 120; ++i) game.add_node("Wide/C" + std::to_string(i));
  game.add_endpoint("Wide", fake_endpoint("InputValue", 0.5));
  // Spaces and line ends around a pasted path are dropped before it is used.
  auto probed = run(telemetry::probe_node(client(), "  Root/Wide\n"));
  ASSERT_TRUE(probed);
  EXPECT_EQ((*probed)["requested_node_path"], "Root/Wide");
  EXPECT_EQ((*probed)["endpoint_base"], "Wide");
  const auto& list = (*probed)["list_probe"];
  EXPECT_EQ(list.at("ok"), true);
  EXPECT_EQ(list.at("child_count"), 120);
  EXPECT_EQ(list.at("children_sample").size(), 50u);
  EXPECT_EQ(list.at("children_sample_limit"), 50);
  EXPECT_EQ((*probed)["note"],
            "CollapsedChildren means TSW reported descendants that were not inline in the parent "
            "dump. If list_probe returns zero children too, the API did not expand this path for "
            "Kestrelink.");
  const auto& probes = (*probed)["value_property_probes"];
  // Must hold before the entry at index 14 is read below.
  ASSERT_EQ(probes.size(), 15u);
  EXPECT_EQ(probes.at(0).dump(),
            R"({"endpoint":"Wide.InputValue","ok":true,"property":"InputValue","value":0.5})");
  EXPECT_EQ(probes.at(14).at("endpoint"), "Wide.GetNotchCount");
  // A property the node lacks gives an entry with ok false; it does not fail the whole probe.
  EXPECT_EQ(probes.at(14).at("ok"), false);

  game.clear_requests();
  // A name with a dot already points at an endpoint, so no property names are added to it and no
  // value is read.
  probed = run(telemetry::probe_node(client(), "Root/Wide.Thing"));
  ASSERT_TRUE(probed);
  EXPECT_TRUE((*probed)["value_property_probes"].empty());
  EXPECT_EQ(requests_to("/get"), 0u);

  const auto empty = run(telemetry::probe_node(client(), " \t"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "node path is empty");
}

TEST_F(TreeTools, OpenExportFolderOpensTheFilesFolder) {
  std::vector<std::string> opened;
  // Stands in for the system's opener and records the folder it is given, so that no window opens
  // during the test.
  auto open = [&](const std::string& folder) -> common::Result<void, std::string> {
    opened.push_back(folder);
    return {};
  };
  const auto existing = dir_.write("exports/a b.json", "{}");
  EXPECT_TRUE(telemetry::open_export_folder_with(existing.string(), open));
  // The file itself may be gone; it is enough that its folder still exists.
  EXPECT_TRUE(telemetry::open_export_folder_with((dir_ / "exports/deleted.json").string(), open));
  EXPECT_EQ(opened,
            (std::vector<std::string>{(dir_ / "exports").string(), (dir_ / "exports").string()}));
  const auto missing = telemetry::open_export_folder_with((dir_ / "nowhere/x.json").string(), open);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Export path does not exist");
  // The opener's own error must reach the caller unchanged.
  const auto refused = telemetry::open_export_folder_with(
      existing.string(), [](const std::string&) -> common::Result<void, std::string> {
        return common::unexpected(std::string("No such file or directory"));
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No such file or directory");
}

TEST_F(TreeTools, OpenFolderPassesAPathWithSpacesAsOneArgument) {
  // Writes the number of arguments and the first of them. The text goes to a temporary name and is
  // then moved, so a reader that sees out.txt finds it complete.
  const auto script = dir_.write("opener.sh",
                                 "#!/bin/sh\necho \"$#:$1\" > \"$(dirname \"$0\")/out.tmp\"\nmv "
                                 "\"$(dirname \"$0\")/out.tmp\" \"$(dirname \"$0\")/out.txt\"\n");
  // The script is started as a program and needs the execute permission.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_TRUE(engine::commands::telemetry::open_folder("/a folder/with spaces", script.string()));
  const auto out = dir_ / "out.txt";
  // Polls for the file because open_folder may return before the script has finished.
  ASSERT_TRUE(engine_test::eventually([&] { return std::filesystem::exists(out); }));
  // A path split at its spaces would give a count above 1 and only "/a" as the first argument.
  EXPECT_EQ(dir_.read("out.txt"), "1:/a folder/with spaces\n");
  // Searched for on a PATH of the test's own: a caller's PATH may hold a folder it may not read,
  // and the search then ends in "Permission denied".
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const auto empty = dir_ / "empty-bin";
  std::filesystem::create_directory(empty);
  ::setenv("PATH", empty.c_str(), 1);
  const auto missing = engine::commands::telemetry::open_folder("/x", "kestrelink-no-such-program");
  ::setenv("PATH", saved_path.c_str(), 1);
  // PATH is already restored at this point, since a failed ASSERT leaves the test at once and
  // would otherwise pass the empty folder on to later tests.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
