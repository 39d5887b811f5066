// The feed's shared record, the reading pass, the slim copy, the update rate and one tick's
// choice between full and slim publication.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "engine/dashboard_feed/diagnostics.hpp"
#include "engine/dashboard_feed/spawn.hpp"
#include "engine/dashboard_feed/tests/fixture.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/tests/bus_log.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::dashboard_feed {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Values;

// Gives each test its own two-worker runtime, a fake clock starting at kNow and a store that reads
// this clock. Time in the store moves only when a test moves the clock, so limits such as 999 and
// 1000 ms can be hit exactly.
class FeedTest : public ::testing::Test {
 protected:
  // Runs a coroutine on the runtime's workers and blocks the test's thread for the result, for at
  // most ten seconds.
  template <class T>
  T run(runtime::Task<T> task) {
    auto r = rt_->spawn(std::move(task)).wait_for(10s);
    EXPECT_TRUE(r);
    return std::move(*r);
  }
  void run(runtime::Task<void> task) { EXPECT_TRUE(rt_->spawn(std::move(task)).wait_for(10s)); }

  // One reading pass over prepared endpoint values. The wall clock is set to the values' own time
  // first, so the snapshot's time follows from them. Passes in one test share the store and its
  // sequence counter. A test that needs a previous snapshot puts one into the store itself.
  DashboardSnapshot read(const Values& v, std::vector<SubscriptionStatus> statuses = {}) {
    auto built = v.build();
    core::ConnectionInfo connection{
        v.connected ? core::ConnectionStatus::Connected : core::ConnectionStatus::Reconnecting,
        "127.0.0.1", 31270, std::nullopt};
    clock_->set_wall_ms(static_cast<std::int64_t>(v.now_ms));
    return run(read_dashboard_snapshot_from({}, connection, *store_, built->map,
                                            std::move(statuses), nullptr, nullptr));
  }

  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(2).value();
  std::shared_ptr<common::FakeClock> clock_ = std::make_shared<common::FakeClock>(testing::kNow);
  // Built from the clock, so it must be declared after it.
  std::shared_ptr<DashboardFeedShared> store_ = std::make_shared<DashboardFeedShared>(clock_);
};

TEST_F(FeedTest, ClearDropsSnapshotsAndKeepsHealthAndCounter) {
  EXPECT_EQ(run(latest_dashboard_snapshot(*store_)), nullptr);
  EXPECT_EQ(run(latest_dmi_snapshot(*store_)), nullptr);
  EXPECT_EQ(read(Values()).sequence, 1u);
  // No task is running here, so the slots are filled without taking their locks.
  store_->latest_dashboard.value = std::make_shared<const DashboardSnapshot>();
  store_->latest_dmi.value = std::make_shared<const core::DmiSnapshot>();
  store_->latest_health.value = HealthInfo{0, 7, 0, 0};
  run(clear_feed_state(*store_));
  EXPECT_EQ(run(latest_dashboard_snapshot(*store_)), nullptr);
  EXPECT_EQ(run(latest_dmi_snapshot(*store_)), nullptr);
  const auto next = read(Values());
  // The pass before the clear took number 1. A counter reset by the clear would give 1 again.
  EXPECT_EQ(next.sequence, 2u);
  ASSERT_TRUE(next.health);
  EXPECT_EQ(next.health->rtt_ms, 7u);
}

