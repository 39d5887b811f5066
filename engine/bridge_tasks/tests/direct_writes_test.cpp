#include "engine/bridge_tasks/direct_writes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "fixture.hpp"

namespace bridge_test {
namespace {

using engine::bridge_tasks::DirectTargetWriters;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

constexpr const char* kThrottle = "DriverInput/Throttle";
constexpr const char* kBrake = "DriverInput/Brake";

// One worker, which a test can hold busy: values then wait in their slot as they do while a
// write is on its way.
class DirectWritesTest : public BridgeTest {
 protected:
  DirectWritesTest() : BridgeTest(1) {
    for (const char* node : {kThrottle, kBrake}) {
      server.add_endpoint(node, {"InputValue", 0.0, std::nullopt, true, {}});
      server.add_endpoint(node, {"Interacting", 0, std::nullopt, true, {}});
    }
  }

  // Keeps the worker busy until release().
  void hold_worker() {
    std::atomic<bool> holding{false};
    (void)rt->spawn(
        [](std::atomic<bool>& holding, std::shared_future<void> gate) -> runtime::Task<void> {
          holding = true;
          gate.wait();
          co_return;
        }(holding, gate_.get_future().share()));
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
  }
  void release() { gate_.set_value(); }

  // The writes received, as "endpoint=value".
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.method == "PATCH")
        out.push_back(r.path.substr(5) + "=" + r.query_value("Value").value_or("?"));
    }
    return out;
  }

  std::promise<void> gate_;
};

// Values that come while the writer is busy: each replaces the newest waiting one unless one of
// them is at a control's default and the other is not, so every press and release still goes
// out, in order, and a moving lever costs one write per pass of the writer.
TEST_F(DirectWritesTest, WaitingValuesGiveWayExceptAtTheDefault) {
  struct Case {
    const char* name;
    std::vector<float> values;
    std::size_t waiting;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"a moving lever",
       {0.5f, 0.6f, 0.7f},
       1,
       {"DriverInput/Throttle.Interacting=1", "DriverInput/Throttle.InputValue=0.699999988079071"}},
      {"a press and release",
       {1.0f, 0.0f},
       2,
       {"DriverInput/Throttle.Interacting=1", "DriverInput/Throttle.InputValue=1.0",
        "DriverInput/Throttle.InputValue=0.0", "DriverInput/Throttle.Interacting=0"}},
      {"away, back, away again",
       {0.5f, 0.6f, 0.0f, 0.3f, 0.25f},
       3,
       {"DriverInput/Throttle.Interacting=1", "DriverInput/Throttle.InputValue=0.6000000238418579",
        "DriverInput/Throttle.InputValue=0.0", "DriverInput/Throttle.Interacting=0",
        "DriverInput/Throttle.Interacting=1", "DriverInput/Throttle.InputValue=0.25"}},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    {
      DirectTargetWriters writers(*rt, writer);
      gate_ = std::promise<void>();
      hold_worker();
      for (float v : c.values) writers.write("Throttle", {node_at(kThrottle)}, v, 1.0f);
      EXPECT_EQ(writers.waiting("Throttle"), c.waiting) << c.name;
      release();
      ASSERT_TRUE(eventually([&] { return writes().size() >= c.writes.size(); })) << c.name;
      ASSERT_TRUE(eventually([&] { return writers.waiting("Throttle") == 0; })) << c.name;
    }
    EXPECT_THAT(writes(), ElementsAreArray(c.writes)) << c.name;
    // Each case starts from a control at rest.
    run(writer->release_all_interacting());
  }
}

// A value replaces the waiting one only when it leaves every control of the target on the same
// side of that control's own default.
TEST_F(DirectWritesTest, EveryControlOfTheTargetDecidesWhetherAValueGivesWay) {
  const std::vector<dispatcher::DirectInputNode> nodes = {node_at(kThrottle),
                                                          node_at(kBrake, 0.0f, 1.0f, 0.5f)};
  DirectTargetWriters writers(*rt, writer);
  hold_worker();
  writers.write("Power", nodes, 0.8f, 1.0f);
  writers.write("Power", nodes, 0.5f, 1.0f);  // the brake's default: kept apart
  writers.write("Power", nodes, 0.6f, 1.0f);
  EXPECT_EQ(writers.waiting("Power"), 3u);
  writers.write("Power", nodes, 0.7f, 1.0f);  // away from both defaults, as 0.6
  EXPECT_EQ(writers.waiting("Power"), 3u);
  release();
  ASSERT_TRUE(eventually([&] { return writers.waiting("Power") == 0; }));
  ASSERT_TRUE(eventually([&] { return writer->last_written(kBrake) == 0.7f; }));
  EXPECT_EQ(writer->last_written(kThrottle), 0.7f);
}

