/*
 * Exercises the evaluation of compiled modes: axis values and button states go in, and the emitted
 * values, key events and key taps are compared with worked results. Harness carries one mode, its
 * state and a fake clock, so successive calls on it form one history and their order matters.
 * Tests move time by advancing that clock, which lets the rate, repeat and delay checks hit exact
 * milliseconds without sleeping. Some tests build the mode through compile_mode instead, to check
 * the defaults and limits it puts in.
 */
#include "mapper/mode.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

namespace {

using namespace mapper::mode;
using namespace std::chrono_literals;
using Kind = ModeOutput::Kind;

// Member order matters: state is built from the mode member, since the parameter has been moved
// from by then, so mode must be declared before state.
struct Harness {
  CompiledMode mode;
  ModeState state;
  common::FakeClock clock;
  explicit Harness(CompiledMode m) : mode(std::move(m)), state(initial_state(mode)) {}

  // Calls share state and clock, so a result depends on the calls before it; the vector is new and
  // holds just what this call emitted.
  std::vector<ModeOutput> axis(float x) {
    std::vector<ModeOutput> out;
    evaluate_axis(mode, state, x, clock, out);
    return out;
  }
  // The single Value an axis value gives, or nothing.
  std::optional<float> value(float x) {
    // An empty result must return before out[0] is read, because the EXPECT checks below record a
    // failure and carry on.
    auto out = axis(x);
    if (out.empty()) return std::nullopt;
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, Kind::Value);
    return out[0].value;
  }
  // A result without emit becomes nothing, so a silent evaluation can't be mistaken for an emitted
  // 0.
  std::optional<float> button(bool pressed) {
    auto r = evaluate_button(mode, state, pressed, clock);
    return r.emit ? std::optional<float>(r.value) : std::nullopt;
  }
};

// The cases that use this table expect entry i, with i from 0 to 1023, to hold i / 1023.
compiled::Table linear_text_table() {
  return std::make_shared<const mapper::CurveTable>(
      mapper::make_curve_table(profiles::CurveDef(std::in_place_index<0>, "steps")));
}

