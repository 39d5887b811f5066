/*
 * Runs the endpoint investigation commands on an engine without an active game session, with logs
 * and reports kept in the test's home folder. Each command's task is spawned on the fixture's
 * runtime and waited for, so the tests read plain answers. One test shows that scanning and
 * sampling are refused and leave no files; the other seeds log files by hand and shows that
 * listing, status changes and report saving need nothing but those files. The second test is one
 * sequence: later steps rely on the files, statuses and notes that earlier steps left behind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/commands/telemetry/investigation.hpp"
#include "engine/session_status/status.hpp"
#include "engine/tests/home_fixture.hpp"
#include "testing/log_capture.hpp"
#include "tsw_discovery/service.hpp"

namespace {

namespace telemetry = engine::commands::telemetry;
using nlohmann::json;

class InvestigationCommands : public engine_test::HomeTest {
 protected:
  // No game session, and a discovery over a client that is never asked.
  void SetUp() override {
    HomeTest::SetUp();
    auto client = tsw_client::TswClient::create(rt->executor(), {});
    // This has to stop the setup on failure, because the client is dereferenced right after it.
    ASSERT_TRUE(client);
    engine.tsw_link.discovery = std::make_shared<tsw_discovery::service::DiscoveryService>(*client);
    engine.sessions.session_manager =
        std::make_shared<engine::session_status::GameSessionManager>();
  }
  // A command that does not finish within 20 s fails the test and also yields a failure answer, so
  // callers that read error() still have one to read.
  engine::commands::Answer call(runtime::Task<engine::commands::Answer> task) {
    auto result = rt->spawn(std::move(task)).wait_for(std::chrono::seconds(20));
    EXPECT_TRUE(result) << "command did not finish";
    return result ? std::move(*result) : engine::commands::failure("did not finish");
  }
  std::filesystem::path logs() const { return config() / "endpoint-investigations"; }
  // Creates the parent folders and replaces any earlier content. The stream is a temporary that
  // closes at the end of its statement, so the text is written out before a command reads the
  // file.
  void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // A log with one candidate in which only the id varies, so an id in an answer tells which file
  // it came from. The notes "n" are what the status checks compare against.
  std::string log_with(const std::string& id) const {
    return R"({"version":1,"candidates":[{"id":")" + id +
           R"(","endpoint":"A.B","need":"speed","need_label":"Speed telemetry","status":"candidate","confidence":"medium","safe_to_sample":true,"first_seen_at_utc":"t","last_seen_at_utc":"t","notes":"n"}]})";
  }

  // Declared before the engine so that it is destroyed after it: the engine's discovery holds a
  // client built on this runtime's executor.
  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(2).value();
  engine::Engine engine{engine::core::EventBus::create()};
};

TEST_F(InvestigationCommands, ScanAndSampleNeedATrainSimWorldSessionAndTouchNothingWithout) {
  EXPECT_EQ(call(telemetry::scan_endpoint_investigation_candidates(engine, {})).error(),
            "No active TSW session");
  EXPECT_EQ(
      call(telemetry::sample_endpoint_investigation_candidate(engine, "A.B", std::nullopt)).error(),
      "No active TSW session");
  // The refusal comes before any file work, so not even the log folder has been created.
  EXPECT_FALSE(std::filesystem::exists(logs()));
  EXPECT_FALSE(telemetry::current_loco_identity(engine).object_class);
}

TEST_F(InvestigationCommands, ListingReviewAndReportWorkWithoutASession) {
  // With no logs at all the answer is an empty array, not a failure.
  EXPECT_EQ(*call(telemetry::list_endpoint_investigations(engine)), "[]");

  // One log lies beside the folder and one inside it; both are listed, this one first. The third
  // file is a lone brace, which cannot be parsed.
  write(config() / "endpoint-investigations.json", log_with("a"));
  write(logs() / "C.json", log_with("b"));
  write(logs() / "broken.json", "{");
  // Must exist before the listing runs: the damaged file does not fail the command, so the log
  // record naming it is the only trace to check.
  testing_support::LogCapture captured;
  auto listed = call(telemetry::list_endpoint_investigations(engine));
  ASSERT_TRUE(listed) << listed.error();
  auto ids = json::parse(*listed);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0]["id"], "a");
  EXPECT_EQ(ids[1]["id"], "b");
  bool named = false;
  for (const auto& r : captured.records())
    named |= r.field("path").find("broken.json") != std::string::npos;
  EXPECT_TRUE(named);

  // The status is accepted in any case shown here and stored in lower case. Notes that are not
  // given leave the old ones in place.
  auto rejected =
      call(telemetry::update_endpoint_investigation_status(engine, "b", "Rejected", std::nullopt));
  ASSERT_TRUE(rejected) << rejected.error();
  EXPECT_EQ(json::parse(*rejected)["status"], "rejected");
  EXPECT_EQ(json::parse(*rejected)["notes"], "n");
  // Empty notes differ from absent ones: they remove the field from the candidate.
  auto cleared =
      call(telemetry::update_endpoint_investigation_status(engine, "b", "confirmed", ""));
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(json::parse(*cleared).contains("notes"));
  for (const std::string bad : {"done", "", "implemented-ok"}) {
    EXPECT_EQ(call(telemetry::update_endpoint_investigation_status(engine, "b", bad, std::nullopt))
                  .error(),
              "Unsupported endpoint investigation status: " + bad);
  }
  // An id that no readable log holds: the damaged log is the reason given, until it goes.
  EXPECT_NE(
      call(telemetry::update_endpoint_investigation_status(engine, "zz", "rejected", std::nullopt))
          .error()
          .find("EOF while parsing"),
      std::string::npos);
  std::filesystem::remove(logs() / "broken.json");
  EXPECT_EQ(
      call(telemetry::update_endpoint_investigation_status(engine, "zz", "rejected", std::nullopt))
          .error(),
      "Endpoint investigation candidate not found: zz");

  // The test does not create the "reports" folder itself; the save has to succeed with a target
  // inside it.
  const auto target = dir_.path() / "reports" / "c.json";
  EXPECT_EQ(*call(telemetry::save_endpoint_investigation_report(
                engine, (logs() / "C.json").string(), target.string())),
            "null");
  EXPECT_TRUE(std::filesystem::exists(target));
  // The content has the same form as a real log, but the file lies outside the known places, so
  // its location alone gets it refused and nothing is written.
  write(dir_.path() / "other.json", log_with("c"));
  EXPECT_EQ(
      call(telemetry::save_endpoint_investigation_report(
               engine, (dir_.path() / "other.json").string(), (dir_.path() / "x.json").string()))
          .error(),
      "Endpoint investigation report is not a known Kestrelink report");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x.json"));
}

}  // namespace
