/*
 * Checks the scan that walks the fake game's node tree, picks and rates endpoints, and merges them
 * into the log of the locomotive's class. The fixture replaces the server's tree with a small one
 * whose nodes are known, so that exact counts of nodes and candidates can be expected. From there
 * the tests cover a first and a repeated scan, reviewed and untouched candidates that rate low,
 * failing listings, a damaged log, and the two limits on the walk.
 */
#include "engine/investigation/scan.hpp"

#include <gtest/gtest.h>

#include "testing/fake_tsw/test_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace engine::investigation;
using nlohmann::json;

// The type text is what a candidate later shows as its shape.
fake_tsw::EndpointSpec fake_endpoint(std::string name, json value, std::string type,
                                     bool writable = false) {
  return {std::move(name), std::move(value), std::move(type), writable, {}};
}

class EndpointScan : public fake_tsw::FakeGameTest {
 protected:
  // The default tree is cleared first, since the expected counts depend on exactly these nodes:
  // four at and below CurrentDrivableActor, two at and below DriverInput. An endpoint added here
  // can change the counts in several tests.
  EndpointScan() {
    server.clear_tree();
    // In the dashboard's catalogue, a game-side action, and two worth proposing.
    server.add_endpoint("CurrentDrivableActor",
                        fake_endpoint("Function.HUD_GetSpeed", 10.0, "Float"));
    server.add_endpoint("CurrentDrivableActor", fake_endpoint("Function.SetSpeed", 0.0, "Float"));
    server.add_endpoint("CurrentDrivableActor/BP_Sifa_Service",
                        fake_endpoint("Property.WarningStateAcoustic", false, "Boolean", true));
    server.add_endpoint("CurrentDrivableActor/Doors",
                        fake_endpoint("Property.DoorLockState", 1, "Integer"));
    // Passes the filter, names doors, but rates low.
    server.add_endpoint("CurrentDrivableActor/Thing",
                        fake_endpoint("Property.DoorMode", 0, "Integer"));
    // This node is walked and counted, but its endpoint is not proposed.
    server.add_endpoint("DriverInput/Horn",
                        fake_endpoint("Function.GetCurrentOutputValue", 0.0, "Float"));
  }
  // The outer result belongs to the run, the inner one to the scan; tests of failures look into
  // the inner one.
  common::Result<EndpointScanResult, Failure> scan(std::vector<std::string> needs = {},
                                                   LocoIdentity loco = {"BR 146", "BR 146"}) {
    auto r = run(scan_candidates(config(), loco, client, std::move(needs), {clock.get()}));
    EXPECT_TRUE(r);
    return std::move(*r);
  }
  ConfigDir config() const { return dir.path() / "config"; }
  std::vector<std::string> endpoints_of(const std::vector<EndpointInvestigationCandidate>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c.endpoint);
    return out;
  }

  testing_support::TempDir dir;
};

