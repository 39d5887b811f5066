/*
 * Checks which PATCH requests the direct writer sends to a local fake server as a control's value
 * moves. Values go in through apply(), the server records what arrives, and writes() or
 * take_writes() turns that record into short strings compared in order. Between calls the writer
 * remembers whether a node is marked as interacting and which value it last wrote, so the order of
 * steps within a test matters. The later tests need no server: they drive the accumulator
 * functions with a hand-moved time and collect identifiers from a control catalog.
 */
#include "dispatcher/direct_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dispatcher/tests/tsw_fixture.hpp"
#include "input_keyboard/control_catalog.hpp"
#include "testing/log_capture.hpp"

namespace dispatcher_test {
namespace {

using namespace dispatcher;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kThrottle = "CurrentDrivableActor/Throttle";
constexpr const char* kBrake = "CurrentDrivableActor/TrainBrake";

// Both nodes start at 0 and unmarked, each with one endpoint for the flag and one for the value.
class DirectWriterTest : public TswTest {
 protected:
  DirectWriterTest() {
    for (const char* node : {kThrottle, kBrake}) {
      endpoint(node, "InputValue", 0.0, true);
      endpoint(node, "Interacting", 0, true);
    }
  }

  // The writes received, as "path=value".
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      // Requests of other methods are left out, so a read made on the way cannot upset a list of
      // expected writes.
      if (r.method != "PATCH") continue;
      // The five characters cut off are the /set/ prefix. A request without a Value shows up as a
      // question mark instead of being lost.
      out.push_back(r.path.substr(5) + "=" + r.query_value("Value").value_or("?"));
    }
    return out;
  }
  std::vector<std::string> take_writes() {
    auto out = writes();
    // This empties the server's record but leaves the writer's memory alone, so flags and last
    // values carry over to the next step.
    server.clear_requests();
    return out;
  }

  void apply(float value, std::vector<DirectInputNode> nodes = {node_at(kThrottle)}) {
    run(writer.apply_value(std::move(nodes), value));
  }

  DirectInputWriter writer{client};
};

// The band around the default 0 reaches to about 0.001: 0.0009 lies inside it and sends neither
// flag nor value.
TEST_F(DirectWriterTest, AControlAtItsDefaultCostsNothing) {
  apply(0.0f);
  apply(0.0009f);
  EXPECT_THAT(writes(), IsEmpty());
}

TEST_F(DirectWriterTest, LeavingTheDefaultMarksTheNodeThenWritesTheValue) {
  apply(0.0011f);
  EXPECT_THAT(take_writes(),
              ElementsAre("CurrentDrivableActor/Throttle.Interacting=1",
                          "CurrentDrivableActor/Throttle.InputValue=0.0010999999940395355"));
  EXPECT_TRUE(writer.is_interacting(kThrottle));

  apply(0.5f);
  apply(0.5f);
  // Changes are measured from the value last written, not the one last asked for. 0.5019 is 0.0019
  // away from 0.5 and is skipped; 0.5021 is 0.0021 away and is sent, although it is just 0.0002
  // from the skipped value.
  apply(0.5019f);
  EXPECT_THAT(take_writes(), ElementsAre("CurrentDrivableActor/Throttle.InputValue=0.5"));
  apply(0.5021f);
  EXPECT_EQ(take_writes().size(), 1u);
  EXPECT_EQ(writer.last_written(kThrottle), 0.5021f);
}

// The value goes out while the flag is still set, the reverse of the order on leaving the default.
TEST_F(DirectWriterTest, ReturningToTheDefaultWritesTheValueThenReleases) {
  apply(0.6f);
  server.clear_requests();
  apply(0.0005f);
  EXPECT_THAT(take_writes(),
              ElementsAre("CurrentDrivableActor/Throttle.InputValue=0.0005000000237487257",
                          "CurrentDrivableActor/Throttle.Interacting=0"));
  EXPECT_FALSE(writer.is_interacting(kThrottle));
  // Forgetting the value on release is what lets the same 0.6 count as new below.
  EXPECT_EQ(writer.last_written(kThrottle), std::nullopt);
  // Leaving again marks again, and sends the value even though it was written before.
  apply(0.6f);
  EXPECT_THAT(take_writes(),
              ElementsAre("CurrentDrivableActor/Throttle.Interacting=1",
                          "CurrentDrivableActor/Throttle.InputValue=0.6000000238418579"));
}

