#include "engine/bridge_tasks/direct_writes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "fixture.hpp"

namespace bridge_test {
namespace {

using engine::bridge_tasks::DirectTargetWriters;
using ::testing::ElementsAreArray;

constexpr const char* kThrottle = "DriverInput/Throttle";
constexpr const char* kBrake = "DriverInput/Brake";
constexpr const char* kHorn = "DriverInput/Horn";

// One worker, which a test can hold busy: values then wait in their slot as they do while a
// write is on its way.
class DirectWritesTest : public BridgeTest {
 protected:
  DirectWritesTest() : BridgeTest(1) {
    for (const char* node : {kThrottle, kBrake, kHorn}) {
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

// When the output ends, what its writers held waiting is dropped, a control that no write is on
// its way to is released by the end, and one that a write is on its way to is released by that
// write once the game has answered it, within the end's wait or after it: a release is the last
// the game hears of every control. A value after a new output has opened starts a writer of that
// one, and only its writes follow.
TEST_F(DirectWritesTest, AnEndedOutputDropsWhatWaitedAndEndsOnAReleaseOfEveryControl) {
  const std::string throttle_value = std::string("/set/") + kThrottle + ".InputValue";
  const std::string brake_flag = std::string("/set/") + kBrake + ".Interacting";
  server.add_fault(fake_tsw::Fault::delay_by(throttle_value, 300ms).next(1));
  server.add_fault(fake_tsw::Fault::delay_by(brake_flag, 1500ms).next(1));
  DirectTargetWriters writers(*rt, writer);
  writers.write("Throttle", {node_at(kThrottle)}, 0.6f, 1.0f);
  // A rate write step of the brake, whose mark goes out beside it.
  direct_map->value["Brake"] = {node_at(kBrake)};
  accumulators->value.entries[7] = {clock->now_mono(), 0.5f, 0.0f};
  auto done = runtime::mpsc::channel<std::uint32_t>(8);
  engine::bridge_tasks::RateWriteRequest request{"brake", kSdl, "Brake", "brake", 1.0f, 0.5f, {}};
  (void)rt->spawn(engine::bridge_tasks::rate_write_step(7, request, direct_map, accumulators,
                                                        writer, dispatcher, clock, done.first,
                                                        writer->output()));
  ASSERT_TRUE(eventually([&] { return writes().size() == 3; })) << "the writes never began";
  writers.write("Throttle", {node_at(kThrottle)}, 0.0f, 1.0f);
  writers.write("Throttle", {node_at(kThrottle)}, 0.9f, 1.0f);
  EXPECT_EQ(writers.waiting("Throttle"), 2u);

  // The horn is held with no write on its way; the throttle's write is answered within the
  // wait, the brake's only after it.
  run(writer->begin_interaction(kHorn));
  auto releases = run(writer->end_output(std::chrono::steady_clock::now() + 1s));
  EXPECT_THAT(releases.endpoints, ElementsAreArray({std::string(kHorn) + ".Interacting"}));
  for (auto& release : releases.writes) run(std::move(release));
  ASSERT_TRUE(eventually([&] { return done.second.try_recv().has_value(); }))
      << "the brake's step never ended";
  auto of = [&](const char* node) {
    std::vector<std::string> out;
    for (const auto& w : writes())
      if (w.starts_with(node)) out.push_back(w);
    return out;
  };
  EXPECT_THAT(of(kThrottle), ElementsAreArray({"DriverInput/Throttle.Interacting=1",
                                               "DriverInput/Throttle.InputValue=0.6000000238418579",
                                               "DriverInput/Throttle.Interacting=0"}))
      << "the values that waited went out, or the release was not last";
  EXPECT_THAT(of(kBrake), ElementsAreArray({"DriverInput/Brake.Interacting=1",
                                            "DriverInput/Brake.Interacting=0"}))
      << "the brake was not released after the game answered its write";
  EXPECT_THAT(of(kHorn), ElementsAreArray(
                             {"DriverInput/Horn.Interacting=1", "DriverInput/Horn.Interacting=0"}));
  EXPECT_FALSE(writer->is_interacting(kBrake));
  const auto ended = writes();

  writer->open_output();
  writers.write("Throttle", {node_at(kThrottle)}, 0.7f, 1.0f);
  ASSERT_TRUE(eventually([&] { return writer->last_written(kThrottle) == 0.7f; }));
  const auto all = writes();
  EXPECT_THAT(
      std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(ended.size()), all.end()),
      ElementsAreArray({"DriverInput/Throttle.Interacting=1",
                        "DriverInput/Throttle.InputValue=0.699999988079071"}))
      << "only the new output's writes follow";
}

}  // namespace
}  // namespace bridge_test
