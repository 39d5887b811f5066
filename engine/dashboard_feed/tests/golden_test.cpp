// Whole snapshots of three recorded-style locomotives, locked in both JSON forms. The values
// reach the map as the subscription cache holds them: each answer under its endpoint and each
// member under the endpoint and the member's name. With KESTRELINK_WRITE_GOLDEN set, the
// expected files are written instead of compared.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "engine/dashboard_feed/tests/golden_fixture.hpp"

namespace engine::dashboard_feed {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using namespace golden;

// Locks the JSON of whole snapshots against files in the golden directory. One route reads a
// recorded fixture through the pass, the other fills a snapshot by hand with values at their
// limits; both then render it and either write or compare the files. The comparison is on exact
// text, so a change in number format, member order or indentation fails just as a changed value
// does.
class GoldenSnapshot : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenSnapshot, BothJsonFormsStayAsRecorded) {
  const std::string name = GetParam();
  const auto read = read_fixture(load(name));
  // The read is empty after a time-out, so it has to be checked before it is dereferenced below.
  ASSERT_TRUE(read);
  const std::string text = dashboard_snapshot_json(*read) + "\n";
  // dump(1) puts members on lines of their own, indented by one space per level, so a difference
  // in the tree file shows up line by line.
  const std::string tree = dashboard_snapshot_to_value(*read).dump(1) + "\n";
  const fs::path text_path = kGolden / (name + ".text.json");
  const fs::path tree_path = kGolden / (name + ".tree.json");
  // Being set is enough, even to an empty value. GTEST_SKIP returns from the test, so a writing
  // run shows as skipped and never compares the files with themselves.
  if (std::getenv("KESTRELINK_WRITE_GOLDEN")) {
    std::ofstream(text_path) << text;
    std::ofstream(tree_path) << tree;
    GTEST_SKIP() << "written " << text_path;
  }
  EXPECT_EQ(text, read_file(text_path));
  EXPECT_EQ(tree, read_file(tree_path));
}

// Each name stands for three files: "br146" reads br146.fixture.json and is compared with
// br146.text.json and br146.tree.json. A further locomotive needs its fixture first; a writing run
// then creates the other two.
INSTANTIATE_TEST_SUITE_P(Locomotives, GoldenSnapshot,
                         ::testing::Values("br146", "class66", "acs64"));