TEST_F(DirectWriterTest, AFailedWriteIsTriedAgainAndLoggedWithWhatWasSent) {
  testing_support::LogCapture logs;
  // The fault covers one request to the value endpoint, so the flag write before it succeeds and
  // is not repeated on the second try.
  server.add_fault(
      fake_tsw::Fault::answer("/set/CurrentDrivableActor/Throttle.InputValue", 404).next(1));
  apply(0.25f);
  // A failed write is not remembered. If it were, the equal second value would pass for no change
  // and would not be sent.
  EXPECT_EQ(writer.last_written(kThrottle), std::nullopt);
  apply(0.25f);
  EXPECT_EQ(writer.last_written(kThrottle), 0.25f);
  EXPECT_EQ(take_writes().size(), 3u);  // the flag once, the value twice

  ASSERT_EQ(logs.count(logging::Level::Warn), 1u);
  const auto r = logs.records().back();
  EXPECT_EQ(r.target, "direct_input");
  EXPECT_EQ(r.message, "write failed");
  EXPECT_EQ(r.field("path"), "CurrentDrivableActor/Throttle.InputValue");
  EXPECT_EQ(r.field("value"), "0.25");
  EXPECT_THAT(r.field("error"), ::testing::HasSubstr("CurrentDrivableActor/Throttle.InputValue"));
}

TEST_F(DirectWriterTest, TimedOutWritesAreNotLogged) {
  testing_support::LogCapture logs;
  auto quick = tsw_client::TswClient::create(
                   rt->executor(), {server.host(), server.port(), 100, server.api_key(), {}})
                   .value();
  DirectInputWriter impatient(quick);
  // The fault matches paths under /set/ and leaves the request unanswered. The caller learns of it
  // from the false result alone, unlike the 404 above, which is also logged.
  server.add_fault(fake_tsw::Fault::hang("/set/"));
  EXPECT_FALSE(run(impatient.write_endpoint("CurrentDrivableActor/Throttle.InputValue", 0.5)));
  EXPECT_EQ(logs.count(logging::Level::Warn), 0u);
}

// A node gets both its flag and its value before the next node is begun, so the pairs do not
// interleave.
TEST_F(DirectWriterTest, NodesAreWrittenOneAfterAnotherWithTheSameValue) {
  apply(0.5f, {node_at(kThrottle), node_at(kBrake)});
  EXPECT_THAT(writes(), ElementsAre("CurrentDrivableActor/Throttle.Interacting=1",
                                    "CurrentDrivableActor/Throttle.InputValue=0.5",
                                    "CurrentDrivableActor/TrainBrake.Interacting=1",
                                    "CurrentDrivableActor/TrainBrake.InputValue=0.5"));
}

TEST_F(DirectWriterTest, NonFiniteValuesAreWrittenAsNull) {
  apply(std::numeric_limits<float>::infinity());
  EXPECT_THAT(take_writes(), ElementsAre("CurrentDrivableActor/Throttle.Interacting=1",
                                         "CurrentDrivableActor/Throttle.InputValue=null"));
  // With a last written value, NaN counts as no change.
  apply(0.5f);
  server.clear_requests();
  // An ordered comparison with NaN is false, so NaN cannot show as a change from 0.5. It is not
  // taken for the default either, which would have released the node.
  apply(std::nanf(""));
  EXPECT_THAT(writes(), IsEmpty());
}

// The throttle is already marked by the followed 0.4, so holding adds just its value write, while
// the brake needs its flag first. The single 500 answer turns up as false in the brake's entry and
// leaves the throttle's untouched.
TEST_F(DirectWriterTest, HoldingReportsEachWriteAndRecordsNothing) {
  apply(0.4f);
  server.add_fault(
      fake_tsw::Fault::answer("/set/CurrentDrivableActor/TrainBrake.InputValue", 500).next(1));
  server.clear_requests();
  const auto held = run(writer.hold_targets({node_at(kThrottle), node_at(kBrake)}, 1.0f));
  EXPECT_THAT(held,
              ElementsAre(DirectWrite{"CurrentDrivableActor/Throttle.InputValue", 1.0, true},
                          DirectWrite{"CurrentDrivableActor/TrainBrake.InputValue", 1.0, false}));
  EXPECT_THAT(take_writes(), ElementsAre("CurrentDrivableActor/Throttle.InputValue=1.0",
                                         "CurrentDrivableActor/TrainBrake.Interacting=1",
                                         "CurrentDrivableActor/TrainBrake.InputValue=1.0"));
  // Not recorded: the value last followed is still the reference.
  apply(0.4f);
  EXPECT_THAT(writes(), IsEmpty());
  // The brake stays marked although its value was refused, because the flag write before it
  // succeeded.
  EXPECT_TRUE(writer.is_interacting(kBrake));
}

TEST_F(DirectWriterTest, ReleasingLetsGoOfEveryMarkedNodeOnly) {
  run(writer.release_all_interacting());
  EXPECT_THAT(writes(), IsEmpty());

  endpoint("DriverInput/Horn", "Interacting", 0, true);
  endpoint("DriverInput/Horn", "InputValue", 0, true);
  apply(0.5f, {node_at(kThrottle), node_at(kBrake), node_at("DriverInput/Horn")});
  server.clear_requests();
  run(writer.release_all_interacting());
  auto released = writes();
  // Sorted because the order in which nodes are let go is not part of what is checked.
  std::sort(released.begin(), released.end());
  EXPECT_THAT(released, ElementsAre("CurrentDrivableActor/Throttle.Interacting=0",
                                    "CurrentDrivableActor/TrainBrake.Interacting=0",
                                    "DriverInput/Horn.Interacting=0"));
  EXPECT_EQ(writer.last_written(kThrottle), std::nullopt);
  EXPECT_FALSE(writer.is_interacting(kThrottle));
}