TEST(DirectModes, DeadzoneInvertAndTable) {
  struct Case {
    CompiledMode mode;
    float x;
    float want;
  };
  // Past the dead zone the remaining travel is stretched to full range: 0.55 with a dead zone of
  // 0.1 gives (0.55 - 0.1) / 0.9 = 0.5. The absolute mode turns -0.8 into 0 before inverting,
  // hence 1. The table index is truncated: 0.5004 * 1023 is about 511.9 and selects entry 511,
  // where rounding would select 512.
  const Case cases[] = {
      {compiled::DirectAbsolute{nullptr, 0.1f, false}, 0.05f, 0.0f},
      {compiled::DirectAbsolute{nullptr, 0.1f, false}, 0.55f, 0.5f},
      {compiled::DirectAbsolute{nullptr, 0.1f, false}, -0.8f, 0.0f},
      {compiled::DirectAbsolute{nullptr, 0.1f, true}, -0.8f, 1.0f},
      {compiled::DirectBipolar{nullptr, 0.1f, false}, -0.55f, -0.5f},
      {compiled::DirectBipolar{nullptr, 0.1f, true}, -0.55f, 0.5f},
      // A dead zone of 1 (or within 2^-23 of it) gives 0 below it and full deflection from it.
      {compiled::DirectBipolar{nullptr, 1.0f, false}, 0.99f, 0.0f},
      {compiled::DirectBipolar{nullptr, 1.0f, false}, -1.0f, -1.0f},
      {compiled::DirectBipolar{nullptr, 1.0f - 1e-8f, false}, 1.0f, 1.0f},
      {compiled::DirectAbsolute{linear_text_table(), 0.0f, false}, 0.5004f, 511.0f / 1023.0f},
      {compiled::DirectAbsolute{linear_text_table(), 0.0f, false},
       std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {compiled::DirectAbsolute{linear_text_table(), 0.0f, false}, 1.0f, 1.0f},
      {compiled::UnipolarFromBipolar{UnipolarFold::ClampPositive}, -0.4f, 0.0f},
      {compiled::UnipolarFromBipolar{UnipolarFold::AbsoluteValue}, -0.4f, 0.4f},
      {compiled::UnipolarFromBipolar{UnipolarFold::AbsoluteValue}, 1.3f, 1.0f},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Harness h(cases[i].mode);
    auto v = h.value(cases[i].x);
    // ASSERT rather than EXPECT, because the next line dereferences v.
    ASSERT_TRUE(v) << "case " << i;
    EXPECT_NEAR(*v, cases[i].want, 1e-6f) << "case " << i;
  }
}

// Without a table NaN passes through, while the table case above turns it into 0. The check uses
// isnan because NaN compares unequal to itself.
TEST(DirectModes, NotANumberWithoutTableStaysNotANumber) {
  Harness h(compiled::DirectAbsolute{nullptr, 0.0f, false});
  EXPECT_TRUE(std::isnan(*h.value(std::numeric_limits<float>::quiet_NaN())));
}

TEST(RateControl, FirstStepPauseCapAndSnap) {
  // The first call has no earlier one to measure time from, yet it moves by 0.004, which is rate
  // 2.0 over 2 ms. The 5 s pause then adds 2.0 * 0.1 = 0.2 instead of 10.
  Harness h(compiled::RateControl{nullptr, 2.0f, 0.0f, 0.0f, 1.0f, 0.0f});
  EXPECT_NEAR(*h.value(1.0f), 0.004f, 1e-6f);
  h.clock.advance(5s);
  EXPECT_NEAR(*h.value(1.0f), 0.204f, 1e-5f);  // dt capped at 0.1 s
  h.clock.advance(10ms);
  EXPECT_NEAR(*h.value(0.0f), 0.204f, 1e-5f);  // at rest: unchanged value still answered
}

// A first step covers just a few thousandths, so reaching -1 at once shows that the state starts
// at the lower bound chosen for this target, not at 0.
TEST(RateControl, ReverserStartsAtMinusOne) {
  profiles::Binding b;
  b.target = "reverser";
  b.mode =
      profiles::binding_mode::RateControl{1.0f, 0.0f, "linear", std::nullopt, std::nullopt, 0.0f};
  Harness h(compile_mode(b, std::nullopt));
  EXPECT_FLOAT_EQ(*h.value(-1.0f), -1.0f);
}

TEST(RateControl, CrossedOrMissingBoundsStaySilent) {
  // NaN makes every ordered comparison false, so a plain lo > hi test would let it through; both
  // kinds of bad bounds must end in no output.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (auto [lo, hi] : {std::pair{1.0f, 0.0f}, std::pair{nan, 1.0f}, std::pair{0.0f, nan}}) {
    Harness h(compiled::RateControl{nullptr, 2.0f, 0.0f, lo, hi, 0.0f});
    EXPECT_TRUE(h.axis(1.0f).empty());
  }
}

TEST(SpringDetent, RepeatLatchAndRelease) {
  // Repeating starts at 0.2 and the latch at 0.9; rates run from 1 to 10 steps per second. A step
  // emits 0.5, the latch emits 1.
  Harness h(compiled::SpringDetent{0.2f, 0.9f, 1.0f, 10.0f, 0.5f, AxisRangeSymmetry::Symmetric});
  EXPECT_EQ(h.value(0.2f), 0.5f);  // steps at once
  h.clock.advance(999ms);
  EXPECT_EQ(h.value(0.2f), std::nullopt);
  h.clock.advance(1ms);
  EXPECT_EQ(h.value(0.2f), 0.5f);
  // The rate grows linearly between the two thresholds: 0.55 is halfway from 0.2 to 0.9, so it is
  // 1 + 0.5 * 9 = 5.5 per second. The wait counts from the last step but uses the present
  // deflection.
  h.clock.advance(181ms);  // at 0.55 the interval is round(1000 / 5.5) = 182 ms
  EXPECT_EQ(h.value(0.55f), std::nullopt);
  h.clock.advance(1ms);
  EXPECT_EQ(h.value(0.55f), 0.5f);
  EXPECT_EQ(h.value(0.95f), 1.0f);
  EXPECT_EQ(h.value(0.97f), std::nullopt);
  // Leaving the latch emits 0 first, even though 0.5 lies in the repeat zone; the step waits for
  // the next call.
  EXPECT_EQ(h.value(0.5f), 0.0f);
  EXPECT_EQ(h.value(0.5f), 0.5f);  // re-entering the repeat zone steps at once
  // Falling out of the repeat zone is silent, unlike leaving the latch.
  EXPECT_EQ(h.value(0.1f), std::nullopt);
}

