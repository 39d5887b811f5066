// The endpoint tree tools through the command table: the session guard, the argument keys, and
// a preview and an export against the fake game while the stock Train Sim World session runs.
#include <fstream>

#include "command_fixture.hpp"

namespace {

using app_test::CommandTest;
using nlohmann::json;

constexpr const char* kStockTsw = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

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
  ok("start_game_session", {{"sessionId", kStockTsw}, {"profileId", nullptr}});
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

}  // namespace
