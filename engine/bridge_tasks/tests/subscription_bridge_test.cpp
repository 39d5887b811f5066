// The subscription bridge: value changes become telemetry_changed, and after each change of
// train the speed watch checks for a speed value and nudges the subscriptions when none came.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "engine/bridge_tasks/subscriptions.hpp"
#include "fixture.hpp"

namespace bridge_test {
namespace {

namespace bt = engine::bridge_tasks;
namespace wd = tsw_client::watchdog;
using std::chrono::milliseconds;

TEST(SpeedWatch, ChecksTwiceMoreWhileNoSpeedArrivesAndStartsAgainWithEachTrain) {
  struct Check {
    bool cached, connected, groups;
    bool rebuild;
    std::optional<milliseconds> next;
  };
  const std::pair<const char*, std::vector<Check>> cases[] = {
      {"no speed while connected",
       {{false, true, true, true, 60000ms},
        {false, true, true, true, 120000ms},
        {false, true, true, true, std::nullopt},
        {false, true, true, true, std::nullopt}}},
      {"the speed arrives", {{true, true, true, false, std::nullopt}}},
      {"not connected", {{false, false, true, false, std::nullopt}}},
      {"no groups", {{false, true, false, false, std::nullopt}}},
      {"a check that finds the speed leaves the count",
       {{false, true, true, true, 60000ms},
        {true, true, true, false, std::nullopt},
        {false, true, true, true, 120000ms}}},
  };
  for (const auto& [name, checks] : cases) {
    SCOPED_TRACE(name);
    bt::SpeedWatch watch;
    EXPECT_EQ(watch.restart(), 20000ms);
    for (std::size_t i = 0; i < checks.size(); ++i) {
      const auto& c = checks[i];
      const auto step = watch.check(c.cached, c.connected, c.groups);
      EXPECT_EQ(step.rebuild, c.rebuild) << i;
      EXPECT_EQ(step.next, c.next) << i;
    }
    // A change of train starts the sequence again from 20 s.
    EXPECT_EQ(watch.restart(), 20000ms);
    EXPECT_EQ(watch.check(false, true, true).next, 60000ms);
  }
}

// A manual sleeper that keeps every sleep asked of it: when it began on the fake clock, how long
// it was, and how it ended.
class RecordingSleeper final : public runtime::Sleeper {
 public:
  enum class End { Waiting, Completed, Aborted };
  struct Sleep {
    milliseconds began;
    milliseconds duration;
    End end;
    bool operator==(const Sleep&) const = default;
  };

  common::MonoInstant now() const override { return inner_.now(); }
  runtime::Task<void> sleep_for(milliseconds duration) override {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      const auto began = std::chrono::duration_cast<milliseconds>(inner_.now().time_since_epoch());
      sleeps_.push_back({began, duration, End::Waiting});
      index = sleeps_.size() - 1;
    }
    try {
      co_await inner_.sleep_for(duration);
    } catch (...) {
      end(index, End::Aborted);
      throw;
    }
    end(index, End::Completed);
  }

  // Moves time once every sleep recorded as waiting has begun waiting on the inner sleeper
  // (a sleep is recorded just before it does), so that no sleep misses the move.
  bool advance(milliseconds d) {
    const bool all_waiting = eventually([&] {
      std::size_t waiting = 0;
      for (const auto& s : sleeps())
        if (s.end == End::Waiting) ++waiting;
      return inner_.pending().size() == waiting;
    });
    if (all_waiting) inner_.advance(d);
    return all_waiting;
  }
  std::vector<Sleep> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  void end(std::size_t index, End how) {
    std::lock_guard lock(mutex_);
    sleeps_[index].end = how;
  }

  runtime::ManualSleeper inner_;
  mutable std::mutex mutex_;
  std::vector<Sleep> sleeps_;
};

using End = RecordingSleeper::End;

class SubscriptionBridgeTest : public BridgeTest {
 protected:
  SubscriptionBridgeTest() { server.load_default_tree(); }

  runtime::JoinHandle<void> spawn_bridge() {
    return rt->spawn(bt::subscription_bridge(subs->subscribe_events(), discovery->subscribe(),
                                             watchdog->subscribe(),
                                             {subs, discovery, bus, sleeper, rt.get()}));
  }

  // A discovery of the train, announced to the bridge as a change of train.
  void discover(std::string_view object_class) {
    server.set_value("CurrentDrivableActor.ObjectClass", std::string(object_class));
    ASSERT_TRUE(run(discovery->discover()));
  }

  std::size_t formation_runs() const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.method == "GET" && r.path == "/get/CurrentFormation.FormationLength") ++n;
    return n;
  }

  // Connected, once the bridge has taken the change of train: the formation run that follows
  // shows it has taken this too.
  void connect() {
    const auto before = formation_runs();
    watchdog->publish(wd::Connected{});
    ASSERT_TRUE(eventually([&] { return formation_runs() > before; }));
  }

  bool telemetry_seen(std::string_view endpoint, double value) {
    for (const auto& e : published<engine::core::events::TelemetryChanged>())
      if (e.endpoint == endpoint && e.value == value && e.group_id == 10) return true;
    return false;
  }

  bool sleeps_are(const std::vector<RecordingSleeper::Sleep>& expected) const {
    return sleeper->sleeps() == expected;
  }

  std::shared_ptr<wd::Watchdog> watchdog = wd::Watchdog::create(client);
  std::shared_ptr<tsw_discovery::DiscoveryService> discovery =
      std::make_shared<tsw_discovery::DiscoveryService>(client);
  std::shared_ptr<tsw_subs::SubscriptionManager> subs =
      std::make_shared<tsw_subs::SubscriptionManager>(*rt, client);
  std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
};

