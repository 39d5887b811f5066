// The DriverInput surface watch of the rediscovery task: when a listing or a change of a
// control's state rebuilds the direct input map, and how often an empty map is rebuilt again.
#include <gtest/gtest.h>

#include "engine/bridge_tasks/direct_map.hpp"
#include "fixture.hpp"
#include "testing/log_capture.hpp"

namespace bridge_test {
namespace {

namespace bt = engine::bridge_tasks;
using Entry = dispatcher::DriverInputSurfaceEntry;
using Surface = std::vector<Entry>;

// These two texts must match the logged messages. If a message is reworded, the checks that expect
// it fail, but those that expect its absence still pass and no longer prove anything.
constexpr const char* kSurfaceChanged = "DriverInput surface changed - rebuilding direct input map";
constexpr const char* kEmptyMapRebuild =
    "direct_input_map empty after successful rediscovery \u2014 rebuilding";

class SurfaceWatchTest : public BridgeTest {
 protected:
  // The watch is put together by hand, without the rediscovery task around it, so each test calls
  // the check itself and sets the watch's fields directly. It shares the fixture's clock and
  // direct_map, which is how advancing the clock or replacing the map reaches the code under test.
  SurfaceWatchTest() {
    watch.discovery = std::make_shared<tsw_discovery::DiscoveryService>(client);
    watch.clock = clock;
    watch.map.runtime = rt.get();
    watch.map.client = client;
    watch.map.subscriptions = std::make_shared<tsw_subs::SubscriptionManager>(*rt, client);
    watch.map.writer = writer;
    watch.map.accumulators = accumulators;
    watch.map.map = direct_map;
    watch.reset_empty_map_rebuilds();
  }

  // The game's DriverInput children with their bInputEnabled values (none: no such endpoint).
  void driver_input(const std::vector<Entry>& children) {
    // The parent node is added even when there are no children. An empty list is therefore a
    // listing that succeeds with nothing in it, unlike a game with no DriverInput node, where the
    // listing fails.
    server.add_node("DriverInput");
    for (const auto& child : children) {
      const std::string node = "DriverInput/" + child.name;
      server.add_node(node);
      if (child.input_enabled)
        server.add_endpoint(
            node, fake_tsw::EndpointSpec{
                      "Property.bInputEnabled", *child.input_enabled, std::nullopt, false, {}});
    }
  }

  void set_map(dispatcher::DirectInputMap map) {
    // Tries the lock once and does not wait, so nothing else may hold it when a test sets the map.
    auto guard = direct_map->lock.try_write();
    ASSERT_TRUE(guard);
    direct_map->value = std::move(map);
  }

  dispatcher::DirectInputMap current_map() {
    // The result is a copy taken under the read lock, so callers can compare it after the lock is
    // released. The lock is passed as a parameter, not captured, so the coroutine holds it itself.
    return run([](bt::DirectInputMapLock map) -> runtime::Task<dispatcher::DirectInputMap> {
      auto guard = co_await map->lock.read();
      co_return map->value;
    }(direct_map));
  }

  // The retry_attempt of every empty-map rebuild logged so far.
  static std::vector<std::string> retries(const testing_support::LogCapture& logs) {
    // The list is cumulative from the start of the capture: an unchanged list after a check means
    // that the check rebuilt nothing for an empty map.
    std::vector<std::string> out;
    for (const auto& r : logs.records())
      if (r.message == kEmptyMapRebuild) out.push_back(r.field("retry_attempt"));
    return out;
  }

