#include "tsw_subs/manager.hpp"

#include <gtest/gtest.h>

#include "testing/fake_tsw/test_fixture.hpp"
#include "tsw_subs/tests/endpoints.hpp"

namespace {

using namespace tsw_subs_test;

using namespace std::chrono_literals;
using nlohmann::json;
using tsw_subs::SubscriptionGroup;
using tsw_subs::SubscriptionState;

class ManagerTest : public fake_tsw::FakeGameTest {
 protected:
  std::optional<tsw_subs::SubscriptionStatus> status(const std::string& key) const {
    for (const auto& s : subs.statuses())
      if (s.endpoint == key) return s;
    return std::nullopt;
  }

  tsw_subs::SubscriptionManager subs{*rt, client};
};

TEST_F(ManagerTest, RegisterGroupMergesIntoAnExistingGroup) {
  subs.register_group({{"B", "C"}, 10, 50});
  ASSERT_TRUE(subs.add_endpoint(10, "B"));  // already there: nothing changes
  subs.register_group({{"A", "B"}, 10, 20});
  auto group = subs.group(10);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->endpoints, (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(group->interval_ms, 20u);
  EXPECT_EQ(subs.statuses().size(), 3u);

  // A record of another group is left to it.
  subs.register_group({{"A", "Z"}, 20, 50});
  EXPECT_EQ(status("A")->group_id, 10u);
  EXPECT_EQ(status("Z")->group_id, 20u);
}

TEST_F(ManagerTest, AddAndRemoveEndpoints) {
  auto missing = subs.add_endpoint(20, "A");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Subscription group 20 not registered");
  EXPECT_EQ(subs.remove_endpoint(20, "A").error().kind(),
            tsw_subs::SubscriptionErrorKind::GroupNotRegistered);
  EXPECT_FALSE(subs.group(20));

  subs.register_group({{"A"}, 10, 50});
  subs.register_group({{"X"}, 20, 50});
  // A new endpoint replaces a record of another group with a fresh one of this group.
  ASSERT_TRUE(subs.add_endpoint(10, "X"));
  EXPECT_EQ(status("X")->group_id, 10u);
  EXPECT_EQ(subs.group(10)->endpoints, (std::vector<std::string>{"A", "X"}));

  ASSERT_TRUE(subs.remove_endpoint(20, "A"));  // not in group 20, record removed all the same
  EXPECT_FALSE(status("A"));
  ASSERT_TRUE(subs.remove_endpoint(10, "X"));
  EXPECT_EQ(subs.group(10)->endpoints, std::vector<std::string>{"A"});
}

TEST_F(ManagerTest, CachesAndStatusesStartEmpty) {
  EXPECT_FALSE(subs.has_invalid_endpoint());
  EXPECT_FALSE(subs.cached_value(kSpeed));
  EXPECT_TRUE(subs.values_snapshot().empty());
  const auto generation = subs.rebuild_generation();
  subs.stop_all();  // no task: still clears and raises the generation once
  EXPECT_EQ(subs.rebuild_generation(), generation + 1);
  subs.request_rebuild();
  EXPECT_EQ(subs.rebuild_generation(), generation + 2);
}

TEST_F(ManagerTest, PollersFillTheCachesAndFollowCommands) {
  server.set_value(kThrottle, 0.5);
  subs.register_group({{kSpeed, kThrottle}, 10, 20});
  subs.register_group({{"CurrentDrivableActor/NoSuchControl.InputValue"}, 20, 20});
  auto events = subs.subscribe_events();
  subs.start_pollers();
  subs.start_pollers();  // a second call starts nothing more
  EXPECT_TRUE(subs.has_task(10));
  EXPECT_TRUE(subs.has_task(20));

  ASSERT_TRUE(eventually([&] { return subs.cached_value(kThrottle) == json(0.5); }));
  ASSERT_TRUE(eventually([&] { return subs.has_invalid_endpoint(); }));
  EXPECT_EQ(count_requests("GET", "/listsubscriptions"), 1u);
  EXPECT_EQ(server.subscriptions().at(10), (std::vector<std::string>{kSpeed, kThrottle}));
  EXPECT_FALSE(subs.cached_value("currentdrivableactor/throttle(lever).inputvalue"));

  server.set_value(kThrottle, 0.75);
  bool seen = false;
  ASSERT_TRUE(eventually([&] {
    while (auto e = events.try_recv()) {
      auto* change = std::get_if<tsw_subs::ValueChanged>(&*e);
      if (change && change->endpoint == kThrottle && change->value == json(0.75)) {
        EXPECT_EQ(change->previous, json(0.5));
        EXPECT_EQ(change->group_id, 10u);
        seen = true;
      }
    }
    return seen;
  }));

  ASSERT_TRUE(subs.add_endpoint(10, kBrake));
  ASSERT_TRUE(eventually([&] { return subs.cached_value(kBrake).has_value(); }));
  // Seen first, so that its absence below is the removal's doing.
  ASSERT_TRUE(eventually([&] { return subs.cached_value(kSpeed).has_value(); }));
  ASSERT_TRUE(subs.remove_endpoint(10, kSpeed));
  ASSERT_TRUE(eventually([&] { return !subs.cached_value(kSpeed); }));

  // clear empties the caches; the running tasks fill them again. A read stores the value
  // before it marks the status, so the status is waited for in its own right.
  subs.clear();
  ASSERT_TRUE(eventually([&] {
    const auto throttle = status(kThrottle);
    return throttle && throttle->state == SubscriptionState::Subscribed;
  })) << (status(kThrottle) ? tsw_subs::state_text(status(kThrottle)->state) : "no status");
  EXPECT_TRUE(subs.cached_value(kThrottle).has_value());
}

TEST_F(ManagerTest, StopAllEndsTheTasksAndStartPollersBeginsAgain) {
  subs.register_group({{kThrottle}, 10, 10});
  subs.start_pollers();
  ASSERT_TRUE(eventually([&] { return subs.cached_value(kThrottle).has_value(); }));
  const auto generation = subs.rebuild_generation();
  // An aborted task may finish the step it was in; the wait ends once it has ended.
  ASSERT_TRUE(run(subs.stop_all_and_wait()));
  EXPECT_FALSE(subs.has_task(10));
  EXPECT_EQ(subs.rebuild_generation(), generation + 1);
  subs.clear();
  EXPECT_TRUE(subs.values_snapshot().empty());

  // Added while no task ran: part of the new task's list, and asked for by that task alone.
  ASSERT_TRUE(subs.add_endpoint(10, kBrake));
  subs.start_pollers();
  // One read fills the two values one after the other.
  ASSERT_TRUE(eventually([&] {
    return subs.cached_value(kBrake).has_value() && subs.cached_value(kThrottle).has_value();
  }));
  const auto log = server.requests();
  std::string asked;  // what the game was asked, on which connection, to say why
  std::vector<std::size_t> listings;
  std::vector<std::size_t> brake_subscribes;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const auto& r = log[i];
    asked += "\n  " + std::to_string(r.connection) + " " + r.method + " " + r.target;
    if (r.method == "GET" && r.path == "/listsubscriptions") listings.push_back(i);
    if (r.method == "POST" && r.path == std::string("/subscription/") + kBrake)
      brake_subscribes.push_back(i);
  }
  // The new generation cleaned up the owned subscriptions again, and only then was the brake
  // subscribed, once: nothing asked for it while no task ran.
  ASSERT_EQ(listings.size(), 2u) << asked;
  ASSERT_EQ(brake_subscribes.size(), 1u) << asked;
  EXPECT_GT(brake_subscribes[0], listings[1]) << asked;
  EXPECT_EQ(subs.cleanup_status().removed_ids, std::vector<std::uint32_t>{10});
}

TEST_F(ManagerTest, StopWaitsForARegistrationAlreadySent) {
  // The game takes this registration only after a while. Were the stop to cut it short, the
  // game would still take it, after the group's deletion below.
  // The stop must come while the registration is under way: the game holds its answer for far
  // longer than a loaded machine takes from seeing the request to stopping.
  server.add_fault(fake_tsw::Fault::delay_by("/subscription", 2s).only("POST").next(1));
  subs.register_group({{kThrottle}, 10, 10});
  subs.start_pollers();
  ASSERT_TRUE(eventually([&] { return count_requests("POST", "/subscription") == 1; }));
  ASSERT_TRUE(run(subs.stop_all_and_wait()));
  // The game answers a registration only once it holds it: the stop returned after the answer.
  EXPECT_TRUE(server.subscriptions().count(10));
  ASSERT_TRUE(run(client->delete_subscription(10)));
  EXPECT_TRUE(server.subscriptions().empty());
}

// A stop that waits only so long leaves a task to end once the game has answered the
// registration it had sent; the task neither records nor announces it, for the records and
// the events belong to the tasks started after the stop.
TEST_F(ManagerTest, ATaskLeftToEndItsRegistrationRecordsNothingOfIt) {
  // The stop must come while the registration is under way: the game holds its answer for far
  // longer than a loaded machine takes from seeing the request to stopping.
  server.add_fault(fake_tsw::Fault::delay_by("/subscription", 2s).only("POST").next(1));
  const long holders = client.use_count();
  auto events = subs.subscribe_events();
  subs.register_group({{kThrottle}, 10, 10});
  subs.start_pollers();
  ASSERT_TRUE(eventually([&] { return count_requests("POST", "/subscription") == 1; }));
  ASSERT_TRUE(run(subs.stop_all_and_wait_until(std::chrono::steady_clock::now())));
  // A task lets go of the client once it has ended.
  ASSERT_TRUE(eventually([&] { return client.use_count() == holders; }))
      << "the stopped task never ended";
  EXPECT_TRUE(server.subscriptions().count(10)) << "the game never took the registration";
  for (auto event = events.try_recv(); event; event = events.try_recv())
    EXPECT_FALSE(std::holds_alternative<tsw_subs::GroupRegistered>(*event))
        << "the stopped task announced its registration";
}

TEST_F(ManagerTest, SetClientSwitchesTheTasksToTheNewGame) {
  fake_tsw::Server other;
  other.set_value(kThrottle, 0.9);
  subs.register_group({{kThrottle}, 10, 10});
  subs.start_pollers();
  ASSERT_TRUE(eventually([&] { return subs.cached_value(kThrottle).has_value(); }));
  tsw_client::TswConfig config;
  config.port = other.port();
  config.api_key = other.api_key();
  config.timeout_ms = fake_tsw::kRequestTimeoutMs;
  subs.set_client(tsw_client::TswClient::create(rt->executor(), config).value());
  EXPECT_EQ(subs.client()->config().port, other.port());
  // The new game knows nothing of subscription 10: the read is lost and the group rebuilt there.
  ASSERT_TRUE(eventually([&] { return subs.cached_value(kThrottle) == json(0.9); }));
  EXPECT_TRUE(other.subscriptions().count(10));
}

}  // namespace