TEST_F(SubscriptionBridgeTest, ValueChangesBecomeTelemetryChanged) {
  constexpr const char* kThrottle = "CurrentDrivableActor/Throttle(Lever).InputValue";
  server.set_value(kThrottle, 0.25);
  subs->register_group({{kThrottle}, 10, 10});
  auto task = spawn_bridge();
  subs->start_pollers();
  ASSERT_TRUE(eventually([&] { return telemetry_seen(kThrottle, 0.25); }));
  server.set_value(kThrottle, 0.5);
  ASSERT_TRUE(eventually([&] { return telemetry_seen(kThrottle, 0.5); }));
  task.abort();
}

// The bridge may first run well after its spawn (a loaded core). Its runtime is held here until
// the pollers have published the first value, which then stays as it is: it still reaches the
// bus.
TEST_F(SubscriptionBridgeTest, AFirstValuePolledBeforeTheBridgeRunsIsNotLost) {
  constexpr const char* kSpeed = "CurrentDrivableActor.Function.HUD_GetSpeed";
  server.clear_tree();
  server.set_value(kSpeed, 12.5);
  HeldRuntime bridge_rt;
  auto probe = subs->subscribe_events();
  auto task = bt::spawn_dashboard_subscriptions(*bridge_rt, *watchdog,
                                                {subs, discovery, bus, sleeper, nullptr}, {});
  ASSERT_TRUE(eventually([&] {
    for (;;) {
      auto next = probe.try_recv();
      if (!next) return false;  // nothing more yet
      const auto* change = std::get_if<tsw_subs::ValueChanged>(&*next);
      if (change && change->endpoint == kSpeed) return true;
    }
  }));
  bridge_rt.let_go();
  EXPECT_TRUE(eventually([&] { return telemetry_seen(kSpeed, 12.5); }));
  task.abort();
}

TEST_F(SubscriptionBridgeTest, ALostConnectionNudgesTheSubscriptions) {
  auto task = spawn_bridge();
  const auto generation = subs->rebuild_generation();
  watchdog->publish(wd::Lost{"ping failed"});
  ASSERT_TRUE(eventually([&] { return subs->rebuild_generation() == generation + 1; }));
  task.abort();
}

TEST_F(SubscriptionBridgeTest, WithoutASpeedValueItChecksAt20And80And200SecondsAndNudgesEachTime) {
  subs->register_group({{}, 10, 50});  // registered, never polled: no speed value arrives
  auto task = spawn_bridge();
  discover(fake_tsw::kTrainObjectClass);
  ASSERT_TRUE(eventually([&] { return sleeps_are({{0ms, 20000ms, End::Waiting}}); }));
  connect();
  const auto generation = subs->rebuild_generation();

  ASSERT_TRUE(sleeper->advance(20000ms));
  ASSERT_TRUE(eventually([&] {
    return sleeps_are({{0ms, 20000ms, End::Completed}, {20000ms, 60000ms, End::Waiting}});
  }));
  EXPECT_EQ(subs->rebuild_generation(), generation + 1);
  ASSERT_TRUE(sleeper->advance(60000ms));
  ASSERT_TRUE(eventually([&] { return sleeper->sleeps().size() == 3; }));
  EXPECT_EQ(sleeper->sleeps()[2], (RecordingSleeper::Sleep{80000ms, 120000ms, End::Waiting}));
  EXPECT_EQ(subs->rebuild_generation(), generation + 2);
  ASSERT_TRUE(sleeper->advance(120000ms));
  ASSERT_TRUE(eventually([&] { return subs->rebuild_generation() == generation + 3; }));
  EXPECT_EQ(sleeper->sleeps().back().end, End::Completed);

  // The next change of train starts again from 20 s.
  discover("RVM_DTG_Class66");
  ASSERT_TRUE(eventually([&] { return sleeper->sleeps().size() == 4; }));
  EXPECT_EQ(sleeper->sleeps()[3], (RecordingSleeper::Sleep{200000ms, 20000ms, End::Waiting}));
  ASSERT_TRUE(sleeper->advance(20000ms));
  ASSERT_TRUE(eventually([&] { return sleeper->sleeps().size() == 5; }));
  EXPECT_EQ(sleeper->sleeps()[4], (RecordingSleeper::Sleep{220000ms, 60000ms, End::Waiting}));
  EXPECT_EQ(subs->rebuild_generation(), generation + 4);
  task.abort();
}

TEST_F(SubscriptionBridgeTest, ASecondChangeOfTrainReplacesThePendingCheck) {
  subs->register_group({{}, 10, 50});
  auto task = spawn_bridge();
  discover(fake_tsw::kTrainObjectClass);
  ASSERT_TRUE(eventually([&] { return sleeper->sleeps().size() == 1; }));
  connect();
  const auto generation = subs->rebuild_generation();

  ASSERT_TRUE(sleeper->advance(10000ms));
  discover("RVM_DTG_Class66");
  ASSERT_TRUE(eventually([&] {
    return sleeps_are({{0ms, 20000ms, End::Aborted}, {10000ms, 20000ms, End::Waiting}});
  }));
  // Only the check of the second change runs, 20 s after it.
  ASSERT_TRUE(sleeper->advance(20000ms));
  ASSERT_TRUE(eventually([&] { return sleeper->sleeps().size() == 3; }));
  EXPECT_EQ(sleeper->sleeps()[1].end, End::Completed);
  EXPECT_EQ(sleeper->sleeps()[2], (RecordingSleeper::Sleep{30000ms, 60000ms, End::Waiting}));
  EXPECT_EQ(subs->rebuild_generation(), generation + 1);
  task.abort();
}

}  // namespace
}  // namespace bridge_test
