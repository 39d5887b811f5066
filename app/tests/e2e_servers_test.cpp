// The desktop sides of the interface's end-to-end tests, ended by SIGINT (Ctrl-C), SIGTERM or
// SIGHUP as a test run is: each removes its temporary home before it ends by the signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/x11/tests/xvfb.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A server to start: its name goes into the test names, and an argument spelled "PAGE" stands for
// a folder that exists only once the test runs.
struct Server {
  const char* name;
  std::vector<std::string> argv;
  friend void PrintTo(const Server& s, std::ostream* out) { *out << s.name; }
};

class E2eServerInterrupted : public ::testing::TestWithParam<std::tuple<Server, int>> {};

// The server gets a fresh folder as TMPDIR, so whatever it fails to remove is still there to be
// counted after it ends.
TEST_P(E2eServerInterrupted, LeavesNothingInTheTemporaryFolder) {
  testing_support::TempDir page;
  page.write("index.html", "<!doctype html><title>page</title>");
  testing_support::TempDir temp;
  const auto& [server_kind, sig] = GetParam();
  std::vector<std::string> argv = server_kind.argv;
  for (auto& a : argv)
    if (a == "PAGE") a = page.path().string();
  std::string error;
  auto server =
      platform::x11::testing::ChildProcess::spawn(argv, {"TMPDIR=" + temp.path().string()}, &error);
  ASSERT_TRUE(server) << error;
  std::optional<std::string> line;
  // Other lines may come before the ready line. An empty result ends the loop too, and the
  // assertion below tells the two apart.
  while ((line = server->read_line(120s)) && line->find("\"ready\"") == std::string::npos) {
  }
  ASSERT_TRUE(line) << "the server never said it was ready";
  // Without this check, a home made elsewhere would leave the folder empty and the last check
  // would pass without proving anything.
  ASSERT_FALSE(fs::is_empty(temp.path())) << "the server keeps its home elsewhere";

  ASSERT_TRUE(server->signal(sig));
  // The expected status is 128 plus the signal number, so SIGINT, which is 2, gives 130 and
  // SIGTERM, which is 15, gives 143.
  EXPECT_EQ(server->wait_exit(30s), 128 + sig);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(temp.path())) left.push_back(e.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Servers, E2eServerInterrupted,
    ::testing::Combine(::testing::Values(Server{"Desktop", {KESTRELINK_DESKTOP_E2E_SERVER}},
                                         Server{"Companion",
                                                {KESTRELINK_COMPANION_E2E_SERVER, "PAGE"}}),
                       ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
    [](const auto& info) {
      // The abbreviation has no SIG prefix, giving names such as Desktop_INT.
      return std::string(std::get<0>(info.param).name) + "_" +
             sigabbrev_np(std::get<1>(info.param));
    });

}  // namespace
