// DMI snapshots of the dashboard feed's three recorded-style locomotives, locked as text, and
// one of them approaching a restriction through a run of snapshots. With KESTRELINK_WRITE_GOLDEN
// set, the expected files are written instead of compared.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/dashboard_feed/tests/golden_fixture.hpp"
#include "engine/dmi/events.hpp"
#include "engine/dmi/tests/builder_fixture.hpp"

namespace engine::dmi {
namespace {

namespace golden = dashboard_feed::golden;
const std::filesystem::path kDmiGolden = DMI_GOLDEN_DIR;

class DmiGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(DmiGolden, SnapshotOfTheLocomotiveStaysAsRecorded) {
  const std::string name = GetParam();
  const auto dashboard = golden::read_fixture(golden::load(name));
  ASSERT_TRUE(dashboard);
  const auto metadata = dmi::parse_bundled_dmi_metadata();
  DmiRuntimeTracker tracker;
  const DmiSnapshot built = derive_dmi_runtime_events(tracker, *dashboard, &metadata);
  EXPECT_EQ(built.sequence, dashboard->sequence);
  EXPECT_EQ(built.generated_at_ms, dashboard->generated_at_ms);
  const std::string text = dmi::dmi_snapshot_json(built) + "\n";
  const auto path = kDmiGolden / (name + ".dmi.json");
  if (std::getenv("KESTRELINK_WRITE_GOLDEN")) {
    std::ofstream(path) << text;
    GTEST_SKIP() << "written " << path;
  }
  EXPECT_EQ(text, golden::read_file(path));
}

INSTANTIATE_TEST_SUITE_P(Locomotives, DmiGolden, ::testing::Values("br146", "class66", "acs64"));

// The BR 146 runs at 150 km/h under a 160 limit towards an 80 restriction and follows the
// braking curve late once: the states go csm, tsm, overspeed, tsm and back to csm past the
// restriction, and each message and sound is raised once, when its change happens.
TEST(DmiGoldenApproach, RestrictionAheadRaisesEachChangeOnce) {
  auto base = golden::read_fixture(golden::load("br146"));
  ASSERT_TRUE(base);
  base->freshness = dashboard_feed::FreshnessState::Fresh;
  base->feed.typed.route.observed_max_permitted_speed = {};
  base->feed.typed.route.observed_speed_control_target = {};
  base->feed.player_driver_aid.reset();
  const auto metadata = dmi::parse_bundled_dmi_metadata();

  struct Step {
    double distance_m;  // to the restriction; 0 once passed
    double kph;
  };
  const std::vector<Step> run = {{2500, 150}, {2000, 150}, {1500, 150}, {1200, 150},
                                 {1000, 150}, {800, 145},  {600, 142},  {400, 118},
                                 {200, 95},   {50, 82},    {0, 80}};
  DmiRuntimeTracker tracker;
  std::vector<SupervisionState> states;
  std::vector<std::string> raised;
  std::vector<dmi::SoundIntentKind> sounds;
  std::uint64_t at = base->generated_at_ms;
  for (const Step& step : run) {
    dashboard_feed::DashboardSnapshot s = *base;
    s.generated_at_ms = at += 500;
    s.feed.speed_candidates = {testing::feed_value("CurrentDrivableActor.Function.HUD_GetSpeed",
                                                   {{"HUD_GetSpeed", step.kph}})};
    s.feed.speed_candidates[0].freshness.observed_at_ms = at;
    const auto aid = step.distance_m > 0 ? testing::driver_aid(160, {{80, step.distance_m}})
                                         : testing::driver_aid(80);
    s.feed.driver_aid = testing::feed_value("DriverAid.Data", aid);
    const auto before = tracker.messages;
    const DmiSnapshot d = derive_dmi_runtime_events(tracker, s, &metadata);
    states.push_back(d.supervision);
    for (const auto& m : d.messages) {
      const bool seen = std::any_of(before.begin(), before.end(), [&](const auto& b) {
        return b.id == m.id && b.timestamp_ms == m.timestamp_ms;
      });
      if (!seen) raised.push_back(m.id);
    }
    for (const auto& i : d.sound_intents) sounds.push_back(i.kind);
  }
  using St = SupervisionState;
  EXPECT_EQ(states, (std::vector<St>{St::Csm, St::Csm, St::Csm, St::Csm, St::Csm, St::Tsm,
                                     St::Overspeed, St::Tsm, St::Tsm, St::Tsm, St::Csm}));
  const std::string overspeed =
      "dmi-supervision-overspeed-" + std::to_string(base->generated_at_ms + 3500);
  EXPECT_EQ(raised,
            (std::vector<std::string>{"dmi-supervision-tsm", overspeed, "dmi-supervision-tsm",
                                      "dmi-supervision-normalized", "dmi-speed-limit-changed"}));
  using K = dmi::SoundIntentKind;
  EXPECT_EQ(sounds, (std::vector<K>{K::SinfoOnce, K::S1Once, K::SinfoOnce}));
  const auto limit = std::find_if(tracker.messages.begin(), tracker.messages.end(),
                                  [](const auto& m) { return m.id == "dmi-speed-limit-changed"; });
  ASSERT_NE(limit, tracker.messages.end());
  EXPECT_EQ(limit->text, "Limit: 160 -> 80 km/h");
  EXPECT_EQ(limit->severity, dmi::MessageSeverity::Warning);
}

}  // namespace
}  // namespace engine::dmi