TEST(SpringDetent, StepIsClampedAndRateWithoutHold) {
  // A step of 0 is raised to 0.01. The sign of -3.0 is dropped before the upper limit applies,
  // since clamping the signed value would give 0.01 instead of 0.99.
  for (auto [step, want] : {std::pair{0.0f, 0.01f}, std::pair{-3.0f, 0.99f}}) {
    Harness h(compiled::SpringDetent{0.2f, std::nullopt, 1.0f, 10.0f, step, {}});
    EXPECT_EQ(h.value(0.3f), want);
  }
  Harness h(compiled::SpringDetent{0.2f, std::nullopt, 1.0f, 10.0f, 0.5f, {}});
  EXPECT_EQ(h.value(1.0f), 0.5f);  // never latches
  h.clock.advance(100ms);          // full deflection: max rate, 100 ms
  EXPECT_EQ(h.value(1.0f), 0.5f);
  // A NaN rate yields no usable interval, so even the immediate first step is withheld.
  Harness nan_rate(compiled::SpringDetent{
      0.2f, std::nullopt, std::numeric_limits<float>::quiet_NaN(), 10.0f, 0.5f, {}});
  EXPECT_TRUE(nan_rate.axis(0.5f).empty());
}

TEST(SpringMode, HoldsReleasesAndReverses) {
  // Release is measured back from the furthest point reached, not from the activation threshold:
  // after a peak of 0.5 and a release distance of 0.1, 0.42 still holds and 0.39 lets go, though
  // it is well above 0.15.
  Harness h(compiled::SpringMode{"inc", "dec", 0.15f, 0.1f, false, {}});
  auto out = h.axis(0.3f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (ModeOutput{Kind::Key, 1.0f, 0, "inc"}));
  EXPECT_TRUE(h.axis(0.5f).empty());
  EXPECT_TRUE(h.axis(0.42f).empty());
  out = h.axis(0.39f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (ModeOutput{Kind::Key, 0.0f, 0, "inc"}));
  // Presses "inc" again, so that the swing to the other side has a key to release. The old key
  // must go up before the new one goes down.
  h.axis(0.5f);
  out = h.axis(-0.3f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (ModeOutput{Kind::Key, 0.0f, 0, "inc"}));
  EXPECT_EQ(out[1], (ModeOutput{Kind::Key, 1.0f, 0, "dec"}));
}

TEST(SpringMode, CompiledThresholdsAreClamped) {
  // The activation of 0.5 is cut to 0.2 and the absent release distance becomes 0.1. The given key
  // pair supplies both keys.
  profiles::Binding b;
  b.target = "throttle";
  b.mode = profiles::binding_mode::SpringMode{{}, 0.5, std::nullopt, {}};
  auto m = std::get<compiled::SpringMode>(compile_mode(b, mapper::mode::KeyPair{"up", "down"}));
  EXPECT_FLOAT_EQ(m.activation_threshold, 0.2f);
  EXPECT_FLOAT_EQ(m.release_threshold, 0.1f);
  EXPECT_EQ(m.increase_key, "up");
  // The opposite limits: 0.001 is raised to 0.01 and 0.9 is cut to 0.2. Without a key pair the
  // binding's target serves as the key.
  b.mode = profiles::binding_mode::SpringMode{{}, 0.001, 0.9, {}};
  m = std::get<compiled::SpringMode>(compile_mode(b, std::nullopt));
  EXPECT_FLOAT_EQ(m.activation_threshold, 0.01f);
  EXPECT_FLOAT_EQ(m.release_threshold, 0.2f);
  EXPECT_EQ(m.decrease_key, "throttle");
}

