// The real program, started as a child that cannot open its display.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/x11/tests/xvfb.hpp"
#include "testing/temp_dir.hpp"
#include "testing/update_fake/update_fake.hpp"

namespace {

TEST(StartupFailure, WritesTheCrashReportAndExits101) {
  testing_support::TempDir home;
  update_fake::NoUpdateSource updates;
  const int code = platform::x11::testing::run_program(
      {KESTRELINK_PROGRAM, updates.start_flag()},
      {"HOME=" + home.path().string(), updates.trust_environment(),
       "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
       "DISPLAY=:65000", "WAYLAND_DISPLAY=",
       // GTK keeps what it set up for the process; only the exit code counts here.
       "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(code, 101);

  const auto crashes = home / "data/Kestrelink/crashes";
  std::vector<std::filesystem::path> reports;
  for (const auto& e : std::filesystem::directory_iterator(crashes)) reports.push_back(e.path());
  ASSERT_EQ(reports.size(), 1u);
  std::ifstream in(reports[0]);
  const auto doc = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(reports[0].filename().string(), doc.at("id").get<std::string>() + ".json");
  EXPECT_NE(doc.at("message").get<std::string>().find("running the application failed"),
            std::string::npos);
}

// A release build never loads the page from the development server: the flag is refused
// before anything starts.
TEST(StartupFailure, AReleaseBuildRefusesTheDevelopmentServer) {
  testing_support::TempDir home;
  const int code = platform::x11::testing::run_program(
      {KESTRELINK_PROGRAM, "--dev-server"},
      {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
       "XDG_CONFIG_HOME=" + (home / "config").string(), "DISPLAY=:65000", "WAYLAND_DISPLAY="});
  EXPECT_EQ(code, 2);
  EXPECT_FALSE(std::filesystem::exists(home / "data/Kestrelink"));
}

}  // namespace