// A step is rate times input times elapsed seconds, here 0.5 * 1 * 0.05 = 0.025 for 50 ms. The
// first call just creates the entry at the default 0.2.
TEST(VirtualAccumulator, MovesByRateTimesInputTimesCappedElapsedTime) {
  VirtualAccumulatorMap map;
  const DirectInputNode range = node_at("n", 0.0f, 1.0f, 0.2f);
  common::MonoInstant t{};
  auto advance = [&](std::chrono::milliseconds dt, float input, bool invert = false,
                     float dead_zone = 0.0f) {
    t += dt;
    return advance_virtual_accumulator(map, 7, input, dead_zone, 0.5f, invert, range, t);
  };
  EXPECT_FLOAT_EQ(advance(0ms, 1.0f), 0.2f);
  EXPECT_FLOAT_EQ(advance(50ms, 1.0f), 0.225f);
  EXPECT_FLOAT_EQ(advance(2s, 1.0f), 0.275f);  // a tenth of a second at most
  EXPECT_FLOAT_EQ(advance(50ms, -1.0f, true), 0.3f);
  EXPECT_FLOAT_EQ(advance(50ms, 0.05f, false, 0.1f), 0.3f);  // inside the dead zone
  // Had the idle call not moved the time stamp, this step would span 100 ms and give 0.35.
  EXPECT_FLOAT_EQ(advance(50ms, 1.0f), 0.325f);              // timed from the dead-zone call
  EXPECT_FLOAT_EQ(advance(50ms, std::nanf("")), 0.325f);
  // Forty steps of 0.05 add up to 2, more than the whole range, so the value ends on the bound.
  for (int i = 0; i < 40; ++i) advance(100ms, 1.0f);
  EXPECT_FLOAT_EQ(advance(100ms, 1.0f), 1.0f);
  for (int i = 0; i < 40; ++i) advance(100ms, -1.0f);
  EXPECT_FLOAT_EQ(virtual_accumulator_value(map, 7).value(), 0.0f);
  EXPECT_EQ(virtual_accumulator_value(map, 8), std::nullopt);
  EXPECT_EQ(map.at(7).initial_value, 0.2f);
}

TEST(VirtualAccumulator, FirstUpdateIsTheDefaultClampedAndOddRangesStillBound) {
  VirtualAccumulatorMap map;
  const common::MonoInstant t{};
  EXPECT_EQ(
      advance_virtual_accumulator(map, 1, 1.0f, 0.0f, 1.0f, false, node_at("n", 0, 1, 1.5f), t),
      1.0f);
  // Inside the dead zone the default comes back as it is, 1.5, beyond the upper bound of 1. The
  // call above, with a real input, is clamped.
  EXPECT_EQ(
      advance_virtual_accumulator(map, 2, 0.0f, 0.1f, 1.0f, false, node_at("n", 0, 1, 1.5f), t),
      1.5f);
  // Bounds given upside down still bound; a NaN bound is none.
  EXPECT_EQ(advance_virtual_accumulator(map, 3, 1.0f, 0.0f, 1.0f, false, node_at("n", 1, 0, 2), t),
            1.0f);
  // The NaN lower bound sets no limit, so -3 stays.
  EXPECT_EQ(advance_virtual_accumulator(map, 4, 1.0f, 0.0f, 1.0f, false,
                                        node_at("n", std::nanf(""), 0.5f, -3), t),
            -3.0f);
}

TEST(KnownInputIdentifiers, CollectsControlsAndTheirSplitTargets) {
  // This count follows the built-in catalog and has to change with it when identifiers are added
  // or removed.
  EXPECT_EQ(known_input_identifiers(input_keyboard::action_map::control_catalog()).size(), 57u);

  // The control with a split contributes its target's identifier, and the one listed twice counts
  // once because the result is a set.
  input_keyboard::action_map::CatalogControl split;
  split.input_identifier = "SplitOnly";
  input_keyboard::action_map::CatalogControl control;
  control.split_targets = {split};
  input_keyboard::action_map::CatalogControl plain;
  plain.input_identifier = "Horn";
  input_keyboard::action_map::ControlCatalog catalog{
      {{"t", "T", {{"g", "G", false, {control, plain, plain}}}}}};
  EXPECT_EQ(known_input_identifiers(catalog),
            (std::unordered_set<std::string>{"SplitOnly", "Horn"}));
}

}  // namespace
}  // namespace dispatcher_test
