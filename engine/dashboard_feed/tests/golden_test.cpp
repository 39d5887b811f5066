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

#include "engine/dashboard_feed/tests/golden_fixture.hpp"

namespace engine::dashboard_feed {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using namespace golden;

class GoldenSnapshot : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenSnapshot, BothJsonFormsStayAsRecorded) {
  const std::string name = GetParam();
  const auto read = read_fixture(load(name));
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

INSTANTIATE_TEST_SUITE_P(Locomotives, GoldenSnapshot,
                         ::testing::Values("br146", "class66", "acs64"));

}  // namespace
}  // namespace engine::dashboard_feed