TEST_F(FeedTest, StatusListLivesOneSecondByTheMonotonicClock) {
  tsw_subs::SubscriptionManager manager(*rt_, nullptr, clock_);
  manager.register_group({{"A"}, 10, 100});
  EXPECT_EQ(run(cached_subscription_statuses(*store_, &manager)).size(), 1u);
  // The manager now holds two endpoints, so a count of 1 below can only come from the cached list.
  ASSERT_TRUE(manager.add_endpoint(10, "B"));
  clock_->advance(999ms);
  EXPECT_EQ(run(cached_subscription_statuses(*store_, &manager)).size(), 1u) << "the cached list";
  clock_->advance(1ms);
  EXPECT_EQ(run(cached_subscription_statuses(*store_, &manager)).size(), 2u)
      << "rebuilt at 1000 ms";

  // A wall clock set back changes nothing: the list is still rebuilt a second later.
  ASSERT_TRUE(manager.add_endpoint(10, "C"));
  // One hour back. An age taken from the wall clock would be negative here, and the list would not
  // be rebuilt.
  clock_->set_wall_ms(testing::kNow - 3'600'000);
  clock_->advance(1000ms);
  EXPECT_EQ(run(cached_subscription_statuses(*store_, &manager)).size(), 3u);

  // The clock stands still from here on, so the fourth endpoint shows up only if the clear dropped
  // the cached list.
  ASSERT_TRUE(manager.add_endpoint(10, "D"));
  run(clear_feed_state(*store_));
  EXPECT_EQ(run(cached_subscription_statuses(*store_, &manager)).size(), 4u)
      << "rebuilt after a clear";
}

TEST_F(FeedTest, PassFillsGroupsInCandidateOrderAndDecidesFreshness) {
  // The values are set so that candidate order disagrees with other possible rules: the expected
  // warning endpoint is stale while its rival is fresh, and the expected PZB and speed endpoints
  // are added after their rivals.
  const auto snapshot =
      read(Values()
               .stale("CurrentDrivableActor/Sifa_Service.Property.WarningState", true)
               .fresh("CurrentDrivableActor/SISTE_Service.Function."
                      "WarningDevices_GetIsWarningVisualState",
                      false)
               .fresh("CurrentDrivableActor/PZB.Function.IsEnabled", false)
               .fresh("CurrentDrivableActor/PZB_Service_V3.Function.IsEnabled", true)
               .fresh("CurrentDrivableActor/RailVehiclePhysicsComponent0.ForwardSpeed", 3)
               .fresh("CurrentDrivableActor.Function.IS_GetCurrentSpeedMS", 3));
  ASSERT_TRUE(snapshot.feed.sifa_warning);
  EXPECT_EQ(snapshot.feed.sifa_warning->endpoint,
            "CurrentDrivableActor/Sifa_Service.Property.WarningState");
  EXPECT_EQ(snapshot.feed.pzb_enabled->endpoint,
            "CurrentDrivableActor/PZB_Service_V3.Function.IsEnabled");
  ASSERT_EQ(snapshot.feed.speed_candidates.size(), 2u);
  EXPECT_EQ(snapshot.feed.speed_candidates[0].endpoint,
            "CurrentDrivableActor.Function.IS_GetCurrentSpeedMS");
  EXPECT_EQ(snapshot.generated_at_ms, testing::kNow);

  // The last member says whether reasons are expected. Only the stale case has them: with nothing
  // read or no connection, the state stands alone.
  struct Case {
    const char* name;
    Values values;
    FreshnessState state;
    bool reasons;
  };
  const json info = {{"serviceName", "RE 1"}};
  Case cases[] = {
      {"nothing read", Values(), FreshnessState::Unavailable, false},
      {"service name fresh", Values().fresh("DriverAid.PlayerInfo", info), FreshnessState::Fresh,
       false},
      {"service name stale", Values().stale("DriverAid.PlayerInfo", info), FreshnessState::Stale,
       true},
      {"disconnected", Values().stale("DriverAid.PlayerInfo", info).disconnected(),
       FreshnessState::Disconnected, false},
  };
  for (auto& c : cases) {
    const auto s = read(c.values);
    EXPECT_EQ(s.freshness, c.state) << c.name;
    EXPECT_EQ(!s.freshness_reasons.empty(), c.reasons) << c.name;
    if (c.reasons) {
      EXPECT_EQ(s.freshness_reasons[0], "service name: DriverAid.PlayerInfo");
    }
  }
  // A value that is fresh in itself is still reported as Disconnected when the connection is down.
  const auto offline = read(Values().fresh("DriverAid.Data", 1).disconnected());
  EXPECT_EQ(offline.feed.driver_aid->freshness.state, FreshnessState::Disconnected);
}

