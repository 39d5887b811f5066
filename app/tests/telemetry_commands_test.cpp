// The endpoint tree tools through the command table: the session guard, the argument keys, and
// a preview and an export against the fake game while the stock Train Sim World session runs.
#include <fstream>

#include "command_fixture.hpp"
#include "engine/commands/telemetry/endpoint_commands.hpp"
#include "tsw_subs/manager.hpp"

namespace {

using app_test::CommandTest;
using nlohmann::json;

class TelemetryCommands : public CommandTest {
 protected:
  void TearDown() override {
    windows().clear();
    (void)call("stop_game_session", json::object());
  }
  static std::size_t listings() {
    std::size_t n = 0;
    for (const auto& r : game().requests()) n += r.path.starts_with("/list") ? 1 : 0;
    return n;
  }
};

TEST_F(TelemetryCommands, TreeToolsNeedATrainSimWorldSession) {
  const auto before = listings();
  const std::pair<const char*, json> calls[] = {
      {"get_tsw_api_dump", json::object()},
      {"preview_tsw_subtree_export", json{{"nodePath", "Root"}}},
      {"export_tsw_subtree", json{{"nodePath", "Root"}}},
      {"probe_tsw_node_path", json{{"nodePath", "Root"}}},
      {"list_nodes", json{{"nodePath", "Root"}}},
      {"get_endpoint_value", json{{"endpoint", "CurrentDrivableActor.Function.HUD_GetSpeed"}}},
      {"add_telemetry_subscription", json{{"endpoint", "A.B"}}},
      {"remove_telemetry_subscription", json{{"endpoint", "A.B"}}},
  };
  for (const auto& [name, args] : calls)
    EXPECT_EQ(error_of(name, args), "No active TSW session") << name;
  EXPECT_EQ(listings(), before) << "nothing is listed without a session";
  // Each argument is read under its one key.
  EXPECT_NE(error_of("export_tsw_subtree", json{{"node_path", "Root"}})
                .find("missing required key nodePath"),
            std::string::npos);
  EXPECT_NE(error_of("open_export_folder", json{{"file_path", "/x"}})
                .find("missing required key filePath"),
            std::string::npos);
  EXPECT_EQ(
      error_of("open_export_folder", json{{"filePath", (home() / "no/such/x.json").string()}}),
      "Export path does not exist");
}

TEST_F(TelemetryCommands, PreviewAndExportWhileTheSessionRuns) {
  ok("start_game_session", {{"sessionId", app_test::kStockTsw}, {"profileId", nullptr}});
  windows().add({0x78, "UnrealWindow", "Train Sim World 6"});
  ASSERT_TRUE(app_test::eventually(
      [] { return ok("get_active_game_session")["state"] == "active"; }, std::chrono::seconds(20)));

  const auto preview = ok("preview_tsw_subtree_export", {{"nodePath", "/CurrentDrivableActor/"}});
  EXPECT_EQ(preview["node_path"], "Root/CurrentDrivableActor");
  EXPECT_GT(preview["total_node_count"].get<int>(), 1);
  EXPECT_EQ(preview["estimated_request_count"].get<std::uint64_t>(),
            preview["total_node_count"].get<std::uint64_t>() +
                preview["endpoint_count"].get<std::uint64_t>() -
                preview["unsafe_endpoint_count"].get<std::uint64_t>());

  const auto exported = ok("export_tsw_subtree", {{"nodePath", "CurrentDrivableActor"}});
  EXPECT_EQ(exported["node_name"], "CurrentDrivableActor");
  std::ifstream in(exported["file_path"].get<std::string>());
  const auto document = json::parse(in);
  EXPECT_EQ(document["crawler_summary"]["node_count"].get<std::uint64_t>(),
            preview["total_node_count"].get<std::uint64_t>());
  EXPECT_EQ(exported["endpoint_success_count"].get<std::uint64_t>() +
                exported["invalid_endpoint_count"].get<std::uint64_t>() +
                exported["skipped_unsafe_endpoint_count"].get<std::uint64_t>(),
            document["crawler_summary"]["endpoint_count"].get<std::uint64_t>());

  const auto dump = ok("get_tsw_api_dump");
  const std::filesystem::path dump_file = dump["file_path"].get<std::string>();
  EXPECT_EQ(dump_file.parent_path(), home() / ".local/share/Kestrelink/cache/api-dumps");
  EXPECT_EQ(dump["file_size_bytes"].get<std::uint64_t>(), std::filesystem::file_size(dump_file));
  EXPECT_EQ(dump["crawler_summary"]["value_reads"], "disabled");
  EXPECT_GT(dump["crawler_summary"]["node_count"].get<std::uint64_t>(),
            preview["total_node_count"].get<std::uint64_t>());

  const auto probe = ok("probe_tsw_node_path", {{"nodePath", "Root/CurrentDrivableActor"}});
  EXPECT_EQ(probe["list_probe"]["ok"], true);
  EXPECT_EQ(probe["value_property_probes"].size(), 15u);
}

class EndpointCommands : public TelemetryCommands {
 protected:
  void SetUp() override {
    TelemetryCommands::SetUp();
    game().add_endpoint("CurrentDrivableActor/H19Probe", {"Value", 5, std::nullopt, true, {}});
    game().add_endpoint("H19List/Leaf", {"Reading", 1.5, std::nullopt, false, {}});
    game().add_node("H19List/Branch/Deep");
    ok("start_game_session", {{"sessionId", app_test::kStockTsw}, {"profileId", nullptr}});
    windows().add({0x79, "UnrealWindow", "Train Sim World 6"});
    ASSERT_TRUE(
        app_test::eventually([] { return ok("get_active_game_session")["state"] == "active"; },
                             std::chrono::seconds(20)));
  }
  void TearDown() override {
    (void)call("remove_telemetry_subscription", json{{"endpoint", kProbe}});
    TelemetryCommands::TearDown();
    game().remove_node("CurrentDrivableActor/H19Probe");
    game().remove_node("H19List");
  }
  static constexpr const char* kProbe = "CurrentDrivableActor/H19Probe.Value";
  static std::size_t reads_of(std::string_view target) {
    std::size_t n = 0;
    for (const auto& r : game().requests()) n += r.target == target ? 1 : 0;
    return n;
  }
  // How often the telemetry group lists the endpoint.
  static long in_group(std::string_view endpoint) {
    auto group = engine().subscriptions->group(10);
    if (!group) return -1;
    return std::count(group->endpoints.begin(), group->endpoints.end(), endpoint);
  }
};

TEST_F(EndpointCommands, ValuesComeFromTheCacheOrTheGameAsTheFlagsSay) {
  // Never subscribed: the cache misses, a live read answers.
  EXPECT_EQ(error_of("get_endpoint_value", json{{"endpoint", kProbe}, {"cacheOnly", true}}),
            "cache miss");
  EXPECT_EQ(error_of("get_endpoint_value",
                     json{{"endpoint", kProbe}, {"forceLive", true}, {"cacheOnly", true}}),
            "cache miss");
  EXPECT_EQ(reads_of("/get/CurrentDrivableActor/H19Probe.Value"), 0u) << "no live read";
  EXPECT_EQ(ok("get_endpoint_value", {{"endpoint", kProbe}, {"forceLive", nullptr}}), 5);

  // Subscribed in a non-canonical form, twice: one entry, polled into the cache.
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(
        ok("add_telemetry_subscription", {{"endpoint", "CurrentDrivableActor/H19Probe/Value"}})
            .is_null());
  EXPECT_EQ(in_group(kProbe), 1);
  ASSERT_TRUE(app_test::eventually(
      [] {
        auto [got, text] =
            call("get_endpoint_value", json{{"endpoint", kProbe}, {"cacheOnly", true}});
        return got && text == "5";
      },
      std::chrono::seconds(20)));
  game().clear_requests();
  EXPECT_EQ(ok("get_endpoint_value", {{"endpoint", kProbe}}), 5);
  EXPECT_EQ(reads_of("/get/CurrentDrivableActor/H19Probe.Value"), 0u) << "the cache answered";
  game().set_value(kProbe, 9);
  EXPECT_EQ(ok("get_endpoint_value", {{"endpoint", kProbe}, {"forceLive", true}}), 9);
  EXPECT_EQ(reads_of("/get/CurrentDrivableActor/H19Probe.Value"), 1u);

  // Removed in the other form.
  EXPECT_TRUE(ok("remove_telemetry_subscription", {{"endpoint", kProbe}}).is_null());
  EXPECT_EQ(in_group(kProbe), 0);
  EXPECT_TRUE(ok("remove_telemetry_subscription", {{"endpoint", kProbe}}).is_null())
      << "removing what is not there succeeds";
}

TEST_F(EndpointCommands, PathsThatWouldChangeTheRequestOrMakeTheGameActAreRefused) {
  game().clear_requests();
  const std::string refusal =
      "Endpoint path must not contain control characters, spaces or a fragment";
  for (const char* endpoint :
       {"CurrentDrivableActor/H19Bad.Value\r\nX-Injected: 1",
        "CurrentDrivableActor/H19Bad.Value HTTP/1.1", "CurrentDrivableActor/H19Bad.Value#top",
        "CurrentDrivableActor/H19Bad%0D%0A.Value", "CurrentDrivableActor/H19Bad%20.Value",
        "CurrentDrivableActor/H19Bad\x01.Value"}) {
    SCOPED_TRACE(endpoint);
    for (const char* name :
         {"get_endpoint_value", "add_telemetry_subscription", "remove_telemetry_subscription"})
      EXPECT_EQ(error_of(name, json{{"endpoint", endpoint}}), refusal) << name;
  }
  for (const auto& r : game().requests()) {
    EXPECT_EQ(r.target.find("H19Bad"), std::string::npos) << r.target;
    EXPECT_FALSE(r.header("X-Injected"));
  }
  if (auto group = engine().subscriptions->group(10)) {
    for (const auto& e : group->endpoints) EXPECT_EQ(e.find("H19Bad"), std::string::npos) << e;
  }
  // Endpoints that make the game act are neither read nor subscribed; removing stays allowed.
  game().add_endpoint("CurrentDrivableActor/H19Act", {"Function.SetX", 0, std::nullopt, false, {}});
  game().add_endpoint("CurrentDrivableActor/H19Act", {"Function.GetX", 4, std::nullopt, false, {}});
  for (const char* endpoint : {"CurrentDrivableActor/H19Act.Function.SetX",
                               "CurrentDrivableActor/H19Act.function.recordSomething",
                               "CurrentDrivableActor.Function.JumpTo"}) {
    SCOPED_TRACE(endpoint);
    const std::string path = engine::commands::telemetry::interface_endpoint_path(endpoint).value();
    EXPECT_EQ(error_of("get_endpoint_value", json{{"endpoint", endpoint}, {"forceLive", true}}),
              "Endpoint " + path + " looks like a game-side action and was not read");
    EXPECT_EQ(error_of("add_telemetry_subscription", json{{"endpoint", endpoint}}),
              "Endpoint " + path + " looks like a game-side action and was not subscribed");
    EXPECT_TRUE(ok("remove_telemetry_subscription", {{"endpoint", endpoint}}).is_null());
    EXPECT_EQ(in_group(path), 0);
  }
  for (const auto& r : game().requests())
    EXPECT_EQ(r.target.find("Function.Set"), std::string::npos);
  EXPECT_EQ(ok("get_endpoint_value", {{"endpoint", "CurrentDrivableActor/H19Act.Function.GetX"}}),
            4);
  game().remove_node("CurrentDrivableActor/H19Act");
  // A live read of what the game does not have gives the client's own text.
  EXPECT_FALSE(
      error_of("get_endpoint_value", json{{"endpoint", "CurrentDrivableActor/H19None.Value"}})
          .empty());
}

TEST_F(EndpointCommands, AnEndpointIsDecodedOnceOnItsWayToTheGame) {
  game().clear_requests();
  // Escaped twice, each names "Function.SetSpeed" (or "setSpeed") once decoded two times.
  const char* const twice[] = {"CurrentDrivableActor.Function.%2553etSpeed",
                               "CurrentDrivableActor/Function.%2553etSpeed",
                               "CurrentDrivableActor.Function.%2573etSpeed"};
  for (const char* endpoint : twice) {
    SCOPED_TRACE(endpoint);
    const std::string path = engine::commands::telemetry::interface_endpoint_path(endpoint).value();
    (void)call("add_telemetry_subscription", json{{"endpoint", endpoint}});
    // The game is asked for the endpoint as the guard saw it, its escape kept.
    const std::string asked = "/subscription/" + path;
    EXPECT_TRUE(app_test::eventually(
        [&] {
          for (const auto& r : game().requests())
            if (r.method == "POST" && r.path == asked) return true;
          return false;
        },
        std::chrono::seconds(20)))
        << "no subscription of " << path;
    (void)call("remove_telemetry_subscription", json{{"endpoint", endpoint}});
  }
  for (const auto& r : game().requests()) {
    EXPECT_EQ(r.path.find("Function.SetSpeed"), std::string::npos) << r.target;
    EXPECT_EQ(r.path.find("Function.setSpeed"), std::string::npos) << r.target;
  }
}

TEST_F(EndpointCommands, AnExportReadsEachEndpointByTheNameTheGameListed) {
  game().add_endpoint("H19Escaped", {"Function.%53etX", 3, std::nullopt, false, {}});
  game().add_endpoint("H19Escaped", {"Function.SetX", 0, std::nullopt, false, {}});
  game().clear_requests();
  const auto exported = ok("export_tsw_subtree", {{"nodePath", "Root/H19Escaped"}});
  game().remove_node("H19Escaped");
  EXPECT_EQ(exported["endpoint_success_count"], 1) << exported.dump();
  EXPECT_EQ(exported["skipped_unsafe_endpoint_count"], 1) << exported.dump();
  EXPECT_EQ(reads_of("/get/H19Escaped.Function.%2553etX"), 1u);
  for (const auto& r : game().requests())
    EXPECT_EQ(r.path.find("Function.SetX"), std::string::npos) << r.target;
}

TEST_F(EndpointCommands, NodesListTheirChildrenAsSummaryRows) {
  const auto top = ok("list_nodes", {{"nodePath", "Root"}});
  ASSERT_TRUE(top.is_array());
  EXPECT_TRUE(std::any_of(top.begin(), top.end(), [](const auto& r) {
    return r["name"] == "H19List" && r["has_children"] == true;
  })) << top.dump();
  // The listing's order, each row's keys in their order.
  const auto rows = ok("list_nodes", {{"nodePath", "Root/H19List"}});
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  std::vector<std::string> keys;
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "has_children", "child_count",
                                            "collapsed_children", "endpoint_count"}));
  EXPECT_EQ(rows[0]["name"], "Leaf");
  EXPECT_TRUE(rows[0]["path"].get<std::string>().ends_with("H19List/Leaf")) << rows[0]["path"];
  EXPECT_EQ(rows[0]["has_children"], false);
  EXPECT_EQ(rows[0]["child_count"], 0);
  EXPECT_EQ(rows[0]["endpoint_count"], 1);
  EXPECT_EQ(rows[1]["name"], "Branch");
  EXPECT_EQ(rows[1]["has_children"], true);
  EXPECT_EQ(rows[1]["child_count"], 1);
  EXPECT_EQ(rows[1]["endpoint_count"], 0);
  // A node without children lists none, and the row's path leads one level deeper.
  EXPECT_EQ(ok("list_nodes", {{"nodePath", rows[0]["path"]}}).dump(), "[]");
  EXPECT_EQ(ok("list_nodes", {{"nodePath", rows[1]["path"]}})[0]["name"], "Deep");
}

}  // namespace
