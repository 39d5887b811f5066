/*
 * Runs the discovery service against a fake game server and checks what reaches its callers:
 * results, snapshots, change events, log records and the requests made on the way. A discovery
 * first settles which train is being driven, then takes the result from a cache or walks the tree,
 * so the number of GET /list requests tells how many walks took place. Those counts add up over a
 * whole test, while events are drained between steps so that a check sees just the latest ones.
 */
#include "tsw_discovery/service.hpp"

#include <gtest/gtest.h>

#include "testing/fake_tsw/test_fixture.hpp"
#include "testing/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tsw_discovery::DiscoveryEvent;
using tsw_discovery::DiscoveryResult;

constexpr const char* kActorClass = "CurrentDrivableActor.ObjectClass";
constexpr const char* kActorName = "CurrentDrivableActor.ObjectName";

class ServiceTest : public fake_tsw::FakeGameTest {
 protected:
  common::Result<DiscoveryResult, tsw_discovery::DiscoveryError> discover() {
    // The value() call unwraps what run returns; what is left is the service's own Result, which
    // may hold an error for the test to inspect.
    return run(service.discover()).value();
  }
  common::Result<DiscoveryResult, tsw_discovery::DiscoveryError> refresh() {
    return run(service.refresh()).value();
  }
  std::string identity() {
    auto r = discover();
    // A failure is recorded without ending the test; the empty string returned then makes a later
    // comparison with a class name fail too.
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? r->object_class : std::string();
  }
  std::vector<DiscoveryEvent> drain() {
    // Reading consumes the events, so a second call returns those sent since the first.
    std::vector<DiscoveryEvent> out;
    while (auto e = events.try_recv()) out.push_back(*e);
    return out;
  }
  // A small train: an actor with its class and nothing below it.
  void small_train(const std::string& object_class) {
    server.clear_tree();
    server.set_value(kActorClass, object_class);
  }

  tsw_discovery::DiscoveryService service{client};
  // Must stay below service: members are initialised in order of declaration, and this one calls
  // into service. Subscribing here also means that no event of a test body is missed.
  runtime::broadcast::Receiver<DiscoveryEvent> events = service.subscribe();
};

TEST_F(ServiceTest, DiscoversTheFakeTrainAndCachesIt) {
  EXPECT_FALSE(service.snapshot());
  testing_support::LogCapture logs;
  auto first = discover();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->object_class, fake_tsw::kTrainObjectClass);
  EXPECT_EQ(first->root_path, "CurrentDrivableActor");
  EXPECT_EQ(first->roles.size(), 24u);
  EXPECT_EQ(first->roles.front().candidates.front(),
            "CurrentDrivableActor/Throttle(Lever).InputValue");
  EXPECT_EQ(service.snapshot(), *first);
  // The fields are the new class, the class before it and whether the result came from the cache.
  // Nothing preceded this first train, hence nullopt.
  EXPECT_EQ(drain(), (std::vector<DiscoveryEvent>{
                         {std::string(fake_tsw::kTrainObjectClass), std::nullopt, false}}));
  // Filters the log afresh on each call, so later checks see new records, and records of other
  // targets do not disturb the counts.
  auto records = [&] {
    std::vector<testing_support::CapturedRecord> out;
    for (auto& r : logs.records())
      if (r.target == "tsw_discovery") out.push_back(r);
    return out;
  };
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].message, "discovery complete");
  EXPECT_EQ(records()[0].field("object_class"), fake_tsw::kTrainObjectClass);
  EXPECT_EQ(records()[0].field("force_refresh"), "false");

  // Again on the same train: read again, found in the cache, nothing announced.
  auto second = discover();
  ASSERT_TRUE(second);
  // An equal timestamp shows that the stored result came back rather than that of a new walk.
  EXPECT_EQ(second->discovered_at, first->discovered_at);
  EXPECT_EQ(count_requests("GET", "/list"), 1u);
  // The class is read again even on a cache hit, because it is what tells one train from another.
  EXPECT_EQ(count_requests("GET", "/get/CurrentDrivableActor.ObjectClass"), 2u);
  EXPECT_TRUE(drain().empty());

  // A refresh walks again, announces nothing and says so in its log record.
  auto refreshed = refresh();
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(count_requests("GET", "/list"), 2u);
  // Not strictly greater, since two walks may fall within one clock tick.
  EXPECT_GE(refreshed->discovered_at, first->discovered_at);
  EXPECT_TRUE(drain().empty());
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(records().back().field("force_refresh"), "true");
  EXPECT_EQ(service.snapshot(), *refreshed);
}

TEST_F(ServiceTest, ChangesOfTrainAreAnnounced) {
  small_train("A");
  identity();
  small_train("B");
  identity();
  small_train("A");
  EXPECT_EQ(identity(), "A");
  EXPECT_EQ(drain(), (std::vector<DiscoveryEvent>{{"A", std::nullopt, false},
                                                  {"B", std::string("A"), false},
                                                  {"A", std::string("B"), true}}));
  // Three discoveries but two walks: the return to A is served from the cache, which is why its
  // event ends in true.
  EXPECT_EQ(count_requests("GET", "/list"), 2u);

  // A new client forgets the current train but not the cache.
  service.set_client(make_client());
  EXPECT_FALSE(service.snapshot());
  EXPECT_EQ(identity(), "A");
  EXPECT_EQ(drain(), (std::vector<DiscoveryEvent>{{"A", std::nullopt, true}}));
  EXPECT_EQ(count_requests("GET", "/list"), 2u);
}