TEST_F(FeedTest, AccelerationFromThePreviousSnapshot) {
  constexpr const char* kSpeed = "CurrentDrivableActor/Simulation.ForwardSpeed";
  // The acceleration needs an earlier speed, and the pass takes it from the stored snapshot.
  store_->latest_dashboard.value =
      std::make_shared<const DashboardSnapshot>(read(Values().fresh(kSpeed, 10.0)));
  Values later;
  // One second later and 1 m/s faster: (11.0 - 10.0) / 1 s = 1.0 m/s².
  later.now_ms += 1000;
  later.fresh(kSpeed, 11.0);
  const auto s = read(later);
  ASSERT_TRUE(s.feed.typed.motion.acceleration_mps2.value);
  EXPECT_NEAR(*s.feed.typed.motion.acceleration_mps2.value, 1.0, 1e-9);
  EXPECT_EQ(s.feed.typed.motion.acceleration_mps2.source_endpoint, kSpeedHistorySource);
}

TEST_F(FeedTest, UnresolvedCategoriesCarryTheirNeedIdsBesideTheirLabels) {
  // A subscription whose node is not valid, which is what makes its category a candidate for the
  // unresolved list.
  const auto failed = [](const char* endpoint) {
    auto status = SubscriptionStatus::fresh(10, endpoint);
    status.node_valid = false;
    return status;
  };
  constexpr const char* kTractionLock = "CurrentDrivableActor.Function.HUD_GetIsTractionLocked";
  constexpr const char* kSpeed = "CurrentDrivableActor.Function.HUD_GetSpeed";
  constexpr const char* kDoor = "CurrentDrivableActor/PassengerDoor_FL.Function.GetCurrentOpenness";
  // The door category delivers through another endpoint, so only the other two are unresolved.
  const auto s = read(Values().fresh("CurrentDrivableActor/PassengerDoor_FR.Property.IsOpen", true),
                      {failed(kTractionLock), failed(kDoor), failed(kSpeed)});
  // The failures were passed with the traction lock first, yet speed leads here: the order does
  // not follow the status list.
  EXPECT_EQ(s.unresolved_endpoints,
            (std::vector<std::string>{"Speed telemetry", "Traction lock state"}));
  EXPECT_EQ(s.unresolved_needs, (std::vector<std::string>{"speed", "traction_lock"}));
  // The searched text runs on to the loco key, so it also pins the order of the two lists and that
  // nothing stands between them.
  EXPECT_NE(
      dashboard_snapshot_json(s).find(
          R"("unresolved_endpoints":["Speed telemetry","Traction lock state"],"unresolved_needs":["speed","traction_lock"],"loco":)"),
      std::string::npos);

  const auto none = read(Values());
  EXPECT_TRUE(none.unresolved_needs.empty());
  EXPECT_EQ(dashboard_snapshot_json(none).find("unresolved_needs"), std::string::npos);
}

TEST(SlimSnapshot, KeepsSifaCutInPzbLzbTypedAndRoot) {
  DashboardSnapshot s;
  s.sequence = 9;
  const FeedValue v{{FreshnessState::Fresh, 1, 0}, "E", 1};
  s.feed.speed_candidates = {v};
  s.feed.subscription_statuses.emplace_back();
  // Every group gets a value, so a group missing from the copy was cleared by the copy.
  for (const auto& [name, member] : kFeedGroups) s.feed.*member = v;
  // A value other than the default, so that the comparison of the typed parts below would notice a
  // loss.
  s.feed.typed.controls.ammeter.value = 3.0;
  const auto slim = slim_dashboard_snapshot(s);
  EXPECT_TRUE(slim.feed.speed_candidates.empty());
  EXPECT_TRUE(slim.feed.subscription_statuses.empty());
  const std::set<std::string_view> kept = {"sifa_cut_in", "pzb_program_mode", "pzb_enabled",
                                           "pzb_active",  "pzb_influence",    "pzb_overspeed",
                                           "lzb_enabled", "lzb_isolated"};
  // Checks both directions: a group kept by mistake fails as much as one cleared by mistake. A
  // group added to the table must be cleared by the slim copy or be listed as kept above.
  for (const auto& [name, member] : kFeedGroups) {
    EXPECT_EQ((slim.feed.*member).has_value(), kept.count(name) == 1) << name;
  }
  EXPECT_EQ(slim.feed.typed, s.feed.typed);
  EXPECT_EQ(slim.sequence, 9u);
  const std::string text = dashboard_snapshot_json(slim);
  EXPECT_EQ(text.find("speed_candidates"), std::string::npos);
  // The quotes make this a search for the exact key and not for a longer name that contains it.
  EXPECT_EQ(text.find("\"sifa_warning\""), std::string::npos);
  EXPECT_NE(text.find("\"sifa_cut_in\""), std::string::npos);
}