TEST(SnapPositions, NearestWithEarlierTieAndNoRepeat) {
  // 0.25 is equally far from 0 and 0.5, so the earlier entry wins. 0.35 still snaps to 0.5, which
  // was already emitted, so nothing follows.
  Harness h(compiled::SnapPositions{{0.0f, 0.5f, 1.0f}});
  EXPECT_EQ(h.value(0.25f), 0.0f);
  EXPECT_EQ(h.value(0.3f), 0.5f);
  EXPECT_EQ(h.value(0.35f), std::nullopt);
  Harness empty(compiled::SnapPositions{});
  EXPECT_TRUE(empty.axis(0.3f).empty());
}

// Copies each key into a string of its own and pairs it with its hold time, so whole tap sequences
// compare in one check.
std::vector<std::pair<std::string, std::uint32_t>> taps(const std::vector<ModeOutput>& out) {
  std::vector<std::pair<std::string, std::uint32_t>> r;
  for (const auto& o : out) {
    EXPECT_EQ(o.kind, Kind::KeyTap);
    r.emplace_back(std::string(o.key), o.hold_ms);
  }
  return r;
}

TEST(NotchKeyboard, TapsEveryCrossedNotchInOrder) {
  using T = std::vector<std::pair<std::string, std::uint32_t>>;
  // A notch counts as crossed when the axis lands on it from either side: falling from 0.8 to 0.5
  // taps for 0.75 and 0.5, and rising from 0.2 to 0.25 taps again. The notch at 0.75 has its own
  // hold of 40 ms; the others take the default of 100.
  Harness h(make_notch_keyboard({{0.25f, {}}, {0.5f, {}}, {0.75f, 40u}}, "up", "down", 100, false));
  EXPECT_EQ(taps(h.axis(0.8f)), (T{{"up", 100}, {"up", 100}, {"up", 40}}));
  EXPECT_EQ(taps(h.axis(0.5f)), (T{{"down", 40}, {"down", 100}}));
  EXPECT_EQ(taps(h.axis(0.2f)), (T{{"down", 100}}));
  EXPECT_EQ(taps(h.axis(0.25f)), (T{{"up", 100}}));
  EXPECT_TRUE(h.axis(0.25f).empty());

  // The notches are given out of order; 0.6 must still cross just 0.25 and 0.5.
  Harness fresh(
      make_notch_keyboard({{0.75f, {}}, {0.25f, {}}, {0.5f, {}}}, "up", "down", 100, false));
  EXPECT_EQ(taps(fresh.axis(0.6f)), (T{{"up", 100}, {"up", 100}}));
  // Inversion flips the axis before the comparison, so -0.6 counts as 0.6 and passes the notch at
  // 0.5.
  Harness inverted(make_notch_keyboard({{0.5f, {}}}, "up", "down", 10, true));
  EXPECT_TRUE(inverted.axis(0.6f).empty());
  EXPECT_EQ(taps(inverted.axis(-0.6f)), (T{{"up", 10}}));
}

TEST(AxisModes, ForeignStateAndButtonModesGiveNothing) {
  Harness h(compiled::SnapPositions{{0.0f}});
  // A state of another mode's type must be neither used nor replaced, so the toggle has to remain
  // on afterwards.
  h.state = state::Toggle{true};
  EXPECT_TRUE(h.axis(0.0f).empty());
  EXPECT_TRUE(std::get<state::Toggle>(h.state).on);
  Harness momentary(compiled::Momentary{});
  EXPECT_TRUE(momentary.axis(1.0f).empty());
}