TEST_F(EndpointScan, WalksTheRootsRatesWhatItFindsAndKeepsTheRatedOnesInTheClassLog) {
  // An empty set of needs stands for all of them and gives the full list of roots.
  EXPECT_EQ(scan_roots({}),
            (std::vector<std::string>{"Root/CurrentDrivableActor", "Root/CurrentFormation",
                                      "Root/DriverAid", "Root/DriverInput", "Root/Player",
                                      "Root/TimeOfDay"}));
  // Three spellings of one need collapse into one entry, and a text that names no need is dropped.
  const auto doors = parse_needs({"doors", "DOORS", "Door state", "nothing"});
  EXPECT_EQ(doors, NeedSet{TelemetryNeed::Doors});
  EXPECT_EQ(scan_roots(doors),
            (std::vector<std::string>{"Root/CurrentDrivableActor", "Root/CurrentFormation",
                                      "Root/DriverInput"}));

  auto result = scan();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->truncated);
  EXPECT_EQ(result->file_path, (*config() / "endpoint-investigations" / "BR_146.json").string());
  // CurrentDrivableActor and its three children, DriverInput and Horn; the other roots fail.
  EXPECT_EQ(result->scanned_node_count, 6u);
  EXPECT_EQ(result->discovered_candidate_count, 3u);  // DoorLockState, DoorMode, Sifa
  // DoorMode is discovered but rates low and has no review, so it is neither stored nor counted as
  // new.
  EXPECT_EQ(result->new_candidate_count, 2u);
  EXPECT_EQ(result->stored_candidate_count, 2u);
  // Sorted by need id: doors before sifa.
  EXPECT_EQ(endpoints_of(result->candidates),
            (std::vector<std::string>{
                "CurrentDrivableActor/Doors.Property.DoorLockState",
                "CurrentDrivableActor/BP_Sifa_Service.Property.WarningStateAcoustic"}));
  const auto& sifa = result->candidates[1];
  EXPECT_EQ(sifa.need, "sifa");
  EXPECT_EQ(sifa.need_label, "SIFA");
  EXPECT_EQ(sifa.confidence, EndpointInvestigationConfidence::Medium);
  EXPECT_EQ(sifa.shape, "Boolean");
  EXPECT_EQ(sifa.writable, true);
  EXPECT_EQ(sifa.source_node_path, "Root/CurrentDrivableActor/BP_Sifa_Service");
  EXPECT_EQ(sifa.object_class, "BR 146");
  // The id is computed from class, need and endpoint alone, which is how a later scan finds the
  // same candidate again.
  EXPECT_EQ(sifa.id, candidate_id("BR 146", TelemetryNeed::Sifa, sifa.endpoint));
  EXPECT_EQ(sifa.id.size(), 16u);
  EXPECT_EQ(result->serialize().rfind(R"({"file_path":")", 0), 0u);

  // Again: the same ids, the first sighting kept, the last one moved; a doors-only scan.
  const std::string first_seen = sifa.first_seen_at_utc;
  // Without this step the second scan would have the same time as the first, and a moved last
  // sighting could not be told from an old one.
  clock->advance(std::chrono::seconds(5));
  auto again = scan({"doors"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->new_candidate_count, 0u);
  EXPECT_EQ(again->updated_candidate_count, 1u);
  // The Sifa node lies below a root that a doors scan walks as well, but its need was not asked
  // for, so its stored entry and its times stay untouched.
  EXPECT_EQ(again->stored_candidate_count, 2u);  // the sifa candidate stays in the log
  EXPECT_EQ(again->candidates[1].first_seen_at_utc, first_seen);
  EXPECT_EQ(again->candidates[1].last_seen_at_utc, first_seen);
  EXPECT_NE(again->candidates[0].last_seen_at_utc, again->candidates[0].first_seen_at_utc);
}

TEST_F(EndpointScan, AReviewedCandidateStaysWhenItRatesLowAndAnUntouchedOneGoes) {
  // Both endpoints have the same member and type and so rate alike; the stored status alone
  // decides which of them stays.
  server.add_endpoint("CurrentDrivableActor/Thing2",
                      fake_endpoint("Property.DoorMode", 0, "Integer"));
  const std::string kept = "CurrentDrivableActor/Thing.Property.DoorMode";
  const std::string dropped = "CurrentDrivableActor/Thing2.Property.DoorMode";
  EndpointInvestigationLog log;
  for (const auto& endpoint : {kept, dropped}) {
    EndpointInvestigationCandidate c;
    // The ids must be made as the scan makes them, with the same class, or the scan would see new
    // candidates instead of these.
    c.id = candidate_id("A", TelemetryNeed::Doors, endpoint);
    c.endpoint = endpoint;
    c.need = "doors";
    c.need_label = "Door state";
    c.object_class = "A";
    c.status = endpoint == kept ? EndpointInvestigationStatus::Confirmed
                                : EndpointInvestigationStatus::Candidate;
    // Stored as medium although the scan rates them low, so that the new rating is visible below.
    c.confidence = EndpointInvestigationConfidence::Medium;
    c.first_seen_at_utc = c.last_seen_at_utc = "then";
    // Both carry a sample, and one is dropped all the same: a sample does not protect a candidate
    // as a verdict does.
    c.sample_values.push_back({"then", "number", "1"});
    log.candidates.push_back(c);
  }
  ASSERT_TRUE(write_log(*log_path(config(), "A"), log));

  auto r = scan({"doors"}, {"A", std::nullopt});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(endpoints_of(r->candidates),
            (std::vector<std::string>{"CurrentDrivableActor/Doors.Property.DoorLockState", kept}));
  EXPECT_EQ(r->new_candidate_count, 1u);
  // The dropped candidate was found again too, but it does not count as updated.
  EXPECT_EQ(r->updated_candidate_count, 1u);
  const auto& confirmed = r->candidates[1];
  EXPECT_EQ(confirmed.status, EndpointInvestigationStatus::Confirmed);
  EXPECT_EQ(confirmed.confidence, EndpointInvestigationConfidence::Low);
  // A merge renews the rating and the last sighting and leaves the status, the first sighting and
  // the samples alone.
  EXPECT_EQ(confirmed.first_seen_at_utc, "then");
  EXPECT_NE(confirmed.last_seen_at_utc, "then");
  EXPECT_EQ(confirmed.sample_values.size(), 1u);
  // The answer lists the whole log as it was written, not just what this scan found.
  EXPECT_EQ(*read_log(*log_path(config(), "A")), (EndpointInvestigationLog{1, r->candidates}));
}

TEST_F(EndpointScan, EveryListingFailingStillWritesTheLog) {
  // Each listing is answered with status 500, the roots included, so the walk finds nothing.
  server.add_fault(fake_tsw::Fault::answer("/list", 500));
  auto r = scan({}, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->scanned_node_count, 0u);
  EXPECT_EQ(r->file_path, (*config() / "endpoint-investigations" / "unknown.json").string());
  // Checked separately because a missing file would also read as an empty log on the next line.
  EXPECT_TRUE(std::filesystem::exists(r->file_path));
  EXPECT_EQ(*read_log(r->file_path), EndpointInvestigationLog{});
}

TEST_F(EndpointScan, ADamagedLogEndsTheScanAndIsLeftAsItWas) {
  // Treating an unreadable log as empty would replace it, and any verdicts in it, with the new
  // findings.
  dir.write("config/endpoint-investigations/BR_146.json", "{broken");
  auto r = scan();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("at line 1 column"), std::string::npos) << r.error();
  EXPECT_EQ(dir.read("config/endpoint-investigations/BR_146.json"), "{broken");
}