// The comparison is exact, so "High" is not "high" and falls through to 50 ms like any unknown
// text.
TEST(UpdateRate, IntervalByRateText) {
  const std::pair<const char*, std::optional<std::chrono::milliseconds>> cases[] = {
      {"off", std::nullopt}, {"high", 100ms}, {"normal", 250ms},
      {"High", 50ms},        {"live", 50ms},  {"", 50ms},
  };
  for (const auto& [rate, interval] : cases) EXPECT_EQ(interval_for_rate(rate), interval) << rate;
}

TEST_F(FeedTest, FirstPublicationFullThenSlimUntilASecondHasPassed) {
  core::EventBus bus = core::EventBus::create();
  auto rx = bus.subscribe();
  // The connection, weather and settings handles stay null. The tick skips the first two and reads
  // default values, and it never asks for the settings.
  FeedHandles handles(bus);
  handles.store = store_;
  FeedTickState state;
  const auto tick = [&] { run(run_dashboard_feed(handles, state)); };
  // Takes one event per tick. This fits as long as the store has no DMI step, which would add a
  // second event to each tick.
  const auto published = [&] {
    auto e = rx.try_recv();
    EXPECT_TRUE(e);
    const auto* d = std::get_if<core::events::DashboardSnapshot>(&*e);
    EXPECT_TRUE(d);
    return d->snapshot;
  };
  // The manager below holds one endpoint, so a full snapshot lists one status, while the slim copy
  // has its list cleared.
  const auto is_full = [](const std::shared_ptr<const DashboardSnapshot>& s) {
    return s->feed.subscription_statuses.size() == 1;
  };
  tsw_subs::SubscriptionManager manager(*rt_, nullptr, clock_);
  manager.register_group({{"A"}, 10, 100});
  // Shares the manager without owning it: the empty owner means that nothing is deleted when the
  // handles go. The manager lives on the stack and must be there for every tick.
  handles.subscriptions =
      std::shared_ptr<tsw_subs::SubscriptionManager>(std::shared_ptr<void>(), &manager);

  tick();
  EXPECT_TRUE(is_full(published())) << "a new feed publishes in full first";
  clock_->advance(999ms);
  tick();
  EXPECT_FALSE(is_full(published()));
  // The slim copy is made for the event alone, after the store has been given the full snapshot.
  const auto stored = run(latest_dashboard_snapshot(*store_));
  EXPECT_EQ(stored->feed.subscription_statuses.size(), 1u) << "the store keeps the full snapshot";
  // 999 + 1 = 1000 ms since the last full publication. The slim one in between did not restart the
  // spacing.
  clock_->advance(1ms);
  tick();
  EXPECT_TRUE(is_full(published())) << "full again after 1000 ms";

  // A wall clock set back never stops full publications.
  clock_->set_wall_ms(testing::kNow - 3'600'000);
  clock_->advance(1000ms);
  tick();
  EXPECT_TRUE(is_full(published()));

  // Another feed on the same store starts in full.
  FeedTickState other;
  // The clock has not moved since the last full publication, so the first feed's state would give
  // a slim one here. The time is remembered in the tick state and not in the store.
  run(run_dashboard_feed(handles, other));
  EXPECT_TRUE(is_full(published()));
}