  bt::SurfaceWatch watch;
};

TEST_F(SurfaceWatchTest, AListingRebuildsTheMapWhenItChangedOrTheMapNamesAMissingControl) {
  // No case lists a control called Gone, so this map alone is enough to force a rebuild. The other
  // map points outside DriverInput, so with it only a difference between the two listings can
  // cause one.
  const dispatcher::DirectInputMap inside{{"Throttle", {node_at("DriverInput/Gone")}}};
  const dispatcher::DirectInputMap outside{
      {"Throttle", {node_at("CurrentDrivableActor/Throttle")}}};
  struct Case {
    const char* name;
    Surface game;                    // listed as DriverInput's children
    std::optional<Surface> surface;  // the last listing
    dispatcher::DirectInputMap map;
    bool rebuilds;
  };
  // With no last listing there is nothing to compare, so a first listing alone is not a change.
  // Order counts as well: A, B after B, A rebuilds.
  const Case cases[] = {
      {"first listing", {{"A", true}}, std::nullopt, outside, false},
      {"same listing", {{"A", true}}, Surface{{"A", true}}, outside, false},
      {"a control of the map is gone", {{"A", true}}, Surface{{"A", true}}, inside, true},
      {"gone on the first listing", {{"A", true}}, std::nullopt, inside, true},
      {"an empty listing", {}, Surface{}, inside, true},
      {"a control more", {{"A", true}, {"B", true}}, Surface{{"A", true}}, outside, true},
      {"the same names in another order",
       {{"A", true}, {"B", true}},
       Surface{{"B", true}, {"A", true}},
       outside,
       true},
      {"input enabled became unreadable",
       {{"A", std::nullopt}},
       Surface{{"A", true}},
       outside,
       true},
      {"input enabled changed", {{"A", false}}, Surface{{"A", true}}, outside, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_tree();
    driver_input(c.game);
    set_map(c.map);
    watch.surface = c.surface;
    // Disconnected, so that no empty-map rebuild follows a rebuild here.
    watch.connected = false;
    testing_support::LogCapture logs;
    run(bt::check_driver_input_surface(watch));

    std::vector<testing_support::CapturedRecord> changed;
    for (const auto& r : logs.records())
      if (r.message == kSurfaceChanged) changed.push_back(r);
    // Must stop the test on a mismatch, since changed[0] is read below.
    ASSERT_EQ(changed.size(), c.rebuilds ? 1u : 0u);
    // The game names no control the catalog knows: a rebuild leaves an empty map.
    EXPECT_EQ(current_map().empty(), c.rebuilds);
    EXPECT_EQ(watch.surface, c.game) << "the new listing is kept either way";
    if (c.rebuilds) {
      EXPECT_EQ(changed[0].target, "direct_input");
      // Without a last listing the previous count is logged as 0: "gone on the first listing"
      // gives 0, then 1.
      EXPECT_EQ(changed[0].field("previous_node_count"),
                std::to_string(c.surface ? c.surface->size() : 0));
      EXPECT_EQ(changed[0].field("node_count"), std::to_string(c.game.size()));
    }
  }
}

TEST_F(SurfaceWatchTest, AFailedListingKeepsTheLastOne) {
  watch.surface = Surface{{"A", true}};
  // The map needs an entry here: connected with an empty map, the check would log an empty-map
  // rebuild.
  set_map({{"Throttle", {node_at("DriverInput/A")}}});
  watch.connected = true;
  testing_support::LogCapture logs;
  run(bt::check_driver_input_surface(watch));  // the game has no DriverInput node
  EXPECT_EQ(watch.surface, (Surface{{"A", true}}));
  EXPECT_FALSE(logs.contains(kSurfaceChanged));
  EXPECT_TRUE(retries(logs).empty()) << "the map has entries";
}

TEST_F(SurfaceWatchTest, AnEmptyMapIsRebuiltAfterFiveFifteenAndThenSixtySeconds) {
  // The game has no DriverInput node: every listing fails and every rebuild stays empty.
  watch.connected = true;
  testing_support::LogCapture logs;
  struct Check {
    std::chrono::milliseconds after;  // since the check before
    std::vector<std::string> attempts;
  };
  // Each wait runs from the rebuild before it, and each limit is tested 1 ms early and then
  // exactly. The rebuilds fall at 0, 5000, 20000, 80000 and 140000 ms; the last wait stays at 60
  // s.
  const Check checks[] = {
      {0ms, {"1"}},
      {4999ms, {"1"}},
      {1ms, {"1", "2"}},
      {14999ms, {"1", "2"}},
      {1ms, {"1", "2", "3"}},
      {59999ms, {"1", "2", "3"}},
      {1ms, {"1", "2", "3", "4"}},
      {30000ms, {"1", "2", "3", "4"}},
      {30000ms, {"1", "2", "3", "4", "5"}},
  };
  std::chrono::milliseconds at{0};
  for (const auto& c : checks) {
    at += c.after;
    SCOPED_TRACE(at.count());
    clock->advance(c.after);
    run(bt::check_driver_input_surface(watch));
    EXPECT_EQ(retries(logs), c.attempts);
  }

  // Disconnected, no check rebuilds, however long the map stays empty.
  watch.connected = false;
  clock->advance(std::chrono::hours(1));
  run(bt::check_driver_input_surface(watch));
  EXPECT_EQ(retries(logs).size(), 5u);
}

TEST_F(SurfaceWatchTest, ARebuildForAChangedSurfaceStartsTheEmptyMapRetriesAgain) {
  watch.connected = true;
  testing_support::LogCapture logs;
  run(bt::check_driver_input_surface(watch));
  clock->advance(5000ms);
  run(bt::check_driver_input_surface(watch));
  ASSERT_EQ(retries(logs), (std::vector<std::string>{"1", "2"}));

  // Now the game lists a control the map does not know of: a rebuild, and the count restarts.
  driver_input({{"A", true}});
  // An empty last listing, not a missing one: the listing of A must differ from it to count as a
  // change. The clock has not moved since attempt 2, so the new attempt 1 can only come from the
  // restarted count.
  watch.surface = Surface{};
  run(bt::check_driver_input_surface(watch));
  EXPECT_TRUE(logs.contains(kSurfaceChanged));
  EXPECT_EQ(retries(logs), (std::vector<std::string>{"1", "2", "1"}));
}

TEST_F(SurfaceWatchTest, AStateChangeOfAControlRebuildsAtOnce) {
  constexpr const char* kStateChanged =
      "DriverInput surface state changed - rebuilding direct input map";
  set_map({{"Throttle", {node_at("DriverInput/A")}}});
  watch.surface = Surface{{"A", true}};
  watch.connected = true;
  // Starts above zero so that the reset checked below is visible.
  watch.empty_map_rebuilds = 2;
  testing_support::LogCapture logs;
  // The real property name is a prefix of this one, so matching by prefix or substring would
  // wrongly rebuild here.
  run(bt::on_surface_notification(watch, "DriverInput/A.Property.bControlIsLockedNow"));
  EXPECT_FALSE(logs.contains(kStateChanged));
  EXPECT_FALSE(current_map().empty());

  run(bt::on_surface_notification(watch, "DriverInput/A.Property.bControlIsLocked"));
  std::vector<std::string> endpoints;
  for (const auto& r : logs.records())
    if (r.message == kStateChanged) endpoints.push_back(r.field("endpoint"));
  EXPECT_EQ(endpoints, std::vector<std::string>{"DriverInput/A.Property.bControlIsLocked"});
  EXPECT_TRUE(current_map().empty()) << "rebuilt from a game without DriverInput";
  EXPECT_EQ(watch.empty_map_rebuilds, 0u);
  // Unlike a failed periodic listing, which keeps the last one, this leaves none, so the next
  // listing that succeeds counts as a first.
  EXPECT_FALSE(watch.surface) << "the listing after the rebuild failed";
  EXPECT_TRUE(retries(logs).empty()) << "the next periodic check rebuilds an empty map";
}

}  // namespace
}  // namespace bridge_test
