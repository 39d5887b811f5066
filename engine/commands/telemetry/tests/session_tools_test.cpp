// The endpoint tree tools and the raw API on a started engine: refused without a Train Sim World
// session, and against the fake game while the stock session runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "codec/value.hpp"
#include "engine/commands/telemetry/endpoint_commands.hpp"
#include "engine/commands/telemetry/endpoint_values.hpp"
#include "engine/commands/telemetry/probe.hpp"
#include "engine/commands/telemetry/raw_api.hpp"
#include "engine/commands/telemetry/subtree.hpp"
#include "engine/commands/telemetry/tests/session_fixture.hpp"
#include "engine/commands/telemetry/tree_dump.hpp"
#include "testing/deep_nesting.hpp"

namespace engine::commands::telemetry {
namespace {

using nlohmann::json;
using test::TelemetryEngineTest;
using test::TswSessionTest;

// Builds on the fixture that does not start a session, so each test decides whether one runs.
class SessionTools : public TelemetryEngineTest {
 protected:
  // Counts by prefix, so the root listing and the listing of any node below it are both included.
  std::size_t listings() {
    std::size_t n = 0;
    for (const auto& r : game().requests()) n += r.path.starts_with("/list") ? 1 : 0;
    return n;
  }
};

TEST_F(SessionTools, TreeToolsNeedATrainSimWorldSession) {
  const auto before = listings();
  // Each entry makes its task only when called in the loop. The arguments are well formed, so the
  // missing session is the one thing left to refuse.
  const std::pair<const char*, std::function<runtime::Task<Answer>()>> calls[] = {
      {"api_tree_dump", [&] { return api_tree_dump(engine()); }},
      {"preview_tsw_subtree_export", [&] { return preview_tsw_subtree_export(engine(), "Root"); }},
      {"export_telemetry_subtree", [&] { return export_telemetry_subtree(engine(), "Root"); }},
      {"inspect_tsw_node", [&] { return inspect_tsw_node(engine(), "Root"); }},
      {"list_nodes", [&] { return list_nodes(engine(), "Root"); }},
      {"get_endpoint_value",
       [&] {
         return get_endpoint_value(engine(), "CurrentDrivableActor.Function.HUD_GetSpeed",
                                   std::nullopt, std::nullopt);
       }},
      {"add_telemetry_subscription", [&] { return add_telemetry_subscription(engine(), "A.B"); }},
      {"remove_telemetry_subscription",
       [&] { return remove_telemetry_subscription(engine(), "A.B"); }},
      {"get_tsw_raw_api_response", [&] { return get_tsw_raw_api_response(engine(), "list"); }},
  };
  for (const auto& [name, operation] : calls)
    EXPECT_EQ(error_of(operation()), "No active TSW session") << name;
  // Compared with the count taken at the start, so listings made while the engine came up do not
  // matter.
  EXPECT_EQ(listings(), before) << "nothing is listed without a session";
  // Opening the folder does not depend on a session: even here the error concerns the path.
  EXPECT_EQ(error_of(open_export_folder((dir_.path() / "no/such/x.json").string())),
            "Export path does not exist");
}

TEST_F(SessionTools, PreviewAndExportWhileTheSessionRuns) {
  start_tsw_session();
  // The slashes at both ends are dropped and "Root/" is put in front.
  const auto preview = ok(preview_tsw_subtree_export(engine(), "/CurrentDrivableActor/"));
  EXPECT_EQ(preview.at("node_path"), "Root/CurrentDrivableActor");
  EXPECT_GT(preview.at("total_node_count").get<int>(), 1);
  // One listing per node plus one read per endpoint that is safe to read: 3 nodes with 5
  // endpoints, 1 of them unsafe, would give 3 + 5 - 1 = 7 requests.
  EXPECT_EQ(preview.at("estimated_request_count").get<std::uint64_t>(),
            preview.at("total_node_count").get<std::uint64_t>() +
                preview.at("endpoint_count").get<std::uint64_t>() -
                preview.at("unsafe_endpoint_count").get<std::uint64_t>());

  // The same node as in the preview, this time named without "Root/". The export walks the subtree
  // again, so its node count has to agree with the preview's.
  const auto exported = ok(export_telemetry_subtree(engine(), "CurrentDrivableActor"));
  EXPECT_EQ(exported.at("node_name"), "CurrentDrivableActor");
  std::ifstream in(exported.at("file_path").get<std::string>());
  const auto document = json::parse(in);
  EXPECT_EQ(document.at("crawler_summary").at("node_count").get<std::uint64_t>(),
            preview.at("total_node_count").get<std::uint64_t>());
  // Each endpoint ends up in exactly one of three groups: read, failed or skipped as unsafe. The
  // sum must therefore match the number the crawl found.
  EXPECT_EQ(exported.at("endpoint_success_count").get<std::uint64_t>() +
                exported.at("invalid_endpoint_count").get<std::uint64_t>() +
                exported.at("skipped_unsafe_endpoint_count").get<std::uint64_t>(),
            document.at("crawler_summary").at("endpoint_count").get<std::uint64_t>());

  const auto dump = ok(api_tree_dump(engine()));
  const std::filesystem::path dump_file = dump.at("file_path").get<std::string>();
  EXPECT_EQ(dump_file.parent_path(), local() / "cache/api-dumps");
  // The reported size must be that of the finished file, so it is checked against the file on
  // disk.
  EXPECT_EQ(dump.at("file_size_bytes").get<std::uint64_t>(), std::filesystem::file_size(dump_file));
  EXPECT_EQ(dump.at("crawler_summary").at("value_reads"), "disabled");
  // The dump covers the whole tree, so it must hold more nodes than the one subtree previewed
  // above.
  EXPECT_GT(dump.at("crawler_summary").at("node_count").get<std::uint64_t>(),
            preview.at("total_node_count").get<std::uint64_t>());

  const auto probe = ok(inspect_tsw_node(engine(), "Root/CurrentDrivableActor"));
  EXPECT_EQ(probe.at("list_probe").at("ok"), true);
  EXPECT_EQ(probe.at("value_property_probes").size(), 15u);
}

// Has the session running before each test, as the raw API refuses to work without one.
class RawApi : public TswSessionTest {};

TEST_F(RawApi, AnswersAnyStatusAndRefusesRoutesThatLeaveTheRequestLine) {
  auto listed = ok(get_tsw_raw_api_response(engine(), " //list "));
  EXPECT_EQ(listed["route"], "list");
  EXPECT_EQ(listed["status"], 200);
  EXPECT_EQ(listed["ok"], true);
  EXPECT_EQ(listed["method"], "GET");
  EXPECT_TRUE(listed["body_json"].is_object());
  EXPECT_TRUE(std::string(listed["captured_at_utc"]).find("+00:00") != std::string::npos);
  // The session's own requests run meanwhile: the raw one is found by its target.
  auto sent = [&](const std::string& target) {
    // The first match is returned as a copy, so it stays usable while the session keeps adding to
    // the request log.
    for (const auto& r : game().requests())
      if (r.method == "GET" && r.target == target)
        return std::optional<fake_tsw::RecordedRequest>(r);
    return std::optional<fake_tsw::RecordedRequest>();
  };
  // Has to hold before the next line dereferences the result, which checks that the raw request
  // carried the game's API key.
  ASSERT_TRUE(sent("/list"));
  EXPECT_EQ(sent("/list")->key, game().api_key());

  // An error status from the game is still a successful command: the 401 is reported in the
  // answer. A body that is not JSON gives a null body_json and is kept as text.
  game().add_fault(fake_tsw::Fault::answer("/list/Nope", 401, "not json").only("GET"));
  auto refused = ok(get_tsw_raw_api_response(engine(), "list/Nope"));
  EXPECT_EQ(refused["status"], 401);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_TRUE(refused["body_json"].is_null());
  EXPECT_EQ(refused["body_text"], "not json");

  // A query is encoded into the target, not sent raw.
  (void)ok(get_tsw_raw_api_response(engine(), "get/A.B?x=\"<>\""));
  // The quotes and angle brackets are escaped as %22, %3C and %3E, while "?" and "=" keep their
  // meaning in the query.
  EXPECT_TRUE(sent("/get/A.B?x=%22%3C%3E%22"));

  // Emptied so that the search below covers just the refused routes; each of those that names a
  // node uses "RawProbe" as its marker.
  game().clear_requests();
  for (const char* route : {"list/RawProbe\r\nX-Injected: 1", "list/RawProbe HTTP/1.1",
                            "list/RawProbe#top", "list/RawProbe\x01"}) {
    EXPECT_EQ(error_of(get_tsw_raw_api_response(engine(), route)),
              "API route must not contain control characters, spaces or a fragment");
  }
  EXPECT_EQ(error_of(get_tsw_raw_api_response(engine(), "http://127.0.0.1/list/RawProbe")),
            "Enter a relative TSW API route, not a full URL");
  EXPECT_EQ(error_of(get_tsw_raw_api_response(engine(), " / ")), "API route is empty");
  // The session goes on sending requests, so the check looks for the marker rather than for an
  // empty log.
  for (const auto& r : game().requests()) {
    EXPECT_EQ(r.target.find("RawProbe"), std::string::npos)
        << "a refused route reached the game: " << r.target;
    EXPECT_FALSE(r.header("X-Injected"));
  }
}

TEST_F(RawApi, ABodyNestedPastTheBoundIsAnsweredAsTextOnly) {
  const std::string deep = testing_support::nested_arrays(testing_support::kDeepLevels);
  // The answer object is the first level, so a body may nest one level less than the bound.
  const std::string deepest = testing_support::nested_arrays(codec::kMaxDepth - 1);
  // With this body the answer would be kMaxDepth + 1 levels deep, one for the answer object and
  // kMaxDepth for the arrays, which is just past the bound.
  const std::string over = testing_support::nested_arrays(codec::kMaxDepth);
  game().add_fault(fake_tsw::Fault::answer("/list/Huge", 200, deep).only("GET"));
  game().add_fault(fake_tsw::Fault::answer("/list/AtBound", 200, deepest).only("GET"));
  game().add_fault(fake_tsw::Fault::answer("/list/PastBound", 200, over).only("GET"));
  // The flag says whether body_json is expected to hold the parsed arrays or null.
  for (const auto& [route, body, parsed] :
       {std::tuple{"list/Huge", &deep, false}, std::tuple{"list/AtBound", &deepest, true},
        std::tuple{"list/PastBound", &over, false}}) {
    SCOPED_TRACE(route);
    auto got = ok(get_tsw_raw_api_response(engine(), route));
    EXPECT_EQ(got["status"], 200);
    // The text comes back whole in all three cases, so a body too deep to parse is not lost.
    EXPECT_EQ(got["body_text"], *body);
    EXPECT_EQ(got["body_json"].is_array(), parsed);
    EXPECT_EQ(got["body_json"].is_null(), !parsed);
  }
  // An ordinary request afterwards shows that the deep bodies left the command and the session
  // working.
  EXPECT_EQ(ok(get_tsw_raw_api_response(engine(), "list"))["status"], 200);
}

}  // namespace
}  // namespace engine::commands::telemetry