// An aborted task ends its wait with an error, so a value means that the body returned. The kind
// of the error then tells an abort from a wait that ran out.
void expect_aborted_within_bound(runtime::JoinHandle<void>& feed) {
  feed.abort();
  const auto ended = feed.wait_for(10s);
  ASSERT_FALSE(ended) << "the feed ended by itself";
  EXPECT_EQ(ended.error().kind, runtime::ErrorKind::Aborted) << "the abort did not land";
}

// A burst overruns the feed's receiver while its first tick waits for the store. The lag costs
// one tick, and the feed then waits for the next event instead of lagging behind its own
// publications at every receive.
TEST_F(FeedTest, ALagCostsOneTickAndTheFeedStillStops) {
  using engine_test::eventually;
  core::EventBus bus = core::EventBus::create();
  FeedHandles handles(bus);
  handles.store = store_;
  handles.settings = core::make_async_lock<settings::Settings>();
  handles.settings->value.ui.dashboard_update_rate = "off";  // ticks on events only

  // With this lock held, the first tick stops at the store and the feed cannot read its receiver.
  auto held = store_->latest_dashboard.lock.try_write();
  ASSERT_TRUE(held);
  auto feed = spawn_dashboard_feed(*rt_, handles);
  // Waits until the feed is queued on the lock, so that the whole burst arrives while it is stuck.
  ASSERT_TRUE(eventually([&] { return store_->latest_dashboard.lock.queued() == 1; }, 10s));
  // 44 events more than the bus holds, so the receiver must lag. A notification does not cause a
  // tick, so the second tick can come only from the lag.
  for (std::size_t i = 0; i < core::kEventBusCapacity + 44; ++i)
    (void)bus.send(core::events::Notification{});
  held.reset();
  ASSERT_TRUE(eventually([&] { return store_->sequence_counter.load() >= 2; }, 10s))
      << "no tick for the lag";

  // The feed resubscribes before the lag's tick, so with the counter at 2 the new receiver is in
  // place and cannot miss the train change sent next.
  engine_test::BusLog log(bus.subscribe());
  (void)bus.send(core::events::LocoChanged{});
  std::uint64_t newest = 0;
  ASSERT_TRUE(eventually(
      [&] {
        // The log may also catch the publication of the lag's tick, number 2, so the highest
        // number counts and not the first.
        for (const auto& e : log.published<core::events::DashboardSnapshot>())
          newest = std::max(newest, e.snapshot->sequence);
        return newest >= 3;
      },
      10s));
  EXPECT_EQ(newest, 3u) << "ticks beyond the first one, the lag's and the train change's";
  // The counter also covers a pass that has begun but not yet published.
  EXPECT_EQ(store_->sequence_counter.load(), 3u);

  expect_aborted_within_bound(feed);
}

// Events that never stop coming keep the receiver ready at every look; an abort still lands.
TEST_F(FeedTest, AnAbortLandsWhileEventsKeepComing) {
  using engine_test::eventually;
  core::EventBus bus = core::EventBus::create();
  // Without settings the feed runs at the "high" rate of 100 ms. The timer alone would need about
  // ten seconds for 100 ticks, so it is the events that drive the count below.
  FeedHandles handles(bus);
  handles.store = store_;
  auto feed = spawn_dashboard_feed(*rt_, handles);
  std::atomic<bool> pumping{true};
  std::thread pump([&] {
    while (pumping.load()) (void)bus.send(core::events::LocoChanged{});
  });
  // Kept and checked at the end: a fatal assertion here would leave the test with the pump thread
  // unjoined, and its destructor would end the program.
  const bool busy = eventually([&] { return store_->sequence_counter.load() >= 100; }, 10s);
  // The pump is still sending, which is the point of the test. A fatal failure inside the helper
  // returns only from the helper, so the pump is stopped and joined in any case.
  expect_aborted_within_bound(feed);
  pumping.store(false);
  pump.join();
  EXPECT_TRUE(busy) << "the feed never ticked on the events";
}

}  // namespace
}  // namespace engine::dashboard_feed