// A monotonic clock that moves by `step` at every reading.
class SteppingClock final : public common::Clock {
 public:
  explicit SteppingClock(std::chrono::seconds step) : step_(step) {}
  std::int64_t now_ms() const override { return 1'700'000'000'000; }
  // Returns the time before the step, so the first reading is zero. The method is const, hence the
  // mutable members, and the mutex keeps each reading and its step together when several threads
  // ask.
  common::MonoInstant now_mono() const override {
    std::lock_guard lock(mutex_);
    const auto t = now_;
    now_ += step_;
    return t;
  }

 private:
  std::chrono::seconds step_;
  mutable std::mutex mutex_;
  mutable common::MonoInstant now_{};
};

TEST_F(EndpointScan, TheWalkStopsAfterThirtySeconds) {
  // The walk starts at 0 s. The check before the first node reads 16 s and lets it pass, the one
  // before the second reads 32 s and stops. One more clock reading in the walk would change these
  // numbers.
  SteppingClock slow(std::chrono::seconds(16));
  auto r = run(scan_candidates(config(), {}, client, {"sifa"}, {&slow}));
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->truncated);
  EXPECT_EQ((*r)->scanned_node_count, 1u);  // at 16 s one listing, at 32 s none
  EXPECT_EQ(count_requests("GET", "/list"), 1u);
}

TEST_F(EndpointScan, TheWalkStopsAtTwoThousandNodes) {
  // With DriverInput, Horn and the four nodes at and below CurrentDrivableActor this makes 2004
  // nodes, four more than the limit.
  for (int i = 0; i < 1998; ++i) server.add_node("DriverInput/N" + std::to_string(i));
  auto r = scan({"sifa"});  // roots: CurrentDrivableActor and DriverInput
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->truncated);
  // Exactly 2000 requests: the limit is checked before a node is listed, not after.
  EXPECT_EQ(count_requests("GET", "/list"), 2000u);
}

}  // namespace