TEST_F(ServiceTest, IdentityFallsBackToTheFormation) {
  // A class of nothing but white space counts as missing, which sends the service to the formation
  // entries.
  server.set_value(kActorClass, "   ");
  // Only entry 1's name matches, differing in letter case, white space and underscores.
  server.set_value(kActorName, "bp fake-doubledeck_COACH_c2147480002");
  EXPECT_EQ(identity(), "BP_Fake_DoubleDeck_Coach_C");
  // The search stops at the matching entry 1, so entry 2 is not read.
  EXPECT_EQ(count_requests("GET", "/get/CurrentFormation/2.ObjectClass"), 0u);

  // No name matches: the first class found, after all twenty entries were tried.
  server.set_value(kActorName, "Someone else");
  EXPECT_EQ(identity(), fake_tsw::kTrainObjectClass);
  EXPECT_EQ(count_requests("GET", "/get/CurrentFormation/19.ObjectClass"), 1u);

  // No class anywhere: the actor's name.
  server.remove_node("CurrentFormation");
  EXPECT_EQ(identity(), "Someone else");

  // A number is not accepted as a name, so the last source of an identity fails as well and the
  // caller gets an error.
  server.set_value(kActorName, json(42));
  auto nothing = discover();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(
      nothing.error().message(),
      "Node CurrentDrivableActor.ObjectClass or formation ObjectClass not found in the TSW6 tree");
}

TEST_F(ServiceTest, TheLeastRecentlyWalkedTrainLeavesAFullCache) {
  // Fills the cache with 32 trains at one walk each, T0 being the oldest.
  for (int i = 0; i < 32; ++i) {
    small_train("T" + std::to_string(i));
    identity();
  }
  small_train("T0");
  identity();  // a hit does not make the entry more recent
  EXPECT_EQ(count_requests("GET", "/list"), 32u);
  small_train("T32");
  identity();
  small_train("T1");
  identity();
  EXPECT_EQ(count_requests("GET", "/list"), 33u);  // T1 is still cached
  small_train("T0");
  identity();
  EXPECT_EQ(count_requests("GET", "/list"), 34u);  // T0 was dropped for T32
}

TEST_F(ServiceTest, FailedWalkKeepsThePreviousResult) {
  small_train("A");
  auto a = discover();
  ASSERT_TRUE(a);
  // Discards A's event, so that the empty check at the end speaks for the failed walk alone.
  drain();
  server.set_value(kActorClass, "Deep");
  // The last node lies six levels below the actor, one more than the walk allows.
  server.add_node("CurrentDrivableActor/1/2/3/4/5/6");
  auto deep = discover();
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), tsw_discovery::DiscoveryError::depth_exceeded(5));
  EXPECT_EQ(service.snapshot(), *a);
  EXPECT_TRUE(drain().empty());
}

TEST_F(ServiceTest, FormationLength) {
  struct Case {
    json value;
    std::optional<std::uint8_t> length;
    const char* tail;
  };
  // The length has to fit in eight bits: 255 passes, while 256 and -1 are refused rather than
  // wrapped. The string "7" is refused although it reads as a number, and the error text shows it
  // with its quotes.
  for (const auto& c : {Case{7, 7, ""}, Case{255, 255, ""}, Case{256, std::nullopt, "256"},
                        Case{-1, std::nullopt, "-1"}, Case{2.5, std::nullopt, "2.5"},
                        Case{"7", std::nullopt, "\"7\""}}) {
    server.set_value("CurrentFormation.FormationLength", c.value);
    auto r = run(service.formation_length()).value();
    if (c.length) {
      ASSERT_TRUE(r) << c.value;
      EXPECT_EQ(*r, *c.length);
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().message(),
                std::string("Node CurrentFormation.FormationLength returned non-integer value ") +
                    c.tail + " not found in the TSW6 tree");
    }
  }
  server.remove_node("CurrentFormation");
  auto gone = run(service.formation_length()).value();
  ASSERT_FALSE(gone);
  // With the node gone, the client's own error is passed on, which lets callers tell a missing
  // formation from an unusable value.
  EXPECT_EQ(gone.error().tsw_error()->kind(), tsw_client::TswErrorKind::NodeNotFound);
}

TEST_F(ServiceTest, ListNode) {
  auto node = run(service.list_node("CurrentDrivableActor/Throttle(Lever)")).value();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->name, "Throttle(Lever)");
  EXPECT_FALSE(node->endpoints.empty());
  auto missing = run(service.list_node("Root/Nowhere")).value();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), tsw_discovery::DiscoveryErrorKind::Tsw6);
}

TEST(NamesMatchTest, IgnoresCaseSpacesDashesAndUnderscores) {
  using tsw_discovery::service::names_match;
  // Both sides reduce to bplococ1 once case, spaces, dashes and underscores are ignored.
  EXPECT_TRUE(names_match("BP_Loco_C_1", " bp-loco c1 "));
  // Case is ignored beyond ASCII too, and in the next check the ideographic space U+3000 counts as
  // white space.
  EXPECT_TRUE(names_match("ÄB", "äb"));
  EXPECT_TRUE(names_match("a\u3000b", "ab"));
  EXPECT_FALSE(names_match("BP_Loco_C_1", "BP_Loco_C_2"));
  EXPECT_FALSE(names_match("a.b", "ab"));
}

}  // namespace
