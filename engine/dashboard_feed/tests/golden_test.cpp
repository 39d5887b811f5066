// Whole snapshots of three recorded-style locomotives, locked in both JSON forms. The values
// reach the map as the subscription cache holds them: each answer under its endpoint and each
// member under the endpoint and the member's name. With KESTRELINK_WRITE_GOLDEN set, the
// expected files are written instead of compared.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/dashboard_feed/feed_state.hpp"

namespace engine::dashboard_feed {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kGolden = DASHBOARD_GOLDEN_DIR;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Fixture {
  std::uint64_t now_ms = 0;
  bool connected = false;
  std::unordered_map<std::string, nlohmann::json> values;
  std::unordered_map<std::string, std::uint64_t> observed;
  DirectControlMap controls;
};

Fixture load(const std::string& name) {
  const auto doc = nlohmann::json::parse(read_file(kGolden / (name + ".fixture.json")));
  Fixture f;
  f.now_ms = doc.at("now_ms").get<std::uint64_t>();
  f.connected = doc.at("connected").get<bool>();
  for (const auto& [path, answer] : doc.at("answers").items()) {
    const auto at = f.now_ms - answer.at("age_ms").get<std::uint64_t>();
    const auto& members = answer.at("values");
    f.values[path] = members.size() == 1 ? members.begin().value() : members;
    f.observed[path] = at;
    for (const auto& [member, value] : members.items()) {
      f.values[path + "." + member] = value;
      f.observed[path + "." + member] = at;
    }
  }
  for (const auto& [role, list] : doc.at("controls").items()) {
    for (const auto& c : list) {
      DirectControl control;
      control.path = c.at("path").get<std::string>();
      if (c.contains("notch_count")) control.notch_count = c.at("notch_count").get<std::uint32_t>();
      control.minimum_output_value = c.value("minimum_output_value", 0.0);
      f.controls[role].push_back(std::move(control));
    }
  }
  return f;
}

class GoldenSnapshot : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenSnapshot, BothJsonFormsStayAsRecorded) {
  const std::string name = GetParam();
  const Fixture f = load(name);
  auto rt = runtime::Runtime::create(1).value();
  auto clock = std::make_shared<common::FakeClock>(static_cast<std::int64_t>(f.now_ms));
  DashboardFeedShared store(clock);
  const EndpointValueMap map(f.values, f.observed);
  auto controls = make_async_lock<DirectControlMap>(f.controls);
  ConnectionInfo connection{f.connected ? ConnectionStatus::Connected : ConnectionStatus::Reconnecting,
                            "127.0.0.1", 31270,
                            f.connected ? std::nullopt : std::optional<std::string>("timed out")};
  auto read = rt->spawn(read_dashboard_snapshot_from({}, connection, store, map, {}, nullptr, controls))
                  .wait_for(10s);
  ASSERT_TRUE(read);
  const std::string text = dashboard_snapshot_json(*read) + "\n";
  const std::string tree = dashboard_snapshot_to_value(*read).dump(1) + "\n";
  const fs::path text_path = kGolden / (name + ".text.json");
  const fs::path tree_path = kGolden / (name + ".tree.json");
  if (std::getenv("KESTRELINK_WRITE_GOLDEN")) {
    std::ofstream(text_path) << text;
    std::ofstream(tree_path) << tree;
    GTEST_SKIP() << "written " << text_path;
  }
  EXPECT_EQ(text, read_file(text_path));
  EXPECT_EQ(tree, read_file(tree_path));
}

INSTANTIATE_TEST_SUITE_P(Locomotives, GoldenSnapshot, ::testing::Values("br146", "class66", "acs64"));

}  // namespace
}  // namespace engine::dashboard_feed