// However many values come while the writer is busy, the slot holds a bounded number; the
// newest always goes out last.
TEST_F(DirectWritesTest, AFullSlotKeepsItsSizeAndTheNewestValue) {
  DirectTargetWriters writers(*rt, writer);
  hold_worker();
  for (int i = 0; i < 100; ++i)
    writers.write("Throttle", {node_at(kThrottle)}, i % 2 ? 0.0f : 0.9f, 1.0f);
  writers.write("Throttle", {node_at(kThrottle)}, 0.4f, 1.0f);
  EXPECT_EQ(writers.waiting("Throttle"), DirectTargetWriters::kSlotDepth);
  release();
  ASSERT_TRUE(eventually([&] { return writers.waiting("Throttle") == 0; }));
  ASSERT_TRUE(eventually([&] { return writer->last_written(kThrottle) == 0.4f; }));
  EXPECT_EQ(writes().back(), "DriverInput/Throttle.InputValue=0.4000000059604645");
}

// When the output ends its writers stop, the target writers and the rate write steps alike: a
// write on its way is cut short, what waits behind it goes with them, a step still reports its
// end, and the releases are the last the game hears of the controls. A value after a new output
// has opened starts a writer of that one.
TEST_F(DirectWritesTest, AnEndedOutputStopsItsWritersWithWhatTheyHeld) {
  // The client would wait 10 s for each of these.
  server.add_fault(fake_tsw::Fault::hang(std::string("/set/") + kThrottle + ".InputValue").next(1));
  server.add_fault(fake_tsw::Fault::hang(std::string("/set/") + kBrake + ".Interacting").next(1));
  DirectTargetWriters writers(*rt, writer);
  writers.write("Throttle", {node_at(kThrottle)}, 0.6f, 1.0f);
  direct_map->value["Brake"] = {node_at(kBrake)};
  accumulators->value.entries[7] = {clock->now_mono(), 0.5f, 0.0f};
  auto done = runtime::mpsc::channel<std::uint32_t>(8);
  (void)writer->spawn_writer(*rt, [&](std::uint64_t output) {
    engine::bridge_tasks::RateWriteRequest request{"brake", kSdl, "Brake", "brake", 1.0f, 0.5f, {}};
    return engine::bridge_tasks::rate_write_step(7, request, direct_map, accumulators, writer,
                                                 dispatcher, clock, done.first, output);
  });
  ASSERT_TRUE(eventually([&] { return writes().size() == 3; })) << "the writes never began";
  writers.write("Throttle", {node_at(kThrottle)}, 0.0f, 1.0f);
  writers.write("Throttle", {node_at(kThrottle)}, 0.9f, 1.0f);
  EXPECT_EQ(writers.waiting("Throttle"), 2u);

  auto releases = run(writer->end_output(std::chrono::steady_clock::now() + 5s));
  EXPECT_EQ(done.second.try_recv().value_or(0), 7u) << "the stopped step did not report its end";
  std::sort(releases.endpoints.begin(), releases.endpoints.end());
  EXPECT_THAT(releases.endpoints, ElementsAreArray({std::string(kBrake) + ".Interacting",
                                                    std::string(kThrottle) + ".Interacting"}));
  for (auto& release : releases.writes) run(std::move(release));
  // The three writes begun, then the two releases: none of the values that waited.
  const auto ended = writes();
  ASSERT_EQ(ended.size(), 5u) << ::testing::PrintToString(ended);
  EXPECT_THAT(std::vector<std::string>(ended.begin() + 3, ended.end()),
              UnorderedElementsAreArray({std::string(kBrake) + ".Interacting=0",
                                         std::string(kThrottle) + ".Interacting=0"}));

  writer->open_output();
  writers.write("Throttle", {node_at(kThrottle)}, 0.7f, 1.0f);
  ASSERT_TRUE(eventually([&] { return writer->last_written(kThrottle) == 0.7f; }));
  auto all = writes();
  ASSERT_GE(all.size(), ended.size());
  EXPECT_THAT(
      std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(ended.size()), all.end()),
      ElementsAreArray({"DriverInput/Throttle.Interacting=1",
                        "DriverInput/Throttle.InputValue=0.699999988079071"}))
      << "only the new output's writes follow the releases";
}

}  // namespace
}  // namespace bridge_test
