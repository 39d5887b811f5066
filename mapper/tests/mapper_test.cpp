/*
 * Sends events to a Mapper built from hand-made compiled bindings and checks the actions it
 * returns and the state it keeps. Short helpers make sources, events and bindings;
 * MapperTest::make() puts the bindings into a Mapper that reads the fixture's fake clock, and
 * values() and ids() reduce the returned actions to what a test compares. An event finds its
 * bindings by device and input number, has to pass a modifier if one is set, runs the binding's
 * mode and may be held back as a duplicate of the last value sent. A hot swap replaces the
 * bindings and restarts the mode states, but keeps held physical buttons.
 */
#include "mapper/mapper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "testing/log_capture.hpp"

namespace {

using namespace mapper;
using namespace std::chrono_literals;
namespace sk = profiles::source_kind;
namespace cm = mode::compiled;
using profiles::BindingOutputMode;
using profiles::BindingSource;
using profiles::HatDirection;

const std::string kDev = "sdl:030000005e0400008e02000014010000";
// Made once, as an input thread makes a device's text when the device opens.
const common::SharedText kDevText{kDev};

BindingSource axis(std::uint16_t i) { return {kDev, sk::Axis{i}}; }
BindingSource button(std::uint16_t i, std::string dev = kDev) { return {dev, sk::Button{i}}; }
BindingSource hat(std::uint16_t i, HatDirection d) { return {kDev, sk::Hat{i, d}}; }
BindingSource vbutton(std::string id) { return {"virtual", sk::VirtualButton{std::move(id)}}; }
BindingSource vaxis(std::string id) { return {"virtual", sk::VirtualAxis{std::move(id)}}; }
BindingSource encoder(std::uint16_t i) { return {kDev, sk::Encoder{i}}; }

CompiledBinding bind(std::uint32_t id, BindingSource source, mode::CompiledMode m,
                     std::string canonical = "ctl") {
  CompiledBinding b;
  b.id = id;
  b.source = std::move(source);
  b.mode = std::move(m);
  // Built before canonical is moved from on the next line; in the other order the action would be
  // made from a moved-from string.
  b.action = canonical + "_action";
  b.canonical = std::move(canonical);
  return b;
}

CompiledBinding modified(CompiledBinding b, BindingSource modifier) {
  b.modified = profiles::ModifiedBinding{std::move(modifier), b.source};
  return b;
}

CompiledBindingSet set_of(std::vector<CompiledBinding> bindings, bool brake = false) {
  return {std::move(bindings), brake};
}

// Axis events share one prepared text, while the button and hat helpers make theirs for the event.
// The test on shared texts relies on this to find the same source_device buffer in two axis
// actions.
MapperEvent ax(std::uint16_t i, float v) { return event::Axis{kDevText, i, v}; }
MapperEvent btn(std::uint16_t i, bool p, std::string dev = kDev) {
  return event::Button{std::move(dev), i, p};
}
MapperEvent ht(std::uint16_t i, HatDirection d) {
  return event::Hat{kDev, i, static_cast<std::uint8_t>(d)};
}
MapperEvent vb(std::string id, bool p) { return event::VirtualButton{std::move(id), p}; }
MapperEvent va(std::string id, float v) { return event::VirtualAxis{std::move(id), v}; }

// The value of each action; NaN stands for null.
std::vector<double> values(const std::vector<OutputAction>& actions) {
  std::vector<double> out;
  // A null has no number to read, and NaN marks it instead. NaN does not equal itself, so a list
  // holding one has to be checked with isnan, not compared whole.
  for (const auto& a : actions) out.push_back(a.value.is_null() ? NAN : a.value.get<double>());
  return out;
}

std::vector<std::uint32_t> ids(const std::vector<OutputAction>& actions) {
  std::vector<std::uint32_t> out;
  for (const auto& a : actions) out.push_back(a.binding_id);
  return out;
}

std::vector<std::uint32_t> list(std::span<const std::uint32_t> s) { return {s.begin(), s.end()}; }

// The mapper takes its time from clock_, which stands still until a test advances it, so timed
// modes move by exact amounts.
class MapperTest : public ::testing::Test {
 protected:
  Mapper make(std::vector<CompiledBinding> bindings, bool brake = false) {
    return Mapper(set_of(std::move(bindings), brake), nullptr, clock_);
  }
  common::FakeClock clock_;
};

// ---- set-up and hot swap ----

TEST_F(MapperTest, IndexesFollowTheIndexedSource) {
  // The lists hold positions in the set, not ids: id 3 stands at position 2. Of the eight bindings
  // the encoder's alone is in no list, which leaves seven indexed.
  auto m = make({bind(1, axis(0), cm::DirectAbsolute{}), bind(2, axis(0), cm::DirectBipolar{}),
                 modified(bind(3, button(5), cm::Momentary{}), button(1)),
                 bind(4, hat(0, HatDirection::N), cm::Momentary{}),
                 bind(5, hat(0, HatDirection::S), cm::Momentary{}),
                 bind(6, vaxis("va"), cm::DirectAbsolute{}), bind(7, vbutton("vb"), cm::Toggle{}),
                 bind(8, encoder(0), cm::Momentary{})});
  EXPECT_EQ(list(m.axis_positions(kDev, 0)), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(list(m.button_positions(kDev, 5)), (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(m.button_positions(kDev, 1).empty());  // the modifier is no index key
  EXPECT_EQ(list(m.hat_positions(kDev, 0)), (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(list(m.virtual_axis_positions("va")), (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(list(m.virtual_button_positions("vb")), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(m.indexed_count(), 7u);  // the encoder binding is installed but listed nowhere
  EXPECT_EQ(m.bindings().size(), 8u);
  EXPECT_EQ(m.mode_state_count(), 8u);

  // A modified binding whose source differs from its target is listed under the target.
  auto b = bind(9, button(7), cm::Momentary{});
  // The target wins over the source: events of axis 3 reach this binding, those of button 7 do
  // not.
  b.modified = profiles::ModifiedBinding{button(1), axis(3)};
  m.hot_swap(set_of({b}));
  EXPECT_TRUE(m.button_positions(kDev, 7).empty());
  EXPECT_EQ(list(m.axis_positions(kDev, 3)), (std::vector<std::uint32_t>{0}));
}

TEST_F(MapperTest, SwapToEmptyKeepsHeldButtonsOnly) {
  auto m = make({bind(1, axis(0), cm::DirectAbsolute{})}, true);
  m.process_event(ax(0, 0.5f));
  m.process_event(btn(4, true));
  // Capture starts after the set-up and the events, so the one record expected below is the swap's
  // own.
  testing_support::LogCapture log;
  m.hot_swap({});
  EXPECT_TRUE(m.bindings().empty());
  EXPECT_EQ(m.indexed_count(), 0u);
  EXPECT_EQ(m.mode_state_count(), 0u);
  EXPECT_FALSE(m.last_input_value(1));
  EXPECT_FALSE(m.single_release_brake());
  // A held button is a fact about the device and not about a binding. Were it forgotten, a
  // modifier kept down over a swap would have to be pressed again.
  EXPECT_TRUE(m.button_held(kDev, 4));
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "mapper");
  EXPECT_EQ(records[0].level, logging::Level::Info);
  EXPECT_EQ(records[0].message, "profile hot-swapped");
  ASSERT_EQ(records[0].fields.size(), 2u);
  EXPECT_EQ(records[0].fields[0].name, "binding_count");
  EXPECT_EQ(std::get<std::uint64_t>(records[0].fields[0].value), 0u);
  EXPECT_EQ(records[0].fields[1].name, "single_release_brake");
  EXPECT_EQ(std::get<bool>(records[0].fields[1].value), false);
}

TEST_F(MapperTest, SwapKeepsLastInputsOfSurvivingIdsAndForgetsTheRest) {
  auto m = make({bind(1, axis(0), cm::DirectAbsolute{}), bind(2, axis(1), cm::DirectAbsolute{}),
                 modified(bind(3, button(2), cm::Momentary{}), button(1))});
  m.process_event(ax(0, 0.25f));
  m.process_event(ax(1, 0.75f));
  m.process_event(btn(1, true));
  m.process_event(btn(2, true));
  EXPECT_TRUE(m.modified_binding_active(3));
  m.process_event(vb("vb", true));
  ASSERT_EQ(m.last_sent_value(2), 0.75f);

  // Ids 2 and 3 survive, 3 without its modifier; 4 is new. Bindings 5 and 6 depend on modifiers
  // pressed before the swap, one physical and one virtual, to show which kind is remembered.
  m.hot_swap(set_of({bind(2, axis(1), cm::DirectAbsolute{}), bind(3, button(2), cm::Momentary{}),
                     bind(4, axis(2), cm::DirectAbsolute{}),
                     modified(bind(5, button(6), cm::Momentary{}), button(1)),
                     modified(bind(6, button(7), cm::Momentary{}), vbutton("vb"))}));
  EXPECT_FALSE(m.last_input_value(1));
  EXPECT_EQ(m.last_input_value(2), 0.75f);
  EXPECT_FALSE(m.last_input_value(4));
  // Last inputs survive by id but last sent values do not. The duplicate filter thus has nothing
  // to compare with, and 0.75 is sent from the new set although it was the last value of the old
  // one.
  EXPECT_FALSE(m.last_sent_value(2));  // so the same value goes out again
  EXPECT_EQ(values(m.process_event(ax(1, 0.75f))), (std::vector<double>{0.75}));
  EXPECT_FALSE(m.modified_binding_active(3));

  // The physical modifier held before the swap still counts; the virtual one does not.
  EXPECT_TRUE(m.button_held(kDev, 1));
  EXPECT_FALSE(m.virtual_button_held("vb"));
  EXPECT_EQ(ids(m.process_event(btn(6, true))), (std::vector<std::uint32_t>{5}));
  EXPECT_TRUE(m.process_event(btn(7, true)).empty());
}

TEST_F(MapperTest, SwapRestartsEveryModeState) {
  cm::RateControl reverser{nullptr, 1.0f, 0.0f, -1.0f, 1.0f, 0.0f};
  auto m = make({bind(1, axis(0), reverser), bind(2, button(0), cm::Toggle{})});
  auto held = [&] { return std::get<mode::state::RateControl>(*m.mode_state(1)).value; };
  EXPECT_EQ(held(), -1.0f);
  m.process_event(ax(0, 1.0f));
  m.process_event(btn(0, true));
  // The fake clock has not moved, yet the first event already shifts the value from its start of
  // -1.
  EXPECT_GT(held(), -1.0f);
  EXPECT_TRUE(std::get<mode::state::Toggle>(*m.mode_state(2)).on);
  m.hot_swap(set_of({bind(1, axis(0), reverser), bind(2, button(0), cm::Toggle{})}));
  EXPECT_EQ(held(), -1.0f);
  EXPECT_FALSE(std::get<mode::state::Toggle>(*m.mode_state(2)).on);
}

TEST_F(MapperTest, BindingsSharingAnIdShareOneStateOfTheLaterMode) {
  auto m = make({bind(1, button(0), cm::Toggle{}), bind(1, button(0), cm::Toggle{})});
  EXPECT_EQ(m.mode_state_count(), 1u);
  // The first toggles on, the second sees that and toggles off.
  EXPECT_EQ(values(m.process_event(btn(0, true))), (std::vector<double>{1.0, 0.0}));

  m.hot_swap(set_of({bind(1, axis(0), cm::Toggle{}), bind(1, axis(0), cm::Incremental{})}));
  EXPECT_TRUE(std::holds_alternative<mode::state::Incremental>(*m.mode_state(1)));
}

// ---- event processing ----

TEST_F(MapperTest, SingleReleaseBrake) {
  struct Case {
    const char* name;
    BindingOutputMode output;
    bool flag;
    std::string canonical;
    std::vector<float> in;
    std::vector<std::vector<double>> out;
  };
  const auto K = BindingOutputMode::Keyboard;
  // The release asks for keyboard output, the flag, one of three brake names in exact case, an
  // earlier value and a new one near or below zero. In the first case 0.5 then 0.005 gives 0.0 in
  // place of 0.005, and the 0.0 after it is dropped as a repeat. Direct output has no release: 0.5
  // becomes (0.5 + 1) / 2 = 0.75 and 0.0 becomes 0.5.
  const Case cases[] = {
      {"release then normal evaluation",
       K,
       true,
       "train_brake",
       {0.5f, 0.005f, 0.0f},
       {{0.5}, {0.0}, {}}},
      {"independent brake", K, true, "independent_brake", {0.5f, -0.01f}, {{0.5}, {0.0}}},
      {"dynamic brake", K, true, "dynamic_brake", {0.5f, 0.0f}, {{0.5}, {0.0}}},
      {"first event never releases", K, true, "train_brake", {0.005f}, {{0.005f}}},
      {"flag off", K, false, "train_brake", {0.5f, 0.005f}, {{0.5}, {0.005f}}},
      {"letter case differs", K, true, "Train_Brake", {0.5f, 0.005f}, {{0.5}, {0.005f}}},
      {"not a brake", K, true, "throttle", {0.5f, 0.005f}, {{0.5}, {0.005f}}},
      {"direct output",
       BindingOutputMode::Direct,
       true,
       "train_brake",
       {0.5f, 0.0f},
       {{0.75}, {0.5}}},
      {"NaN never releases", K, true, "train_brake", {0.5f, NAN}, {{0.5}, {NAN}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = bind(1, axis(0), cm::DirectAbsolute{}, c.canonical);
    b.output_mode = c.output;
    auto m = make({b}, c.flag);
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      auto got = values(m.process_event(ax(0, c.in[i])));
      ASSERT_EQ(got.size(), c.out[i].size()) << "event " << i;
      for (std::size_t j = 0; j < got.size(); ++j) {
        if (std::isnan(c.out[i][j])) {
          EXPECT_TRUE(std::isnan(got[j]));
        } else {
          EXPECT_FLOAT_EQ(got[j], c.out[i][j]) << "event " << i;
        }
      }
    }
  }
}

TEST_F(MapperTest, BrakeReleaseSkipsTheModeButRecordsTheValue) {
  // A spring_detent brake would otherwise step; the release leaves its state alone.
  auto m = make({bind(1, axis(0), cm::DirectAbsolute{}, "train_brake")}, true);
  m.process_event(ax(0, 0.8f));
  auto release = m.process_event(ax(0, 0.0f));
  ASSERT_EQ(release.size(), 1u);
  EXPECT_EQ(release[0].action_id, "train_brake_action");
  EXPECT_FALSE(release[0].momentary);
  // Both records move to 0 although the mode did not run. The filter compares the next value with
  // the last one sent, so without this a further 0.0 would go out again.
  EXPECT_EQ(m.last_sent_value(1), 0.0f);
  EXPECT_EQ(m.last_input_value(1), 0.0f);
}

TEST_F(MapperTest, DirectOutputMapsToUnipolar) {
  auto abs = bind(1, axis(0), cm::DirectAbsolute{});
  abs.output_mode = BindingOutputMode::Direct;
  auto bip = bind(2, axis(1), cm::DirectBipolar{});
  bip.output_mode = BindingOutputMode::Direct;
  auto m = make({abs, bip});
  std::vector<double> got;
  // Direct output maps -1..1 to (v + 1) / 2: -1 gives 0, 0 gives 0.5 and 1 gives 1. Both modes go
  // through it, so the resting point of a bipolar control is 0.5.
  for (float v : {-1.0f, 0.0f, 1.0f}) got.push_back(values(m.process_event(ax(0, v)))[0]);
  EXPECT_EQ(got, (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_EQ(values(m.process_event(ax(1, -1.0f))), (std::vector<double>{0.0}));
  EXPECT_EQ(values(m.process_event(ax(1, 0.0f))), (std::vector<double>{0.5}));
}

TEST_F(MapperTest, DuplicateFilterLetsTheReturnToRestThrough) {
  struct Case {
    const char* name;
    mode::CompiledMode mode;
    std::vector<float> in;
    std::vector<std::size_t> sent;  // actions per event
    BindingOutputMode output = BindingOutputMode::Keyboard;
  };
  // Small changes are measured against the last value sent, not the last received: after 0.5,
  // 0.505 is dropped, and 0.511 passes because it is 0.011 away. A return to rest passes even when
  // the change is small, so 0.005 then 0.0 sends both, and the second 0.0 is a true repeat. With
  // direct output rest is 0.5: -0.008 becomes 0.496 and the 0.0 after it still goes out.
  const Case cases[] = {
      {"direct_absolute threshold", cm::DirectAbsolute{}, {0.5f, 0.505f, 0.511f}, {1, 0, 1}},
      {"rest after a small value", cm::DirectAbsolute{}, {0.005f, 0.0f, 0.0f}, {1, 1, 0}},
      {"bipolar rest after a small value", cm::DirectBipolar{}, {-0.004f, 0.0f}, {1, 1}},
      {"direct bipolar rests at the middle",
       cm::DirectBipolar{},
       {-0.008f, 0.0f, 0.0f},
       {1, 1, 0},
       BindingOutputMode::Direct},
      {"unipolar rest after a small value", cm::UnipolarFromBipolar{}, {0.003f, -0.5f}, {1, 1}},
      {"first value is never filtered", cm::DirectAbsolute{}, {0.0f}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = bind(1, axis(0), c.mode);
    b.output_mode = c.output;
    auto m = make({b});
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      EXPECT_EQ(m.process_event(ax(0, c.in[i])).size(), c.sent[i]) << "event " << i;
    }
  }
}

TEST_F(MapperTest, DuplicateFilterOfTimedModes) {
  // rate_control: 0.005 per second of full deflection, so 1 ms moves it 0.000005.
  auto m = make({bind(1, axis(0), cm::RateControl{nullptr, 0.005f, 0.0f, 0.0f, 1.0f, 0.0f}),
                 bind(2, axis(1), cm::SpringDetent{0.2f, std::nullopt, 1.0f, 1.0f, 0.5f, {}})});
  EXPECT_EQ(m.process_event(ax(0, 1.0f)).size(), 1u);
  // The filter for this mode is much finer than the one for direct_absolute, which drops a step of
  // 0.005. After 1 ms the move of 0.000005 is held back; at 5 ms it has grown to 0.000025 and goes
  // out.
  clock_.advance(1ms);
  EXPECT_TRUE(m.process_event(ax(0, 1.0f)).empty());
  clock_.advance(4ms);
  EXPECT_EQ(m.process_event(ax(0, 1.0f)).size(), 1u);

  // spring_detent repeats its step value and is never filtered.
  EXPECT_EQ(values(m.process_event(ax(1, 0.5f))), (std::vector<double>{0.5}));
  clock_.advance(1100ms);
  EXPECT_EQ(values(m.process_event(ax(1, 0.5f))), (std::vector<double>{0.5}));
}

TEST_F(MapperTest, KeyOutputsAreNeverFiltered) {
  auto m =
      make({bind(1, axis(0), mode::make_notch_keyboard({{0.5f, 40}}, "up", "down", 80, false))});
  // Puts the axis below the notch, so that the 0.6 that follows crosses it upward.
  m.process_event(ax(0, 0.0f));
  for (float v : {0.6f, 0.4f, 0.6f}) {
    auto a = m.process_event(ax(0, v));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].action_id, v > 0.5f ? "up" : "down");
    EXPECT_EQ(a[0].value, 1.0);
    EXPECT_EQ(a[0].hold_ms, 40u);
    EXPECT_EQ(a[0].canonical_control, "ctl");
  }
  // Key presses leave no last sent value. Two presses of one key carry the same 1.0, and a filter
  // comparing them would swallow the second.
  EXPECT_FALSE(m.last_sent_value(1));
}

TEST_F(MapperTest, ActionsCarryTheBindingAndTheEventSource) {
  auto b = bind(42, vaxis("va"), cm::DirectBipolar{}, "throttle");
  b.endpoint = "Throttle.InputValue";
  b.sensitivity = 2.0f;
  b.accumulation_rate = 0.1f;
  b.priority = profiles::DispatchPriorityYaml::Bulk;
  b.output_mode = BindingOutputMode::Virtual;
  auto m =
      make({b, bind(43, axis(0), cm::DirectBipolar{}), bind(44, axis(0), cm::DirectBipolar{})});
  // NaN cannot be written as a JSON number, so the action is still sent but with a null value.
  auto a = m.process_event(va("va", NAN));
  ASSERT_EQ(a.size(), 1u);
  // Starts from a default action, so the whole comparison below also checks that fields not set
  // here keep their defaults.
  OutputAction want;
  want.action_id = "throttle_action";
  want.source_device = "virtual:va";
  want.canonical_control = "throttle";
  want.direct_control = "Throttle.InputValue";
  want.value = nullptr;
  want.binding_id = 42;
  want.sensitivity = 2.0f;
  want.accumulation_rate = 0.1f;
  want.priority = profiles::DispatchPriorityYaml::Bulk;
  want.output_mode = BindingOutputMode::Virtual;
  EXPECT_EQ(a[0], want);

  // Bindings sharing an input act in set order; the source is the event's device.
  auto two = m.process_event(ax(0, 0.3f));
  EXPECT_EQ(ids(two), (std::vector<std::uint32_t>{43, 44}));
  EXPECT_EQ(two[1].source_device, kDev);
  EXPECT_TRUE(m.process_event(ax(9, 0.3f)).empty());
}

TEST_F(MapperTest, ModifierGatesTheBinding) {
  auto m = make({modified(bind(1, button(2), cm::Toggle{}), button(1))});
  EXPECT_TRUE(m.process_event(btn(2, true)).empty());
  // Without the modifier the mode does not run at all. Had it run with its action suppressed, the
  // toggle would be on and the later press would turn it off.
  EXPECT_FALSE(std::get<mode::state::Toggle>(*m.mode_state(1)).on);  // untouched
  m.process_event(btn(2, false));
  m.process_event(btn(1, true));
  EXPECT_EQ(values(m.process_event(btn(2, true))), (std::vector<double>{1.0}));
  // A modifier on another device is another button.
  auto other =
      make({modified(bind(1, button(2), cm::Momentary{}), button(1, "raildriver:05f3:00d2"))});
  other.process_event(btn(1, true));
  EXPECT_TRUE(other.process_event(btn(2, true)).empty());
}

TEST_F(MapperTest, ModifiersThatAreNotButtonsNeverEnable) {
  const BindingSource modifiers[] = {axis(0), hat(0, HatDirection::N), encoder(0), vaxis("va")};
  for (const auto& mod : modifiers) {
    auto m = make({modified(bind(1, button(2), cm::Momentary{}), mod)});
    // The axis, the hat and the virtual axis are all moved first, so the missing action comes from
    // the kind of modifier and not from one that was left at rest.
    m.process_event(ax(0, 1.0f));
    m.process_event(ht(0, HatDirection::N));
    m.process_event(va("va", 1.0f));
    EXPECT_TRUE(m.process_event(btn(2, true)).empty());
  }
}

TEST_F(MapperTest, ReleasingAModifierReleasesWhatItEnabled) {
  auto m = make({modified(bind(1, button(2), cm::Momentary{}), button(1)),
                 modified(bind(2, button(3), cm::Incremental{0.1f, {}, 0, 0}), button(1)),
                 bind(3, button(1), cm::Momentary{}, "modifier"),
                 modified(bind(4, button(4), cm::Momentary{}), vbutton("vm"))});
  m.process_event(btn(1, true));
  m.process_event(btn(2, true));
  m.process_event(btn(3, true));
  EXPECT_TRUE(std::get<mode::state::Incremental>(*m.mode_state(2)).held);
  // Binding 1 sends its release before the modifier's own binding acts. Binding 2 has no release
  // to send, but its held flag must be cleared, or the state would take button 3 as still held
  // after the modifier is gone.
  auto release = m.process_event(btn(1, false));
  ASSERT_EQ(ids(release), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(values(release), (std::vector<double>{0.0, 0.0}));
  EXPECT_TRUE(release[0].momentary);
  EXPECT_EQ(release[0].source_device, kDev);
  EXPECT_EQ(release[0].action_id, "ctl_action");
  EXPECT_FALSE(std::get<mode::state::Incremental>(*m.mode_state(2)).held);
  EXPECT_FALSE(m.modified_binding_active(1));
  // Once released, a second release of the modifier has nothing left to release.
  EXPECT_EQ(ids(m.process_event(btn(1, false))), (std::vector<std::uint32_t>{3}));

  m.process_event(vb("vm", true));
  EXPECT_EQ(values(m.process_event(btn(4, true))), (std::vector<double>{1.0}));
  auto vrelease = m.process_event(vb("vm", false));
  ASSERT_EQ(vrelease.size(), 1u);
  // The binding listens to button 4 of the device, yet the release names the virtual modifier: the
  // source is that of the event that caused it.
  EXPECT_EQ(vrelease[0].source_device, "virtual:vm");
  EXPECT_TRUE(vrelease[0].momentary);
}

TEST_F(MapperTest, ReleasingAModifierReleasesEveryBindingOfASharedId) {
  auto horn = modified(bind(5, button(2), cm::Momentary{}, "horn"), button(1));
  auto bell = modified(bind(5, button(3), cm::Momentary{}, "bell"), button(1));
  // The active mark is kept per id, so releasing the first binding must not stop the second from
  // getting its own release. Both come out in set order, and the mark is cleared in the end.
  auto m = make({horn, bell});
  m.process_event(btn(1, true));
  m.process_event(btn(2, true));
  m.process_event(btn(3, true));
  std::vector<std::string> released;
  for (const auto& a : m.process_event(btn(1, false))) {
    EXPECT_EQ(a.value, 0.0);
    EXPECT_TRUE(a.momentary);
    released.push_back(a.action_id.str());
  }
  EXPECT_EQ(released, (std::vector<std::string>{"horn_action", "bell_action"}));
  EXPECT_FALSE(m.modified_binding_active(5));
}

TEST_F(MapperTest, HatBindingsListenForTheirDirection) {
  auto m = make({bind(1, hat(0, HatDirection::N), cm::Momentary{}),
                 bind(2, hat(0, HatDirection::NE), cm::Momentary{}),
                 bind(3, hat(0, HatDirection::Center), cm::Momentary{})});
  // The three bindings all hear each move of hat 0 and compare the direction exactly, so NE does
  // not count as N. Those not matched send 0, even when they sent 0 before: momentary values are
  // not filtered as repeats.
  EXPECT_EQ(values(m.process_event(ht(0, HatDirection::N))), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(values(m.process_event(ht(0, HatDirection::NE))), (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(values(m.process_event(ht(0, HatDirection::Center))), (std::vector<double>{0, 0, 1}));
  EXPECT_TRUE(m.process_event(ht(1, HatDirection::N)).empty());
}

TEST_F(MapperTest, MacroActionDependsOnTheInput) {
  auto m =
      make({bind(1, vbutton("vb"), cm::Macro{"startup"}), bind(2, button(0), cm::Macro{"startup"}),
            bind(3, hat(0, HatDirection::N), cm::Macro{"startup"}, "wipers")});
  EXPECT_EQ(m.process_event(vb("vb", true)).at(0).action_id, "macro:startup");
  EXPECT_EQ(m.process_event(btn(0, true)).at(0).action_id, "macro:startup");
  EXPECT_EQ(m.process_event(ht(0, HatDirection::N)).at(0).action_id, "wipers_action");
  EXPECT_TRUE(m.process_event(btn(0, false)).empty());  // a macro fires on the press only
}

TEST_F(MapperTest, HeldSetsChangeWithoutBindingsAndEncodersNeverFire) {
  auto m = make({bind(1, encoder(0), cm::Momentary{})});
  // Nothing is bound to button 9 or to x. Their state is noted all the same, since a later set may
  // use them as modifiers.
  m.process_event(btn(9, true));
  m.process_event(vb("x", true));
  EXPECT_TRUE(m.button_held(kDev, 9));
  EXPECT_TRUE(m.virtual_button_held("x"));
  m.process_event(btn(9, false));
  m.process_event(vb("x", false));
  EXPECT_FALSE(m.button_held(kDev, 9));
  EXPECT_FALSE(m.virtual_button_held("x"));
  // Number 0 is also the encoder's, but inputs of another kind with that number do not reach its
  // binding.
  for (const auto& e : {ax(0, 1.0f), btn(0, true), ht(0, HatDirection::N), va("x", 1.0f)}) {
    EXPECT_TRUE(m.process_event(e).empty());
  }
}

TEST_F(MapperTest, ActionBufferReusesItsSlots) {
  auto m = make({bind(1, axis(0), cm::DirectAbsolute{}), bind(2, button(0), cm::Macro{"m"})});
  ActionBuffer buffer;
  m.process_event(btn(0, true), buffer);
  m.process_event(ax(0, 0.5f), buffer);
  // Both calls appended to the one buffer; process_event() does not clear it, so the caller has
  // to.
  ASSERT_EQ(buffer.size(), 2u);
  EXPECT_EQ(buffer[0].action_id, "macro:m");
  buffer.clear();
  // Slot 0 last held the macro's action, so a field the mapper failed to overwrite would show up
  // in the comparison.
  m.process_event(ax(0, 0.25f), buffer);
  ASSERT_EQ(buffer.size(), 1u);
  // The reused slot holds exactly the new action.
  auto fresh = make({bind(1, axis(0), cm::DirectAbsolute{})}).process_event(ax(0, 0.25f));
  EXPECT_EQ(buffer[0], fresh.at(0));
  // take() hands over the actions and leaves the buffer empty. fresh stays usable although its
  // mapper was a temporary, so actions do not depend on the mapper's life.
  EXPECT_EQ(buffer.take(), fresh);
  EXPECT_TRUE(buffer.empty());
}

TEST_F(MapperTest, ActionsShareTheTextsInstalledWithTheirBinding) {
  auto lever = bind(1, axis(0), cm::DirectAbsolute{}, "CurrentDrivableActor/Throttle(Lever)");
  lever.endpoint = "CurrentDrivableActor/Throttle(Lever).InputValue";
  auto m = make({lever,
                 bind(2, axis(1), mode::make_notch_keyboard({{0.5f, 40}}, "up", "down", 80, false)),
                 bind(3, vbutton("vb"), cm::Momentary{})});
  m.process_event(ax(1, 0.0f));
  const auto first = m.process_event(ax(0, 0.2f));
  const auto second = m.process_event(ax(0, 0.8f));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].action_id, "CurrentDrivableActor/Throttle(Lever)_action");
  // Equal text would not be enough here: same_buffer() shows that no copy was made for the second
  // event.
  EXPECT_TRUE(second[0].action_id.same_buffer(first[0].action_id));
  EXPECT_TRUE(second[0].source_device.same_buffer(first[0].source_device));
  EXPECT_TRUE(second[0].canonical_control->same_buffer(*first[0].canonical_control));
  EXPECT_TRUE(second[0].direct_control->same_buffer(*first[0].direct_control));

  // A mode's keys, in both directions, and a virtual source.
  const auto up = m.process_event(ax(1, 0.6f));
  const auto down = m.process_event(ax(1, 0.4f));
  const auto again = m.process_event(ax(1, 0.6f));
  ASSERT_EQ(up.size(), 1u);
  ASSERT_EQ(down.size(), 1u);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(up[0].action_id, "up");
  EXPECT_EQ(down[0].action_id, "down");
  EXPECT_TRUE(again[0].action_id.same_buffer(up[0].action_id));
  const auto pressed = m.process_event(vb("vb", true));
  const auto released = m.process_event(vb("vb", false));
  ASSERT_EQ(pressed.size(), 1u);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(pressed[0].source_device, "virtual:vb");
  EXPECT_TRUE(released[0].source_device.same_buffer(pressed[0].source_device));
}

}  // namespace