TEST(ButtonModes, MomentaryToggleMacro) {
  Harness m(compiled::Momentary{});
  EXPECT_EQ(m.button(true), 1.0f);
  EXPECT_EQ(m.button(false), 0.0f);
  // Toggle flips on the press and ignores the release, so the second press gives 0.
  Harness t(compiled::Toggle{});
  EXPECT_EQ(t.button(true), 1.0f);
  EXPECT_EQ(t.button(false), std::nullopt);
  EXPECT_EQ(t.button(true), 0.0f);
  Harness mac(compiled::Macro{"startup"});
  EXPECT_EQ(mac.button(true), 1.0f);
  EXPECT_EQ(mac.button(false), std::nullopt);
  Harness axis_mode(compiled::DirectAbsolute{});
  EXPECT_EQ(axis_mode.button(true), std::nullopt);
}

TEST(ButtonModes, IncrementalStepsAndRepeats) {
  // The running total starts at 0 and isn't held at 0 from below, so two separate presses reach
  // -0.2.
  Harness dec(compiled::Incremental{0.1f, AxisDirection::Decrease, 0, 0});
  EXPECT_FLOAT_EQ(*dec.button(true), -0.1f);
  EXPECT_EQ(dec.button(true), std::nullopt);  // rate 0 never repeats
  dec.button(false);
  EXPECT_FLOAT_EQ(*dec.button(true), -0.2f);

  // Repeats come from evaluating the held button again. At 300 ms the 500 ms delay is still
  // running; at 600 ms it is over. Rate 4 then means 250 ms between steps, so 100 ms is too soon
  // and 260 ms is enough.
  Harness h(compiled::Incremental{1.0f, AxisDirection::Increase, 500, 4});
  EXPECT_EQ(h.button(true), 1.0f);
  h.clock.advance(300ms);
  EXPECT_EQ(h.button(true), std::nullopt);
  h.clock.advance(300ms);
  EXPECT_EQ(h.button(true), 2.0f);
  h.clock.advance(100ms);
  EXPECT_EQ(h.button(true), std::nullopt);
  h.clock.advance(160ms);
  EXPECT_EQ(h.button(true), 3.0f);

  // With a delay of 0 the first repeat still waits one interval, 1000 / 3 = 333 ms in whole
  // milliseconds.
  Harness no_delay(compiled::Incremental{1.0f, AxisDirection::Increase, 0, 3});
  no_delay.button(true);
  no_delay.clock.advance(332ms);
  EXPECT_EQ(no_delay.button(true), std::nullopt);
  no_delay.clock.advance(1ms);
  EXPECT_EQ(no_delay.button(true), 2.0f);
}

TEST(ButtonModes, RelativeClampsAndIgnoresHeldPress) {
  // The fifth press is already at the upper bound and still answers 1.0. Quarters are exact in
  // binary floating point, so the vectors can be compared with ==.
  Harness h(compiled::Relative{0.25f, 0.0f, 1.0f});
  std::vector<float> seen;
  for (int i = 0; i < 5; ++i) {
    seen.push_back(*h.button(true));
    EXPECT_EQ(h.button(true), std::nullopt);
    h.button(false);
  }
  EXPECT_EQ(seen, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 1.0f}));

  // The value starts at the lower bound, here -1, so the first step of 0.5 gives -0.5.
  Harness wide(compiled::Relative{0.5f, -1.0f, 1.0f});
  wide.state = initial_state(wide.mode);
  std::vector<float> w;
  for (int i = 0; i < 4; ++i) {
    w.push_back(*wide.button(true));
    wide.button(false);
  }
  EXPECT_EQ(w, (std::vector<float>{-0.5f, 0.0f, 0.5f, 1.0f}));

  Harness crossed(compiled::Relative{0.5f, 1.0f, -1.0f});
  EXPECT_EQ(crossed.button(true), std::nullopt);
}

}  // namespace