// Every member kind at its edges (non-finite numbers, nulls inside present values, escapes,
// extreme integers, empty and filled lists), as the page and the phone read it.
DashboardSnapshot edge_snapshot() {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  DashboardSnapshot s;
  // 18446744073709551615 is beyond what a double holds exactly, so a detour through floating point
  // would change its digits.
  s.sequence = std::numeric_limits<std::uint64_t>::max();
  s.generated_at_ms = 1769862896500;
  // The quote, the newline and the control character must all be escaped in a JSON string.
  s.connection = {core::ConnectionStatus::Connected, "127.0.0.1", 31270, "said \"no\"\n\x01"};
  s.freshness = FreshnessState::Stale;
  s.freshness_reasons = {"Speed stale", "\u00e9"};
  s.unresolved_endpoints = {"Speed telemetry"};
  s.loco = LocoInfo{"RVM_DB_BR146_C", "BR 146", true, 0, {"throttle"}, {}};
  // JSON has no literal for infinity, and nlohmann's dump writes null for it.
  s.health = HealthInfo{std::numeric_limits<float>::infinity(), 12, 0, 3};
  s.weather.enabled = true;
  s.weather.state = core::LiveWeatherState::Live;
  s.weather.last_poll_at = common::UtcTime{std::chrono::milliseconds{1769862896500}};
  DashboardFeedState& f = s.feed;
  // Negative zero compares equal to zero, so only the rendered text shows whether its sign was
  // kept.
  f.speed_candidates = {FeedValue{{FreshnessState::Fresh, 1, 0}, "A.Speed", 1e-7},
                        FeedValue{{FreshnessState::Stale, 2, 5000}, "B.Speed", -0.0}};
  SubscriptionStatus status;
  status.group_id = 10;
  status.endpoint = "E";
  status.node_valid = false;
  status.last_error = "gone";
  status.state = tsw_subs::SubscriptionState::Error;
  f.subscription_statuses = {status};
  // The entry is present while its value is null and its optional freshness fields are empty.
  f.notch = FeedValue{{FreshnessState::Unavailable, std::nullopt, std::nullopt}, "N", nullptr};
  // nlohmann::json sorts object members by name, so "a" comes out before "b" although it was
  // parsed after it.
  f.lzb_isolated =
      FeedValue{{FreshnessState::Fresh, 3, 0}, "L", nlohmann::json::parse(R"({"b":1,"a":[true]})")};

  TypedDashboardSnapshot& t = f.typed;
  const Freshness fresh{FreshnessState::Fresh, 100, 0};
  // The type of the TypedValue follows from the argument, so callers pass exactly the type of the
  // member they fill: std::string("...") and not a bare literal, which would deduce a pointer. The
  // freshness is the same for all of them.
  const auto found = [&](auto value, Confidence c, Provenance p) {
    TypedValue<decltype(value)> v;
    v.value = std::move(value);
    v.source_endpoint = "Src.Endpoint";
    v.freshness = fresh;
    v.confidence = c;
    v.provenance = p;
    return v;
  };
  t.motion.speed_source = found(SpeedSourceValue{"A.Speed", 2, std::nullopt}, Confidence::Confirmed,
                                Provenance::Observed);
  t.motion.acceleration_mps2 = found(1e21, Confidence::Probable, Provenance::Calculated);
  t.motion.direction =
      found(DirectionValue{-1, false}, Confidence::Confirmed, Provenance::Observed);
  // The second gauge is default-built, so the list holds a filled element next to an untouched
  // one. The NaN sits inside a value that is present.
  t.controls.brake_gauges = {found(BrakeGaugeValue{255, 1.5, nan, 0.25, std::nullopt},
                                   Confidence::Confirmed, Provenance::Observed),
                             TypedValue<BrakeGaugeValue>{}};
  t.controls.ammeter = found(-12.0, Confidence::Unknown, Provenance::Advisory);
  t.controls.effort =
      found(EffortValue{1.0, std::nullopt, 100.0}, Confidence::Probable, Provenance::Calculated);
  t.controls.power_handle =
      found(PowerHandleValue{0.5, true, std::nullopt}, Confidence::Confirmed, Provenance::Observed);
  t.controls.power_display = found(PowerDisplayValue{PowerDisplayMode::Notch, 3.0, "N3"},
                                   Confidence::Probable, Provenance::BundledMetadata);
  t.controls.train_brake_handle =
      found(HandleValue{std::nullopt, false}, Confidence::Confirmed, Provenance::Observed);
  t.controls.traction_lock = found(true, Confidence::Confirmed, Provenance::Observed);
  t.controls.door_release = found(DoorReleaseValue{DoorReleaseSide::All, 1.0},
                                  Confidence::Confirmed, Provenance::Observed);
  t.controls.passenger_doors = {found(PassengerDoorValue{3, DoorSide::Right, 0.75, true},
                                      Confidence::Confirmed, Provenance::Observed)};
  // The smallest 32-bit integer is written as a subtraction because 2147483648 itself does not fit
  // an int.
  t.controls.throttle_notch =
      found(std::int32_t{-2147483647 - 1}, Confidence::Confirmed, Provenance::Observed);
  // JSON requires the tab and the quotes to be escaped, while the slash may stand as it is.
  t.controls.throttle_status =
      found(std::string("\t\"quoted\"/"), Confidence::Probable, Provenance::Observed);
  t.route.observed_max_permitted_speed = found(MaxPermittedSpeedValue{160.0, std::nullopt, true},
                                               Confidence::Confirmed, Provenance::Observed);
  t.route.observed_speed_control_target = found(SpeedControlTargetValue{std::nullopt, false},
                                                Confidence::Unknown, Provenance::Unavailable);
  // The second marker has all its members at their defaults.
  t.route.route_markers =
      found(std::vector<RouteMarker>{{"Signal", "signal", 1200.5, std::nullopt, nan}, {}},
            Confidence::Probable, Provenance::Observed);
  // A list that was found but is empty, as opposed to a member that was never filled.
  t.route.stations = found(std::vector<RouteStation>{}, Confidence::Probable, Provenance::Observed);
  t.route.track_profile = found(
      std::vector<TrackProfilePoint>{{0.0, 0.0, 12.5, true}, {1e-300, std::nullopt, -3.0, false}},
      Confidence::Confirmed, Provenance::Observed);
  t.identity.service_name =
      found(std::string("1A23 \u00e9"), Confidence::Confirmed, Provenance::Observed);
  t.identity.geolocation =
      found(GeolocationValue{51.5, -0.125}, Confidence::Confirmed, Provenance::Observed);
  t.identity.formation_vehicles = found(
      std::vector<FormationVehicle>{{0, "Loco", std::nullopt, "Class.Endpoint", std::nullopt}},
      Confidence::Confirmed, Provenance::Observed);
  t.identity.formation_length_m = found(123456789.0, Confidence::Probable, Provenance::Calculated);
  return s;
}

// A plain TEST can share the name GoldenSnapshot because the parameterised tests run under the
// prefix Locomotives/.
TEST(GoldenSnapshot, EdgesOfEveryMemberKindStayAsRecorded) {
  const DashboardSnapshot s = edge_snapshot();
  const std::string text = dashboard_snapshot_json(s) + "\n";
  const std::string tree = dashboard_snapshot_to_value(s).dump(1) + "\n";
  // The typed part is also rendered by itself, which gives this test a third file.
  const std::string typed = codec::to_json_text(s.feed.typed) + "\n";
  const fs::path text_path = kGolden / "edges.text.json";
  const fs::path tree_path = kGolden / "edges.tree.json";
  const fs::path typed_path = kGolden / "edges.typed.json";
  if (std::getenv("KESTRELINK_WRITE_GOLDEN")) {
    std::ofstream(text_path) << text;
    std::ofstream(tree_path) << tree;
    std::ofstream(typed_path) << typed;
    GTEST_SKIP() << "written " << text_path;
  }
  // Texts are compared and not the structures, since a NaN is unequal even to itself.
  EXPECT_EQ(text, read_file(text_path));
  EXPECT_EQ(tree, read_file(tree_path));
  EXPECT_EQ(typed, read_file(typed_path));
}

}  // namespace
}  // namespace engine::dashboard_feed
