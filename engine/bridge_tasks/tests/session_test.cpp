// The Train Sim World session tasks' rules: names, the endpoint catalogue and its groups, the
// accumulator identity, the rediscovery retries, and the subscriptions that follow the train.
#include "engine/bridge_tasks/session.hpp"

#include <gtest/gtest.h>

#include <map>

#include "engine/bridge_tasks/direct_map.hpp"
#include "engine/bridge_tasks/names.hpp"
#include "engine/bridge_tasks/subscriptions.hpp"
#include "fixture.hpp"
#include "profiles/profile_yaml.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace bridge_test {
namespace {

namespace bt = engine::bridge_tasks;

// The message must match in full, so the texts searched for in these tests have to follow any
// rewording of the log lines.
std::vector<testing_support::CapturedRecord> records_of(const testing_support::LogCapture& logs,
                                                        std::string_view message) {
  std::vector<testing_support::CapturedRecord> out;
  for (const auto& r : logs.records())
    if (r.message == message) out.push_back(r);
  return out;
}

std::string field(const testing_support::CapturedRecord& r, std::string_view name) {
  return r.field(name);
}

TEST(Names, KeysAndFriendlyLocomotiveNames) {
  EXPECT_EQ(bt::lowercase_key("Function.HUD_GetSpeed"), "functionhudgetspeed");
  // The first two bytes are one non-ASCII letter in UTF-8. They are dropped rather than
  // lowercased, just like the hyphen and the space.
  EXPECT_EQ(bt::lowercase_key("\xC3\x84-Weiche 1"), "weiche1");
  EXPECT_EQ(bt::lowercase_key(""), "");
  const std::pair<const char*, const char*> names[] = {
      {"RVM_DTG_Class66_Expert_A", "Class66"},
      {"RVM_HighIron_SD40_2", "SD40 2"},
      {"Class 43 B A", "Class 43 B"},
      {"RVM_DTG_BR101_Expert", "BR101"},
      {"RVM_DTG_", ""},
      {"RVM_ABC_Class_90", "RVM ABC Class 90"},
      {"RVM DLG Vectron", "Vectron"},
      {"Plain_Loco", "Plain Loco"},
      {"X_A_A", "X"},
  };
  // The pairs fix the limits of the stripping: `X_A_A` loses both trailing letters, `Class 43 B A`
  // loses the A but keeps the B, an unknown prefix as in `RVM_ABC_Class_90` stays, and a name made
  // of prefix alone becomes empty.
  for (const auto& [in, out] : names) EXPECT_EQ(bt::strip_locomotive_variant(in), out) << in;
}

TEST(Names, DashboardEndpointSelection) {
  EXPECT_EQ(bt::dashboard_endpoint_score("CurrentFormation/0.Function.HUD_GetTractiveEffort"),
            800u);
  EXPECT_EQ(bt::dashboard_endpoint_score("CurrentDrivableActor/Simulation.Gradient"), 0u);

  tsw_client::ListNode node;
  // The listed paths start with `Root/`, while the expected endpoints do not, so the classifier
  // has to cut that part off to get a path that can be subscribed to.
  node.path = "Root/CurrentDrivableActor/Simulation";
  // Axle1 is listed before Axle0 on purpose: the expected list has them the other way round, so
  // the result does not simply follow the listing order. The gradient, brake pressure, maximum
  // force and horsepower must not be picked from here.
  for (const char* name : {"Gradient", "BrakeCylinderPressure", "MaxBrakingForce", "ThrottleHp",
                           "ForceAtWheel", "Axle1.NetTractiveEffort", "Axle0.NetTractiveEffort"})
    node.endpoints.push_back({name, std::nullopt, std::nullopt});
  tsw_client::ListNode pad;
  pad.path = "Root/CurrentDrivableActor/Simulation/BrakePadAxle1";
  pad.endpoints.push_back({"NetForce", std::nullopt, std::nullopt});
  // The brake pad hangs below the node as a child, so its `NetForce` is found only if the
  // classifier goes down the tree.
  node.children.push_back(pad);

  bt::EndpointList list;
  // Gradient scores 0 and is in the list only because it is pushed here. It keeps its first place,
  // since classification adds after what is already there.
  bt::push_unique_endpoint(list, "CurrentDrivableActor/Simulation.Gradient");
  bt::classify_dashboard_endpoints(node, list);
  EXPECT_EQ(list.paths, (std::vector<std::string>{
                            "CurrentDrivableActor/Simulation.Gradient",
                            "CurrentDrivableActor/Simulation.Axle0.NetTractiveEffort",
                            "CurrentDrivableActor/Simulation.Axle1.NetTractiveEffort",
                            "CurrentDrivableActor/Simulation/BrakePadAxle1.NetForce",
                            "CurrentDrivableActor/Simulation.ForceAtWheel",
                        }));
}

TEST(TelemetryCatalog, RowsAndDashboardGroups) {
  const auto catalog = bt::telemetry_endpoint_catalog();
  ASSERT_EQ(catalog.size(), 272u);
  // A subscription of 0 marks a row that belongs to no group; 68 of the 272 rows are such.
  EXPECT_EQ(
      std::count_if(catalog.begin(), catalog.end(), [](auto& r) { return r.subscription != 0; }),
      204);
  EXPECT_EQ(bt::group_endpoints(10).size(), 27u);
  EXPECT_EQ(bt::group_endpoints(20).size(), 112u);
  EXPECT_EQ(bt::group_endpoints(30).size(), 17u);
  auto in = [](std::uint32_t g, const std::string& p) {
    // The list is fetched once into `e`, so that `begin` and `end` come from the same container.
    auto e = bt::group_endpoints(g);
    return std::find(e.begin(), e.end(), p) != e.end();
  };
  EXPECT_TRUE(in(20, "CurrentDrivableActor.Function.GetForwardSpeed"));
  EXPECT_TRUE(in(20, "DriverAid.Data"));
  EXPECT_TRUE(in(30, "CurrentFormation.FormationLength"));
  // `rfind(prefix, 0)` looks at position 0 only, which makes it a starts-with test. The slash
  // matters: `CurrentFormation.FormationLength` is a fixed endpoint of group 30 and passes, while
  // paths of single vehicles must stay out of the fixed groups.
  for (std::uint32_t g : {10u, 20u, 30u})
    for (const auto& p : bt::group_endpoints(g))
      EXPECT_NE(p.rfind("CurrentFormation/", 0), 0u) << p;
  EXPECT_EQ(bt::group_endpoints(10).front(), "CurrentDrivableActor.Function.HUD_GetSpeed");
}

TEST(TelemetryCatalog, RatesAreClampedToTheIntendedRates) {
  struct Case {
    engine::settings::SubscriptionRates rates;
    std::uint32_t intervals[3];
    std::vector<std::string> warned;  // "group configured intended effective"
  };
  // The interval is 1000 divided by the rate, cut to whole milliseconds: 7 Hz gives 142 and 3 Hz
  // gives 333. A core rate of 0 falls back to 50 ms without a warning. A rate above the intended
  // one is lowered to it and logged, as with 25 to 20 Hz in group 10 and 2 to 1 Hz in group 30.
  const Case cases[] = {
      {{20, 10, 1}, {50, 100, 1000}, {}},
      {{0, 10, 1}, {50, 100, 1000}, {}},
      {{25, 10, 1}, {50, 100, 1000}, {"10 25 20 20"}},
      {{7, 3, 2}, {142, 333, 1000}, {"30 2 1 1"}},
  };
  for (const auto& c : cases) {
    // A capture made anew for each case keeps the warnings of one case out of the next.
    testing_support::LogCapture logs;
    const auto groups = bt::dashboard_groups(c.rates);
    ASSERT_EQ(groups.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(groups[i].interval_ms, c.intervals[i]);
    std::vector<std::string> warned;
    for (const auto& r : records_of(
             logs, "dashboard subscription rate is above the Corvane intended rate; clamping"))
      warned.push_back(field(r, "group_id") + " " + field(r, "configured_hz") + " " +
                       field(r, "intended_hz") + " " + field(r, "effective_hz"));
    EXPECT_EQ(warned, c.warned) << c.rates.core_telemetry_hz;
  }
}

TEST(AccumulatorIdentity, RouteContextRules) {
  using nlohmann::json;
  EXPECT_EQ(bt::route_context(json{{"routeName", "X"}, {"serviceName", "Y"}}), "route=X|service=Y");
  // A blank name counts as absent, so the lookup moves on from `routeName` to `currentRouteName`.
  EXPECT_EQ(bt::route_context(json{{"routeName", "  "}, {"currentRouteName", "A"}}), "route=A");
  EXPECT_EQ(bt::route_context(json{{"serviceName", "S"}}), "service=S");
  // A number is not turned into text, and with no usable name left there is no context at all
  // rather than an empty string.
  EXPECT_EQ(bt::route_context(json{{"routeName", 3}}), std::nullopt);
  EXPECT_EQ(bt::route_context(json("text")), std::nullopt);
  EXPECT_EQ(bt::object_name_text(json(" Loco_1 ")), "Loco_1");
  // `nlohmann::json` keeps object keys sorted, so the members are met as a, b, c. The number under
  // `a` is passed over and `B` is the first text found.
  EXPECT_EQ(bt::object_name_text(json{{"b", "B"}, {"a", 1}, {"c", "C"}}), "B");
  EXPECT_EQ(bt::object_name_text(json("  ")), std::nullopt);
}

class SessionTest : public BridgeTest {
 protected:
  // Each call compares the train with the identity in `slot` and then leaves the new one there, so
  // the result depends on the calls before it.
  bool check(const std::string& object_class) {
    return run(bt::check_accumulator_identity(object_class, slot, client));
  }
  // The handles of one run over this fixture's pieces.
  bt::TswSessionHandles session_handles(
      std::shared_ptr<tsw_discovery::DiscoveryService> discovery,
      std::shared_ptr<profiles::library::ProfileLibrary> library,
      std::shared_ptr<tsw_client::watchdog::Watchdog> watchdog = nullptr,
      std::shared_ptr<tsw_client::Sleeper> sleeper = nullptr) {
    // The members are filled by position, so this list has to follow the order of the fields in
    // TswSessionHandles. Connection info and map generations are new on each call; the mapper,
    // dispatcher, subscriptions and direct map are the fixture's own, which lets a test look at
    // what a run did to them.
    return {rt.get(),
            std::move(watchdog),
            std::move(discovery),
            std::move(library),
            mapper,
            dispatcher,
            bus,
            client,
            subs,
            direct_map,
            writer,
            accumulators,
            engine::core::make_async_mutex<engine::core::ConnectionInfo>(),
            std::move(sleeper),
            clock,
            {},
            std::make_shared<bt::MapGenerations>()};
  }

  bt::IdentitySlot slot = engine::core::make_async_mutex<std::optional<bt::AccumulatorIdentity>>();
  // Base class members are constructed first, so `rt` and `client` from the fixture below can be
  // used in this initializer.
  std::shared_ptr<tsw_subs::SubscriptionManager> subs =
      std::make_shared<tsw_subs::SubscriptionManager>(*rt, client);
};

TEST_F(SessionTest, AccumulatorsSurviveOnlyAnUnchangedRouteAndTrain) {
  server.set_value("CurrentDrivableActor.ObjectName", "Loco_1");
  EXPECT_FALSE(check("Class66")) << "player info unreadable";
  EXPECT_FALSE(check("Class66")) << "no route context is never the same";
  server.set_value("DriverAid.PlayerInfo",
                   nlohmann::json{{"routeName", "X"}, {"serviceName", "Y"}});
  // The route is readable now, but the stored identity still comes from the checks without one.
  // Only the next call has two equal identities with a route to compare.
  EXPECT_FALSE(check("Class66")) << "the first check with a route differs from the last";
  EXPECT_TRUE(check("Class66"));
  // The capture starts after the earlier checks, so the single record expected below belongs to
  // the change from Class66 to Class90.
  testing_support::LogCapture logs;
  EXPECT_FALSE(check("Class90"));
  const auto changed =
      records_of(logs, "route or locomotive identity changed; clearing virtual accumulators");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(field(changed[0], "previous_object_class"), "Class66");
  EXPECT_EQ(field(changed[0], "object_class"), "Class90");

  tsw_discovery::DiscoveryService discovery(client);
  // Nothing has been discovered by this service, so there is no train to compare. The answer is
  // the cautious one, not preserved, and the slot is left alone for a later check.
  EXPECT_FALSE(run(bt::accumulators_preserved(slot, client, discovery)));
  EXPECT_EQ(slot->value->object_class, "Class90") << "without a discovery the slot is kept";
}

TEST_F(SessionTest, RediscoveryRetriesWithGrowingDelays) {
  auto sleeper = std::make_shared<tsw_client::ManualSleeper>();
  // The number is the zero-based call that succeeds. With 3, calls 0 to 2 fail and the fourth
  // succeeds after three waits. With 5, success is never reached: the sequence gives up after five
  // calls and four waits.
  for (int successful_attempt : {3, 5}) {
    testing_support::LogCapture logs;
    int calls = 0;
    // An empty optional means success and a string is the error. The function is a named object
    // because its coroutine refers to captures stored in it, and it has to outlive the spawned
    // task.
    const std::function<runtime::Task<std::optional<std::string>>()> discover =
        [&]() -> runtime::Task<std::optional<std::string>> {
      if (calls++ == successful_attempt) co_return std::nullopt;
      co_return std::string("no train");
    };
    auto task = rt->spawn(bt::rediscovery_sequence(discover, *sleeper));
    std::vector<long> delays;
    // Each retry waits on the hand clock until it is moved by that wait; only the test moves it,
    // so a sleep seen stays pending until then.
    while (delays.size() < 10) {
      // Either the task is done or it waits on the sleeper. Without the first condition the loop
      // would hang on the last round, when no further sleep comes.
      ASSERT_TRUE(eventually([&] { return task.is_finished() || !sleeper->pending().empty(); }));
      const auto pending = sleeper->pending();
      // Nothing pending at this point means that the sequence has ended, so the delays are
      // complete.
      if (pending.empty()) break;
      delays.push_back(static_cast<long>(pending[0].count()));
      sleeper->advance(pending[0]);
    }
    ASSERT_TRUE(task.wait_for(10s));
    const bool succeeded = successful_attempt < 5;
    const std::vector<long> expected_delays =
        succeeded ? std::vector<long>{1000, 2000, 4000} : std::vector<long>{1000, 2000, 4000, 8000};
    EXPECT_EQ(delays, expected_delays);
    const auto retries = records_of(logs, "retrying rediscovery");
    ASSERT_EQ(retries.size(), delays.size());
    EXPECT_EQ(field(retries[0], "attempt"), "1");
    EXPECT_EQ(field(retries[0], "delay_ms"), "1000");
    const auto failures = records_of(logs, "rediscovery attempt failed");
    // Failures are numbered from 0 and retries from 1. Three failures therefore end with attempt 2
    // and five with attempt 4, while the first retry is logged as attempt 1.
    ASSERT_EQ(failures.size(), succeeded ? 3u : 5u);
    EXPECT_EQ(field(failures.back(), "attempt"), succeeded ? "2" : "4");
    EXPECT_EQ(records_of(logs, "all rediscovery attempts failed - will retry on the periodic poll")
                  .size(),
              succeeded ? 0u : 1u);
  }
}

TEST_F(SessionTest, PowerDisplayPathWhoseSubscriptionFailedIsTriedAgain) {
  dispatcher::DirectInputMap map;
  map["Throttle"] = {node_at("CurrentDrivableActor/Throttle(Lever)")};
  auto endpoints = engine::core::make_async_mutex<std::vector<std::string>>();
  testing_support::LogCapture logs;
  run(bt::sync_power_display_subscriptions(*subs, endpoints, map));  // group 10 does not exist
  EXPECT_FALSE(records_of(logs, "failed to add power display subscription").empty());
  EXPECT_TRUE(endpoints->value.empty()) << "nothing counts as subscribed";

  // The group starts with no endpoints, so whatever it holds after the next run was put there by
  // that run.
  subs->register_group({{}, 10, 50});
  // The map is the same as before. The paths are tried again only because the failed run did not
  // record them in `endpoints`; had it done so, they would look subscribed and be skipped.
  run(bt::sync_power_display_subscriptions(*subs, endpoints, map));
  const auto wanted = dispatcher::power_display_endpoints(map);
  EXPECT_EQ(endpoints->value, wanted);
  EXPECT_EQ(subs->group(10)->endpoints, wanted);

  run(bt::sync_power_display_subscriptions(*subs, endpoints, dispatcher::DirectInputMap{}));
  EXPECT_TRUE(subs->group(10)->endpoints.empty()) << "an empty map removes every path";
}

TEST_F(SessionTest, FormationRunSubscribesEachVehicleAndRetriesFailedPaths) {
  server.set_value("CurrentFormation.FormationLength", 3);
  // The vehicles are addressed by index from 0, so a length of 3 needs the nodes 0, 1 and 2.
  for (int i = 0; i < 3; ++i) server.add_node("CurrentFormation/" + std::to_string(i));
  server.add_node("CurrentDrivableActor");
  auto discovery = std::make_shared<tsw_discovery::DiscoveryService>(client);
  auto state = engine::core::make_async_mutex<std::vector<std::string>>();
  subs->register_group({{}, 20, 100});  // group 30 is missing for the first run

  run(bt::sync_formation_subscriptions(subs, discovery, state));
  // Each vehicle brings 16 paths to group 20 and 2 identity paths to group 30. Three vehicles make
  // 48 and 6, and the state holds only those that were really added.
  EXPECT_EQ(subs->group(20)->endpoints.size(), 48u);
  EXPECT_EQ(state->value.size(), 48u) << "the six identity paths failed and are not kept";

  subs->register_group({{}, 30, 1000});
  run(bt::sync_formation_subscriptions(subs, discovery, state));
  // The second run adds the 6 identity paths it finds missing from the state, giving 54, and does
  // not need the formation to change for that.
  EXPECT_EQ(state->value.size(), 54u);
  const auto g30 = subs->group(30)->endpoints;
  EXPECT_EQ(g30.size(), 6u);
  for (const auto& p : g30) EXPECT_NE(p.find(".Object"), std::string::npos) << p;

  // The same formation again changes nothing; a shorter one removes the last vehicle.
  testing_support::LogCapture logs;
  run(bt::sync_formation_subscriptions(subs, discovery, state));
  EXPECT_TRUE(records_of(logs, "syncing dynamic formation telemetry subscriptions").empty());
  server.set_value("CurrentFormation.FormationLength", 2);
  run(bt::sync_formation_subscriptions(subs, discovery, state));
  // Two vehicles at 18 paths leave 36 in the state, of which 4 are the identity paths in group 30.
  EXPECT_EQ(state->value.size(), 36u);
  EXPECT_EQ(subs->group(30)->endpoints.size(), 4u);
}

TEST_F(SessionTest, FormationRunsLeaveTheFixedGroupEndpointsInTheirGroups) {
  // The fixed groups are registered with their own endpoints first, so that the formation run
  // meets paths that are already polled.
  for (const auto& group : bt::dashboard_groups({})) subs->register_group(group);
  const std::string ammeter = "CurrentDrivableActor.Function.HUD_GetAmmeter";  // group 10
  const std::string axle =
      "CurrentDrivableActor/Simulation/Axle11.PowertrainForceAtWheel";  // group 20
  // This path is in neither fixed group, which makes it the one endpoint here that the formation
  // run itself owns and may remove again.
  const std::string own = "CurrentDrivableActor.Function.IS_GetTractiveEffortN";
  server.add_endpoint("CurrentDrivableActor",
                      {"Function.HUD_GetAmmeter", 0.0, std::nullopt, false, {}});
  server.add_endpoint("CurrentDrivableActor",
                      {"Function.IS_GetTractiveEffortN", 0.0, std::nullopt, false, {}});
  server.add_endpoint("CurrentDrivableActor/Simulation/Axle11",
                      {"PowertrainForceAtWheel", 0.0, std::nullopt, false, {}});
  auto discovery = std::make_shared<tsw_discovery::DiscoveryService>(client);
  auto state = engine::core::make_async_mutex<std::vector<std::string>>();
  // Counting instead of searching also shows a path that was added twice.
  const auto in_group = [&](std::uint32_t id, const std::string& path) {
    const auto endpoints = subs->group(id)->endpoints;
    return std::count(endpoints.begin(), endpoints.end(), path);
  };

  run(bt::sync_formation_subscriptions(subs, discovery, state));
  ASSERT_EQ(in_group(20, own), 1) << "the classifier picks the driven vehicle's endpoints";
  EXPECT_EQ(in_group(20, ammeter), 0) << "polled in group 10 already";
  // The driven vehicle cannot be listed on the next run: what it contributed leaves the list.
  server.add_fault(fake_tsw::Fault::answer("/list", 500));
  run(bt::sync_formation_subscriptions(subs, discovery, state));
  EXPECT_EQ(in_group(20, own), 0);
  EXPECT_EQ(in_group(10, ammeter), 1) << "still polled at 20 Hz";
  EXPECT_EQ(in_group(20, axle), 1);
  // Comparing the whole lists covers the order too: after adding and removing, both groups are
  // back to exactly their fixed endpoints.
  EXPECT_EQ(subs->group(10)->endpoints, bt::group_endpoints(10));
  EXPECT_EQ(subs->group(20)->endpoints, bt::group_endpoints(20));
}

TEST_F(SessionTest, AnEarlierRebuildNeverReplacesALaterOnesMap) {
  bt::MapGenerations generations;
  // Each rebuild takes its generation when it begins, not when it finishes. That is how a slow
  // early rebuild can be told from a newer one that overtook it.
  const auto first = bt::begin_rebuild(generations);
  const auto second = bt::begin_rebuild(generations);
  dispatcher::DirectInputMap newer;
  newer["Throttle"] = {node_at("DriverInput/Throttle")};
  EXPECT_TRUE(run(bt::install_direct_input_map(direct_map, generations, second, newer)));
  // The first rebuild finishes late, and its empty map must not wipe the newer one. The result
  // tells the caller that nothing was installed.
  EXPECT_FALSE(run(bt::install_direct_input_map(direct_map, generations, first, {})));
  EXPECT_EQ(direct_map->value, newer);
  // An empty map is accepted when its generation is the newest, so the refusal above was due to
  // age and not to the map being empty.
  const auto third = bt::begin_rebuild(generations);
  EXPECT_TRUE(run(bt::install_direct_input_map(direct_map, generations, third, {})));
  EXPECT_TRUE(direct_map->value.empty());
}

TEST_F(SessionTest, DiscoveryEventBridgeEndsWithItsRediscoveryTask) {
  server.load_default_tree();
  auto discovery = std::make_shared<tsw_discovery::DiscoveryService>(client);
  const testing_support::TempDir dir;
  auto library = profiles::library::empty_library(dir / "library");
  // Only the run and its bridge hold the library: once it is gone, so is the bridge.
  const std::weak_ptr<profiles::library::ProfileLibrary> held = library;
  // The library is moved into the handles, which leaves this test with the weak pointer only.
  // `held` can then expire as soon as the run and its bridge have let go.
  auto task = bt::spawn_rediscovery(session_handles(discovery, std::move(library),
                                                    tsw_client::watchdog::Watchdog::create(client),
                                                    std::make_shared<tsw_client::ManualSleeper>()));
  // The first poll discovers the train at once; its bridge announces it.
  ASSERT_TRUE(
      eventually([&] { return published<engine::core::events::LocoChanged>().size() == 1; }));
  EXPECT_EQ(published<engine::core::events::LocoChanged>()[0].friendly_name,
            bt::strip_locomotive_variant(fake_tsw::kTrainObjectClass));

  task.abort();
  ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
  ASSERT_TRUE(eventually([&] { return held.expired(); })) << "the run's bridge is still there";
  // The witness subscribes before the change of train, since it serves as proof that an event was
  // sent. Without it, the unchanged count below could also mean that discovery had announced
  // nothing.
  auto witness = discovery->subscribe();
  server.set_value("CurrentDrivableActor.ObjectClass", "RVM_DTG_Class66");
  ASSERT_TRUE(run(discovery->discover()));
  ASSERT_TRUE(witness.try_recv()) << "the change of train was announced";
  EXPECT_EQ(published<engine::core::events::LocoChanged>().size(), 1u)
      << "no bridge of the ended run";
}

// The rediscovery task may first run well after its spawn (a loaded core), and a train is
// announced only when it changes. Its runtime is held here while the first train is discovered:
// that train still gets its loco_changed.
TEST_F(SessionTest, ATrainDiscoveredBeforeTheRediscoveryTaskRunsIsNotLost) {
  server.load_default_tree();
  auto discovery = std::make_shared<tsw_discovery::DiscoveryService>(client);
  const testing_support::TempDir dir;
  auto library = profiles::library::empty_library(dir / "library");
  const std::weak_ptr<profiles::library::ProfileLibrary> held = library;
  HeldRuntime loop_rt;
  auto handles =
      session_handles(discovery, std::move(library), tsw_client::watchdog::Watchdog::create(client),
                      std::make_shared<tsw_client::ManualSleeper>());
  // The fixture's runtime is replaced in the handles before the spawn. The rediscovery task then
  // sits on the held runtime while `discover` below still runs to its end.
  handles.runtime = loop_rt.get();
  auto task = bt::spawn_rediscovery(std::move(handles));
  ASSERT_TRUE(run(discovery->discover()));
  // The train must be known before the runtime is let go; otherwise the run could discover it by
  // itself and the case would not be tested.
  ASSERT_TRUE(discovery->snapshot());
  loop_rt.let_go();
  ASSERT_TRUE(eventually([&] {
    return published<engine::core::events::LocoChanged>().size() == 1;
  })) << "the first train was never announced to the run";
  const auto changed = published<engine::core::events::LocoChanged>()[0];
  EXPECT_EQ(changed.object_class, fake_tsw::kTrainObjectClass);
  EXPECT_FALSE(changed.from_cache);

  task.abort();
  ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
  ASSERT_TRUE(eventually([&] { return held.expired(); })) << "the run's bridge is still there";
}

// The bridge on its own, fed by hand, with a library of its own whose active layout (when
// there is one) binds the pad's button 0 to the horn.
class DiscoveryBridgeTest : public SessionTest {
 protected:
  // The train is discovered once before each test, so a snapshot exists for the bridge to read.
  // The events of this discovery do not reach the bridge, which listens on a channel created
  // later.
  void SetUp() override {
    server.load_default_tree();
    ASSERT_TRUE(run(discovery->discover()));
  }

  // Replaces `library` with one in its own folder, so a layout imported by an earlier case cannot
  // show up in the next. `layout_id` is cleared as well and is set only when a layout is
  // activated.
  void open_library(const std::string& folder, bool with_layout) {
    auto opened = profiles::library::open_library(dir.path() / folder);
    ASSERT_TRUE(opened);
    library = *opened;
    layout_id.reset();
    if (!with_layout) return;
    auto layout = profiles::library::parse_profile_yaml(
        "schema_version: 4\nname: Pad\nbindings:\n- source: {device: " + kSdl +
        ", button: 0}\n  target: horn\n  mode: {type: momentary}\n");
    ASSERT_TRUE(layout) << layout.error().to_string();
    // The import has to come first, because the id needed to activate the layout is that of the
    // imported entry.
    auto entry = library->import_profile_document(std::move(*layout));
    ASSERT_TRUE(entry);
    ASSERT_TRUE(library->set_active_hardware_layout(entry->id));
    layout_id = entry->id;
  }

  // A session game profile binding the pad's button 0 to its own control, with or without the
  // control's key.
  static game_sessions::GameProfile session_profile(bool with_key) {
    game_sessions::GameProfile p;
    // A new id for each profile lets the warning's `profile_id` be matched to the profile of the
    // case.
    p.id = common::Uuid::new_v4();
    game_sessions::GameProfileControl control;
    control.id = "cab_whistle";
    if (with_key) control.key = game_sessions::KeyChord{{}, input_keyboard::KeyCode::KeyJ};
    p.controls.push_back(control);
    // The explicit `array` call keeps the list around the single binding; the pairs inside its
    // braces become one JSON object.
    p.bindings = nlohmann::json::array({{{"source", {{"device", kSdl}, {"button", 0}}},
                                         {"target", "cab_whistle"},
                                         {"mode", {{"type", "momentary"}}}}});
    return p;
  }

  // Starts a bridge on a channel of its own; `profile` is the running session's.
  runtime::JoinHandle<void> spawn_bridge(std::optional<game_sessions::GameProfile> profile) {
    auto [tx, rx] = runtime::broadcast::channel<tsw_discovery::DiscoveryEvent>(128);
    // The sender is kept in the fixture so that `change_train` can reach the bridge. A second call
    // replaces it, so the bridge before it should have ended by then.
    events.emplace(std::move(tx));
    auto h = session_handles(discovery, library);
    if (profile) {
      // The lambda owns a copy of the profile and is stored in the handles, which are moved into
      // the bridge. The profile is therefore still there long after this method has returned.
      h.session_profile = [profile]() -> runtime::Task<std::optional<game_sessions::GameProfile>> {
        co_return profile;
      };
    }
    bt::DirectMapHandles map;
    map.runtime = rt.get();
    map.client = client;
    map.subscriptions = subs;
    map.writer = writer;
    map.accumulators = accumulators;
    map.map = direct_map;
    // The bridge shares `slot`, `direct_map` and `run_tasks` with the fixture, so a test can
    // follow and stop the work that it starts.
    return rt->spawn(
        bt::discovery_event_bridge(std::move(rx), std::move(h), slot, std::move(map), run_tasks));
  }

  // Sends one change of train and waits for its loco_changed.
  engine::core::events::LocoChanged change_train(std::string object_class, bool from_cache) {
    // The count is taken before the send, because the bridge runs on another task and could
    // announce the train before a later count.
    const auto before = published<engine::core::events::LocoChanged>().size();
    (void)events->send({std::move(object_class), std::nullopt, from_cache});
    // An EXPECT is needed here, since the ASSERT macros return without a value and cannot be used
    // in a method that returns one.
    EXPECT_TRUE(eventually(
        [&] { return published<engine::core::events::LocoChanged>().size() == before + 1; }));
    return published<engine::core::events::LocoChanged>().back();
  }

  std::vector<std::string> bound_actions() {
    // The bindings are read under the mapper's lock, as the bridge may be swapping them. The
    // mapper is passed as a parameter so that it lives in the coroutine's frame.
    return run(
        [](engine::core::AsyncMutex<mapper::Mapper> m) -> runtime::Task<std::vector<std::string>> {
          auto guard = co_await m->mutex.lock();
          std::vector<std::string> out;
          for (const auto& b : m->value.bindings()) out.push_back(b.action);
          co_return out;
        }(mapper));
  }

  // Members are destroyed in reverse order, so the folder declared here outlives the library that
  // was opened inside it.
  testing_support::TempDir dir;
  std::shared_ptr<tsw_discovery::DiscoveryService> discovery =
      std::make_shared<tsw_discovery::DiscoveryService>(client);
  std::shared_ptr<profiles::library::ProfileLibrary> library;
  std::optional<common::Uuid> layout_id;
  std::optional<runtime::broadcast::Sender<tsw_discovery::DiscoveryEvent>> events;
  std::shared_ptr<bt::RunTasks> run_tasks = std::make_shared<bt::RunTasks>();
};

TEST_F(DiscoveryBridgeTest, ChangeOfTrainRefreshesTheSessionProfileElseTheActiveLayout) {
  struct Case {
    const char* name;
    bool layout;
    std::optional<game_sessions::GameProfile> profile;
    std::vector<std::string> actions;
    bool refresh_warning;
  };
  const Case cases[] = {
      {"session profile over the layout", true, session_profile(true), {"cab_whistle"}, false},
      {"no session profile: the layout", true, std::nullopt, {"horn"}, false},
      {"no session profile, no layout: nothing bound", false, std::nullopt, {}, false},
      // The key map is built before the swap: a control without its key leaves the old set.
      {"profile without its key: the old set stays, the failure logged",
       false,
       session_profile(false),
       {"stale"},
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_library("library" + std::to_string(n++), c.layout);
    // The stale binding makes the outcomes distinct: an empty result means that the mapper was
    // really cleared, and a remaining `stale` that the refresh failed before its swap.
    bind({button_binding(1, kSdl, 1, "stale")});
    // Events of earlier cases are dropped, so the resolutions counted below belong to this case
    // alone.
    seen.clear();
    testing_support::LogCapture logs;
    auto bridge = spawn_bridge(c.profile);
    // `c.layout` doubles as the `from_cache` flag only to send both values through the bridge; the
    // flag is compared again at the end of the case.
    const auto changed = change_train("RVM_DTG_Class66_Expert_A", c.layout);
    // `change_train` returns once loco_changed is out and nothing waits after that, so the bridge
    // has to refresh the mapper before it announces the train.
    EXPECT_EQ(bound_actions(), c.actions);
    const auto warnings =
        records_of(logs, "failed to refresh active game profile mapper after locomotive change");
    ASSERT_EQ(warnings.size(), c.refresh_warning ? 1u : 0u);
    if (c.refresh_warning) {
      EXPECT_EQ(field(warnings[0], "profile_id"), c.profile->id.to_string());
      EXPECT_EQ(field(warnings[0], "object_class"), "RVM_DTG_Class66_Expert_A");
    }
    // The layout's resolution is announced whichever refresh ran.
    const auto resolutions = published<engine::core::events::ControlResolutionChanged>();
    if (c.layout) {
      ASSERT_EQ(resolutions.size(), 1u);
      EXPECT_EQ(resolutions[0].layout_id, *layout_id);
      EXPECT_EQ(resolutions[0].object_class, "RVM_DTG_Class66_Expert_A");
    } else {
      EXPECT_TRUE(resolutions.empty());
    }
    EXPECT_EQ(changed.object_class, "RVM_DTG_Class66_Expert_A");
    EXPECT_EQ(changed.friendly_name, "Class66");
    EXPECT_EQ(changed.from_cache, c.layout);
    // The bridge has to be gone before the next case, or it would share the mapper and the bus
    // with the one started there.
    bridge.abort();
    ASSERT_TRUE(eventually([&] { return bridge.is_finished(); }));
  }
}

TEST_F(DiscoveryBridgeTest, LocoChangedCarriesTheDiscoveredControlsWhileThereIsADiscovery) {
  open_library("library", true);
  auto bridge = spawn_bridge(std::nullopt);
  const auto snapshot = discovery->snapshot();
  ASSERT_TRUE(snapshot);
  auto changed = change_train(std::string(fake_tsw::kTrainObjectClass), false);
  EXPECT_FALSE(changed.resolved_controls.empty());
  // The expected values come from the same snapshot that the bridge sees, so the check is about
  // passing them on and not about which controls the default tree has.
  EXPECT_EQ(changed.resolved_controls, bt::feature_endpoints(*snapshot));
  EXPECT_EQ(changed.extras_available, bt::feature_flags(*library, *snapshot));

  // The same train class is sent again and only the discovery is cleared, so the empty lists can
  // come from nothing but the missing snapshot.
  discovery->clear_current();
  changed = change_train(std::string(fake_tsw::kTrainObjectClass), false);
  EXPECT_TRUE(changed.resolved_controls.empty());
  EXPECT_TRUE(changed.extras_available.empty());
}

TEST_F(DiscoveryBridgeTest, RebuildAfterAChangeOfTrainEndsWithItsRun) {
  open_library("library", false);
  dispatcher::DirectInputMap before;
  before["Throttle"] = {node_at("DriverInput/Throttle")};
  // Set without the lock, which works because no bridge has been started yet that could read or
  // write the map.
  direct_map->value = before;
  const auto listings = [&] {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.path == "/list/DriverInput") ++n;
    return n;
  };
  // The hanging answer keeps the rebuild in flight. Otherwise it could finish before the test sees
  // it among the run's tasks or aborts it.
  server.add_fault(fake_tsw::Fault::hang("/list/DriverInput"));
  auto bridge = spawn_bridge(std::nullopt);
  (void)change_train("RVM_DTG_Class66_Expert_A", false);
  ASSERT_TRUE(eventually([&] { return listings() == 1; })) << "the rebuild lists the controls";
  EXPECT_FALSE(run_tasks->all_finished()) << "the rebuild is a task of the run";

  run_tasks->abort_all();
  ASSERT_TRUE(eventually([&] { return run_tasks->all_finished(); }));
  // One started after the run ended is stopped at once.
  (void)change_train("RVM_DTG_BR101_Expert", false);
  // `run_tasks` has been aborted already, so a rebuild added afterwards must end as well; the wait
  // would time out if the new task were left running.
  ASSERT_TRUE(eventually([&] { return run_tasks->all_finished(); }));
  // The map is still the one set at the start, which shows that neither the aborted rebuild nor
  // the late one installed its result. It is read under the shared lock that the map's users take.
  EXPECT_EQ(run([](bt::DirectInputMapLock map) -> runtime::Task<dispatcher::DirectInputMap> {
              auto guard = co_await map->lock.read();
              co_return map->value;
            }(direct_map)),
            before);
  bridge.abort();
  ASSERT_TRUE(eventually([&] { return bridge.is_finished(); }));
}

TEST(SurfaceStateEndpoint, MatchesTheFourStateProperties) {
  const std::pair<const char*, bool> cases[] = {
      {"CurrentDrivableActor/Throttle.Property.bControlIsLocked", true},
      {"DriverInput/Throttle.Property.InteractionEnvironmentComponent", true},
      {"DriverInput/Horn.Property.bInputEnabled", true},
      {"CurrentFormation/1/Throttle.Property.bInputEnabled", false},
      {"DriverInput/Horn.Property.bInputEnabledX", false},
      {"driverinput/Horn.Property.bInputEnabled", false},
  };
  // The path must start with the driven vehicle or `DriverInput`, and the property name must match
  // to its end and in case. A vehicle of the formation, a trailing `X` and a lowercase prefix each
  // fail one of these conditions.
  for (const auto& [path, match] : cases)
    EXPECT_EQ(bt::is_surface_state_endpoint(path), match) << path;
}

}  // namespace
}  // namespace bridge_test
