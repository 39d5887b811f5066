// The steady road of an event from the mapper through the dispatcher allocates nothing, also
// when every id on it is longer than a std::string keeps inline: the action's texts are made
// once when the binding set is installed and shared from there to the dispatcher's events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dispatcher/tests/fixture.hpp"
#include "mapper/curve.hpp"
#include "mapper/mapper.hpp"
#include "testing/allocation_count.hpp"

namespace dispatcher_test {
namespace {

const std::string kDevice = "sdl:030000005e0400008e02000014010000";
const std::string kHorn = "CurrentDrivableActor/Horn.InputValue";
const std::string kLever = "CurrentDrivableActor/Throttle(Lever).InputValue";

// A native link that takes every write without keeping anything.
class CountingLink final : public TscConnector {
 public:
  common::Result<void, std::string> write_control(std::string_view, double) override {
    ++writes;
    return {};
  }
  common::Result<std::vector<tsc_client::TscController>, std::string> controller_list() override {
    return {};
  }
  std::size_t writes = 0;
};

mapper::CompiledBinding bound(std::uint32_t id, profiles::BindingSourceKind kind,
                              mapper::mode::CompiledMode mode, const std::string& action) {
  mapper::CompiledBinding b;
  b.id = id;
  b.source = profiles::BindingSource{kDevice, std::move(kind)};
  b.mode = std::move(mode);
  b.action = action;
  b.canonical = action;
  return b;
}

mapper::mode::CompiledMode lever_mode() {
  return mapper::mode::compiled::DirectAbsolute{
      std::make_shared<const mapper::CurveTable>(
          mapper::make_curve_table(profiles::curve_def::Expo{1.0f})),
      0.0f, false};
}

class EventRoadTest : public DispatcherTest {
 protected:
  void SetUp() override {
    KeyboardActionMap map = test_map();
    map.emplace(kHorn, key(KeyCode::KeyH, KeyboardButtonBehavior::Hold));
    map.emplace(kLever, axis(kLever, KeyCode::KeyA, KeyCode::KeyD));
    d->set_keyboard_output_map(std::make_shared<const KeyboardActionMap>(std::move(map)));
  }

  // Allocations of the calling thread while `events` go through the mapper and the dispatcher
  // `rounds` times, after as many rounds that bring every buffer to its steady size. Reports
  // are drained as they come, as the engine's bridge does.
  std::size_t steady_allocations(mapper::Mapper& m, const std::vector<mapper::MapperEvent>& events,
                                 int rounds, std::size_t& reports) {
    mapper::ActionBuffer actions;
    auto round = [&] {
      for (const auto& e : events) {
        actions.clear();
        m.process_event(e, actions);
        for (const auto& a : actions) d->dispatch_output(a);
        while (auto report = this->events.try_recv()) ++reports;
      }
    };
    for (int i = 0; i < rounds; ++i) round();
    fake->clear();
    reports = 0;
    const std::size_t before = testing_support::allocations();
    for (int i = 0; i < rounds; ++i) round();
    return testing_support::allocations() - before;
  }
};

TEST_F(EventRoadTest, LongIdsCostNoAllocationFromMapperToDispatcherEvents) {
  namespace sk = profiles::source_kind;
  struct Case {
    const char* name;
    OutputTarget target;
    mapper::CompiledBinding binding;
    std::vector<mapper::MapperEvent> events;
    std::size_t reports_per_round;
  };
  auto native = bound(3, sk::Axis{1}, lever_mode(), kLever);
  native.output_mode = profiles::BindingOutputMode::Direct;
  native.endpoint = "CurrentDrivableActor/Throttle(Lever).DirectWriteValue";
  std::vector<Case> cases;
  cases.push_back(
      {"held key",
       OutputTarget::Tsw6PostMessage,
       bound(1, sk::Button{0}, mapper::mode::compiled::Momentary{}, kHorn),
       {mapper::event::Button{kDevice, 0, true}, mapper::event::Button{kDevice, 0, false}},
       1});
  cases.push_back({"pulsed lever",
                   OutputTarget::Tsw6PostMessage,
                   bound(2, sk::Axis{0}, lever_mode(), kLever),
                   {mapper::event::Axis{kDevice, 0, -0.5f}, mapper::event::Axis{kDevice, 0, 0.5f}},
                   0});
  cases.push_back({"native write",
                   OutputTarget::TscRailDriverDll,
                   std::move(native),
                   {mapper::event::Axis{kDevice, 1, -0.5f}, mapper::event::Axis{kDevice, 1, 0.5f}},
                   2});
  auto link = std::make_shared<CountingLink>();
  d->set_tsc_connector(link);
  constexpr int kRounds = 200;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    d->set_output_target(c.target);
    mapper::Mapper m({{c.binding}, false}, nullptr);
    std::size_t reports = 0;
    EXPECT_EQ(steady_allocations(m, c.events, kRounds, reports), 0u);
    EXPECT_EQ(reports, c.reports_per_round * kRounds);
  }
  // Two writes a round, in the warm-up rounds and the counted ones.
  EXPECT_EQ(link->writes, 2u * 2u * kRounds);
}

TEST_F(EventRoadTest, ReportsShareTheTextOfTheirAction) {
  d->set_output_target(OutputTarget::Tsw6PostMessage);
  mapper::OutputAction a = act(kHorn, 1.0);
  d->dispatch_output(a);
  auto events = drain_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].output, kHorn);
  EXPECT_TRUE(events[0].output.same_buffer(a.action_id));
}

}  // namespace
}  // namespace dispatcher_test
