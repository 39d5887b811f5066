/*
 * Turns a profile binding's mode into a compiled form, gives that form its starting state, and
 * evaluates it against axis and button input. compile_mode settles defaults, curve tables and
 * notch orders up front, so an evaluation only reads the compiled mode and changes the state
 * passed beside it. evaluate_axis and evaluate_button pick the evaluator by variant index; axis
 * evaluators append zero or more outputs to the caller's vector, while button evaluators return a
 * single result. State must come from initial_state for the same mode, and it carries what spans
 * events: running values, held keys, timestamps and the last position. Time is read from the clock
 * only during an evaluation, so repeats happen when further events arrive, not by a timer.
 */
#include "mapper/mode.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

namespace mapper::mode {
namespace {

// Serves both as the smallest usable divisor in the dead zone and as the smallest axis change that
// counts as movement.
constexpr float kEpsilon = 1.1920929e-7f;  // 2^-23

// Like Rust's signum: NaN stays NaN, -0.0 counts as negative.
float signum(float x) {
  if (std::isnan(x)) return x;
  return std::signbit(x) ? -1.0f : 1.0f;
}

// NaN passes through; the bounds are taken as given (lo <= hi).
float clampf(float v, float lo, float hi) {
  if (std::isnan(v)) return v;
  return v < lo ? lo : (v > hi ? hi : v);
}

float shape_deadzone(float x, float dz) {
  if (std::isnan(x)) return x;
  const float a = std::fabs(x);
  if (dz > a) return 0.0f;
  // A dead zone of 1 leaves nothing to stretch and would divide by zero. Only input at or past the
  // dead zone gets here, so it counts as full deflection.
  if (1.0f - dz < kEpsilon) return signum(x);
  return signum(x) * clampf((a - dz) / (1.0f - dz), 0.0f, 1.0f);
}

// Whole milliseconds from `since` to `now`, 0 when the clock reads earlier, saturated at u32.
std::uint32_t elapsed_ms(common::MonoInstant since, common::MonoInstant now) {
  // Without this an earlier clock reading would give a negative count, which the unsigned cast
  // below would turn into a huge wait.
  if (now <= since) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
  return ms > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(ms);
}

void push_value(std::vector<ModeOutput>& out, float v) {
  out.push_back(ModeOutput{ModeOutput::Kind::Value, v, 0, {}});
}

void push_key(std::vector<ModeOutput>& out, std::string_view key, float v) {
  out.push_back(ModeOutput{ModeOutput::Kind::Key, v, 0, key});
}

void eval_direct_absolute(const compiled::DirectAbsolute& m, float x,
                          std::vector<ModeOutput>& out) {
  // The lower clamp folds the negative half onto 0. Inversion comes last, after the curve, so with
  // no curve an input of -0.5 yields 0, or 1 when inverted.
  float v = clampf(shape_deadzone(x, m.deadzone), 0.0f, 1.0f);
  if (m.table) v = curve_lookup(*m.table, v);
  if (m.invert) v = 1.0f - v;
  push_value(out, v);
}

void eval_direct_bipolar(const compiled::DirectBipolar& m, float x, std::vector<ModeOutput>& out) {
  const float r = shape_deadzone(x, m.deadzone);
  float mag = std::fabs(r);
  // The curve sees only the magnitude, at most 1, and the sign is put back afterwards, so both
  // halves follow the same shape. With dz 0.2 and x -0.6 the curve is asked for 0.5 and its answer
  // is negated.
  if (m.table) mag = curve_lookup(*m.table, std::min(1.0f, mag));
  float v = signum(r) * mag;
  if (m.invert) v = -v;
  push_value(out, v);
}

void eval_unipolar(const compiled::UnipolarFromBipolar& m, float x, std::vector<ModeOutput>& out) {
  // NaN has to leave early: std::min(1.0f, NaN) returns 1.0f, so it would otherwise come out as
  // full deflection.
  if (std::isnan(x)) return push_value(out, x);
  const float v = m.fold == UnipolarFold::AbsoluteValue ? std::fabs(x) : std::max(x, 0.0f);
  push_value(out, std::min(1.0f, v));
}

// Treats the deflection as a speed and adds speed times elapsed time to the stored value. The
// value stays where it is when the axis returns to centre, and it is emitted on each evaluation
// with usable bounds, changed or not.
void eval_rate_control(const compiled::RateControl& m, state::RateControl& s, float x,
                       const common::Clock& clock, std::vector<ModeOutput>& out) {
  // Bounds that cannot clamp (crossed, or not numbers) leave the binding silent.
  if (!(m.clamp_min <= m.clamp_max)) return;
  const auto now = clock.now_mono();
  // The first event has no predecessor to measure from, so a nominal 2 ms step stands in.
  float dt = 0.002f;
  if (s.last_tick) {
    const auto elapsed = now > *s.last_tick ? now - *s.last_tick : common::MonoInstant::duration{};
    // Caps the step so that a pause between events causes no jump. At full deflection and a
    // max_rate of 0.5, a gap of 3 s moves the value by 0.05, not 1.5.
    dt = std::min(0.1f, std::chrono::duration<float>(elapsed).count());
  }
  s.last_tick = now;
  const float r = shape_deadzone(x, m.deadzone);
  const float a = std::fabs(r);
  // The comparison is false for NaN, so a bad reading leaves the stored value untouched instead of
  // spoiling it for later events.
  if (a > m.zero_snap_threshold) {
    const float mag = m.table ? curve_lookup(*m.table, std::min(1.0f, a)) : a;
    s.value = clampf(s.value + dt * signum(r) * mag * m.max_rate, m.clamp_min, m.clamp_max);
  }
  push_value(out, s.value);
}

// Splits the deflection into three zones. Below the activation threshold it is idle; from there to
// the hold threshold it emits a small step at a rate that grows with deflection; at the hold
// threshold it emits 1 once and stays quiet. Leaving the hold emits a single 0. The direction
// setting picks which half of the axis counts, or both.
void eval_spring_detent(const compiled::SpringDetent& m, state::SpringDetent& s, float x,
                        const common::Clock& clock, std::vector<ModeOutput>& out) {
  float e = std::fabs(x);
  if (m.direction == AxisRangeSymmetry::PositiveOnly) e = std::isnan(x) ? x : std::max(x, 0.0f);
  if (m.direction == AxisRangeSymmetry::NegativeOnly) e = std::isnan(x) ? x : std::max(-x, 0.0f);
  // NaN is handled like a return to centre, so a hold in progress is still ended with its 0.
  if (std::isnan(e) || e < m.activation_threshold) {
    s.last_step.reset();
    if (s.holding) {
      s.holding = false;
      push_value(out, 0.0f);
    }
    return;
  }
  // The larger threshold decides, so the hold can't begin below activation. Clearing last_step
  // means the stepping zone starts fresh after a hold.
  if (m.hold_threshold && e >= std::fmax(m.activation_threshold, *m.hold_threshold)) {
    s.last_step.reset();
    if (s.holding) return;
    s.holding = true;
    return push_value(out, 1.0f);
  }
  // Coming back from the hold into the stepping zone sends only the closing 0. The next event in
  // that zone steps at once, because last_step is empty.
  if (s.holding) {
    s.holding = false;
    s.last_step.reset();
    return push_value(out, 0.0f);
  }
  // A repeat rate that is not a number has no interval: stay silent.
  if (std::isnan(m.min_repeat_hz)) return;
  const auto now = clock.now_mono();
  const float lo = std::clamp(m.min_repeat_hz, 0.1f, 20.0f);
  // fmax ignores a NaN maximum and lifts one below lo, so the range is never crossed and the rate
  // then simply stays at lo.
  const float hi = clampf(std::fmax(lo, m.max_repeat_hz), lo, 20.0f);
  if (s.last_step) {
    const float upper = m.hold_threshold ? *m.hold_threshold : 1.0f;
    // The 0.001 floor keeps the divisor above zero when the hold threshold equals the activation
    // threshold or lies below it.
    const float span = std::fmax(m.activation_threshold + 0.001f, upper) - m.activation_threshold;
    const float f = std::clamp((e - m.activation_threshold) / span, 0.0f, 1.0f);
    const float rate = lo + (hi - lo) * (std::isnan(f) ? 0.0f : f);
    // Halfway through the zone with lo 2 and hi 10, the rate is 6 Hz and the interval rounds to
    // 167 ms. The rate is worked out anew per event, so pushing further shortens a wait already
    // running.
    const auto interval =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(1000.0f / rate)));
    if (elapsed_ms(*s.last_step, now) < interval) return;
  }
  s.last_step = now;
  // Keeps a numeric step strictly between the 0 and 1 that mark the end and start of a hold.
  push_value(out, std::clamp(std::fabs(m.step_on_commit), 0.01f, 0.99f));
}

// Presses a key when the axis moves outward past the activation threshold and releases it once the
// axis falls back far enough from its furthest point, not at a fixed position. At most one of the
// two keys is held at a time, recorded in held_key.
void eval_spring_mode(const compiled::SpringMode& m, state::SpringMode& s, float x,
                      std::vector<ModeOutput>& out) {
  if (m.invert) x = -x;
  bool up = false;
  bool down = false;
  const float dx = x - s.last;
  if (std::fabs(dx) > kEpsilon) {
    // Summing small changes lets slow movement count. Three moves of 0.0004 add up to 0.0012,
    // which passes 0.001, reports "up" and leaves 0.0002 for the next event.
    s.motion += dx;
    if (s.motion > 0.001f) {
      up = true;
      s.motion = std::max(s.motion - 0.001f, 0.0f);
    } else if (s.motion < -0.001f) {
      down = true;
      s.motion = std::min(s.motion + 0.001f, 0.0f);
    }
  }
  // Both movement and position are needed: an axis resting beyond the threshold presses nothing
  // until it moves outward again.
  const bool up_trigger =
      up && x >= m.activation_threshold && m.direction != AxisRangeSymmetry::NegativeOnly;
  const bool down_trigger =
      down && x <= -m.activation_threshold && m.direction != AxisRangeSymmetry::PositiveOnly;
  using state::HeldKey;
  // The anchor is the position from which the release distance is measured. Clearing motion keeps
  // leftover travel from counting towards the next decision.
  auto hold = [&](HeldKey key) {
    s.held_key = key;
    s.anchor = x;
    s.motion = 0.0f;
  };
  auto let_go = [&] {
    s.held_key = HeldKey::None;
    s.anchor = 0.0f;
    s.motion = 0.0f;
  };
  switch (s.held_key) {
    case HeldKey::None:
      if (up_trigger) {
        push_key(out, m.increase_key, 1.0f);
        hold(HeldKey::Increase);
      } else if (down_trigger) {
        push_key(out, m.decrease_key, 1.0f);
        hold(HeldKey::Decrease);
      }
      break;
    case HeldKey::Increase:
      // The anchor follows the axis outward, ignoring steps of 0.005 or less. Pressed at 0.3 and
      // pushed to 0.6 with a release threshold of 0.1, the key is let go at about 0.5.
      if (x > s.anchor + 0.005f) s.anchor = x;
      // A jump straight to the other side is tested before the plain release, since it would
      // satisfy both. The old key goes up before the new one goes down, so they never overlap.
      if (down_trigger) {
        push_key(out, m.increase_key, 0.0f);
        push_key(out, m.decrease_key, 1.0f);
        hold(HeldKey::Decrease);
      } else if (x <= s.anchor - m.release_threshold) {
        push_key(out, m.increase_key, 0.0f);
        let_go();
      }
      break;
    case HeldKey::Decrease:
      if (x < s.anchor - 0.005f) s.anchor = x;
      if (up_trigger) {
        push_key(out, m.decrease_key, 0.0f);
        push_key(out, m.increase_key, 1.0f);
        hold(HeldKey::Increase);
      } else if (x >= s.anchor + m.release_threshold) {
        push_key(out, m.decrease_key, 0.0f);
        let_go();
      }
      break;
  }
  // Stored after inversion, so the next difference is taken in the same orientation.
  s.last = x;
}

// Picks the nearest listed position and emits it only when the choice changes. With positions 0,
// 0.5 and 1, an input of 0.3 selects 0.5, while 0.25 is a tie and selects 0.
void eval_snap(const compiled::SnapPositions& m, state::SnapPositions& s, float x,
               std::vector<ModeOutput>& out) {
  if (m.positions.empty()) return;
  std::size_t best = 0;
  float best_distance = std::fabs(m.positions[0] - x);
  for (std::size_t i = 1; i < m.positions.size(); ++i) {
    const float d = std::fabs(m.positions[i] - x);
    // Strictly nearer only: a tie keeps the earlier position, NaN never wins.
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  // The index is empty at first, so the first event emits its position even if the axis hasn't
  // moved.
  if (s.index && *s.index == best) return;
  s.index = best;
  push_value(out, m.positions[best]);
}

// Stability keeps notches at the same position in their listed order in both directions, which is
// why the descending order is not simply the ascending one reversed.
std::vector<std::uint32_t> stable_order(const std::vector<compiled::Notch>& notches,
                                        bool ascending) {
  std::vector<std::uint32_t> order(notches.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return ascending ? notches[a].pos < notches[b].pos : notches[a].pos > notches[b].pos;
  });
  return order;
}

// Taps a key for each notch crossed since the previous event, in the order the axis passed them,
// so one fast move over several notches loses none.
void eval_notch(const compiled::NotchKeyboard& m, state::NotchKeyboard& s, float x,
                std::vector<ModeOutput>& out) {
  if (m.invert) x = -x;
  const float previous = s.last;
  s.last = x;
  if (m.notches.empty() || std::fabs(x - previous) < kEpsilon) return;
  const bool rising = x > previous;
  auto tap = [&](const compiled::Notch& n) {
    out.push_back(ModeOutput{ModeOutput::Kind::KeyTap, 0.0f, n.hold_ms.value_or(m.hold_ms),
                             rising ? std::string_view(m.up_key) : std::string_view(m.down_key)});
  };
  const auto& cached = rising ? m.ascending : m.descending;
  // A mode built without make_notch_keyboard sorts here instead.
  const auto order = cached.size() == m.notches.size() ? std::vector<std::uint32_t>{}
                                                       : stable_order(m.notches, rising);
  // An empty order means the cached one fits. A freshly sorted order can't be empty, because a
  // mode with no notches has already returned.
  const auto& use = order.empty() ? cached : order;
  for (const auto i : use) {
    const auto& n = m.notches[i];
    // The start of the move is excluded and its end included, so landing on a notch taps once and
    // moving on doesn't tap it again. Going from 0.2 to 0.5 taps notches at 0.25 and 0.5; going on
    // to 0.7 taps neither.
    if (rising ? (previous < n.pos && n.pos <= x) : (x <= n.pos && n.pos < previous)) tap(n);
  }
}

// The rate must not be 0; the caller checks that first. Division rounds down, so 3 Hz gives 333
// ms, and a rate above 1000 gives 0, which lets each event through.
std::uint32_t repeat_interval_ms(std::uint32_t rate_hz) { return 1000 / rate_hz; }

// Steps at once on the press, then again on further pressed events once the delay and the repeat
// interval have both passed. With a 400 ms delay at 10 Hz, pressed events at 0, 300, 400, 450 and
// 500 ms step at 0, 400 and 500. Release clears the timing but keeps the value, so the next press
// continues from it.
ButtonOutput eval_incremental(const compiled::Incremental& m, state::Incremental& s, bool pressed,
                              const common::Clock& clock) {
  if (!pressed) {
    if (s.held) {
      s.held = false;
      s.first_press.reset();
      s.last_repeat.reset();
    }
    return {};
  }
  const float delta = m.direction == AxisDirection::Decrease ? -m.step : m.step;
  const auto now = clock.now_mono();
  if (!s.held) {
    s.held = true;
    s.first_press = now;
    s.last_repeat = now;
    s.value += delta;
    return {true, s.value};
  }
  if (!s.first_press || elapsed_ms(*s.first_press, now) < m.repeat_delay_ms) return {};
  if (m.repeat_rate_hz == 0 || !s.last_repeat ||
      elapsed_ms(*s.last_repeat, now) < repeat_interval_ms(m.repeat_rate_hz)) {
    return {};
  }
  s.last_repeat = now;
  s.value += delta;
  return {true, s.value};
}

ButtonOutput eval_relative(const compiled::Relative& m, state::Relative& s, bool pressed,
                           const common::Clock& clock) {
  if (!pressed) {
    if (s.held) {
      s.held = false;
      s.pressed_at.reset();
    }
    return {};
  }
  if (s.held) return {};
  // Bounds that cannot clamp (crossed, or not numbers) leave the binding silent.
  if (!(m.clamp_min <= m.clamp_max)) return {};
  s.held = true;
  s.pressed_at = clock.now_mono();
  s.value = clampf(s.value + m.step, m.clamp_min, m.clamp_max);
  return {true, s.value};
}

// NaN is kept rather than replaced, because eval_spring_detent relies on seeing it to stay silent.
float clamp_hz(float hz) { return std::isnan(hz) ? hz : std::clamp(hz, 0.1f, 20.0f); }

// A null table means no curve: the evaluators test for it and use the input unchanged.
compiled::Table table_of(const profiles::CurveDef& def) {
  auto table = curve_table_for(def);
  if (!table) return nullptr;
  return std::make_shared<const CurveTable>(*table);
}

}  // namespace

// A plain copy would still share the curve table through its pointer, so the copy gets a table of
// its own.
CompiledMode copy_mode(const CompiledMode& mode) {
  CompiledMode copy = mode;
  auto own = [](compiled::Table& table) {
    if (table) table = std::make_shared<const CurveTable>(*table);
  };
  std::visit(
      [&](auto& m) {
        // Modes without a table member drop out at compile time, so a new mode with a member of
        // that name is covered without a change here.
        if constexpr (requires { m.table; }) own(m.table);
      },
      copy);
  return copy;
}

compiled::NotchKeyboard make_notch_keyboard(std::vector<compiled::Notch> notches,
                                            std::string up_key, std::string down_key,
                                            std::uint32_t hold_ms, bool invert) {
  compiled::NotchKeyboard m;
  // Both orders must be built before the notches are moved from, or they would be computed from a
  // vector that no longer holds them.
  m.ascending = stable_order(notches, true);
  m.descending = stable_order(notches, false);
  m.notches = std::move(notches);
  m.up_key = std::move(up_key);
  m.down_key = std::move(down_key);
  m.hold_ms = hold_ms;
  m.invert = invert;
  return m;
}

// Maps each profile mode to its compiled counterpart and fills in the defaults. The key pair
// matters to spring_mode only; without one, both of its keys are the binding's target.
CompiledMode compile_mode(const profiles::Binding& b, const std::optional<KeyPair>& keys) {
  namespace bm = profiles::binding_mode;
  struct Visitor {
    const profiles::Binding& b;
    const std::optional<KeyPair>& keys;
    CompiledMode operator()(const bm::DirectAbsolute&) const {
      return compiled::DirectAbsolute{table_of(b.curve), b.deadzone_center, b.invert};
    }
    CompiledMode operator()(const bm::DirectBipolar&) const {
      return compiled::DirectBipolar{table_of(b.curve), b.deadzone_center, b.invert};
    }
    CompiledMode operator()(const bm::UnipolarFromBipolar& m) const {
      return compiled::UnipolarFromBipolar{m.fold};
    }
    CompiledMode operator()(const bm::RateControl& m) const {
      // Only the "reverser" target runs below zero by default; an explicit clamp_min overrides
      // this for any target.
      const float default_min = b.target == "reverser" ? -1.0f : 0.0f;
      // This mode brings its own curve and dead zone, so the binding's general ones are not used
      // here.
      return compiled::RateControl{table_of(profiles::CurveDef(std::in_place_index<0>, m.curve)),
                                   m.max_rate,
                                   m.deadzone_center,
                                   m.clamp_min.value_or(default_min),
                                   m.clamp_max.value_or(1.0f),
                                   m.zero_snap_threshold};
    }
    CompiledMode operator()(const bm::SpringDetent& m) const {
      // Without an explicit maximum the rate follows from hold_ms: 200 ms gives 5 Hz, and 20 ms
      // gives 50, which clamp_hz cuts to 20. A hold_ms of 0 gives 6 Hz and avoids the division.
      float max_hz =
          m.max_repeat_hz.value_or(m.hold_ms > 0 ? 1000.0f / static_cast<float>(m.hold_ms) : 6.0f);
      return compiled::SpringDetent{m.activation_threshold,    m.hold_threshold,
                                    clamp_hz(m.min_repeat_hz), clamp_hz(max_hz),
                                    m.step_on_commit,          m.direction};
    }
    CompiledMode operator()(const bm::SpringMode& m) const {
      // A NaN threshold stays NaN, and comparisons with it are false, so it can't trigger a press
      // or a release.
      auto threshold = [](double v) {
        const auto f = static_cast<float>(v);
        return std::isnan(f) ? f : std::clamp(f, 0.01f, 0.2f);
      };
      compiled::SpringMode out;
      out.increase_key = keys ? keys->increase : b.target;
      out.decrease_key = keys ? keys->decrease : b.target;
      out.activation_threshold = threshold(m.activation_threshold);
      out.release_threshold = threshold(m.release_threshold.value_or(0.1));
      out.invert = b.invert;
      out.direction = m.direction;
      return out;
    }
    CompiledMode operator()(const bm::Incremental& m) const {
      return compiled::Incremental{m.step, m.direction, m.repeat_delay_ms, m.repeat_rate_hz};
    }
    CompiledMode operator()(const bm::Relative& m) const {
      return compiled::Relative{m.step, m.clamp_min.value_or(0.0f), m.clamp_max.value_or(1.0f)};
    }
    CompiledMode operator()(const bm::SnapPositions& m) const {
      return compiled::SnapPositions{m.positions};
    }
    CompiledMode operator()(const bm::NotchKeyboard& m) const {
      std::vector<compiled::Notch> notches;
      notches.reserve(m.notches.size());
      for (const auto& n : m.notches) {
        if (const auto* pos = std::get_if<float>(&n)) {
          // A bare position has no hold time of its own; eval_notch then falls back to the mode's
          // hold_ms.
          notches.push_back({*pos, std::nullopt});
        } else {
          const auto& ext = std::get<profiles::notch_entry::Extended>(n);
          notches.push_back({ext.pos, ext.hold_ms});
        }
      }
      return make_notch_keyboard(std::move(notches), m.up_key, m.down_key, m.hold_ms, b.invert);
    }
    CompiledMode operator()(const bm::Momentary&) const { return compiled::Momentary{}; }
    CompiledMode operator()(const bm::Toggle&) const { return compiled::Toggle{}; }
    CompiledMode operator()(const bm::Macro& m) const { return compiled::Macro{m.name}; }
  };
  return std::visit(Visitor{b, keys}, b.mode);
}

// The case numbers are positions in the CompiledMode variant, so reordering its alternatives means
// changing this switch and both evaluate functions.
ModeState initial_state(const CompiledMode& mode) {
  switch (mode.index()) {
    case 3:
      // The value starts at the lower bound rather than 0, so a range of -1 to 1 begins at -1. The
      // empty time makes the first event use the nominal step.
      return state::RateControl{std::nullopt, std::get<3>(mode).clamp_min};
    case 4:
      return state::SpringDetent{};
    case 5:
      return state::SpringMode{};
    case 6:
      return state::Incremental{};
    case 7:
      return state::Relative{false, std::nullopt, std::get<7>(mode).clamp_min};
    case 8:
      return state::SnapPositions{};
    case 9:
      return state::NotchKeyboard{};
    case 11:
      return state::Toggle{};
    default:
      return state::Stateless{};
  }
}

// Appends to out without clearing it. A state of the wrong kind makes the stateful modes do
// nothing instead of throwing, and button modes end in the default case without output.
void evaluate_axis(const CompiledMode& mode, ModeState& st, float x, const common::Clock& clock,
                   std::vector<ModeOutput>& out) {
  switch (mode.index()) {
    case 0:
      return eval_direct_absolute(std::get<0>(mode), x, out);
    case 1:
      return eval_direct_bipolar(std::get<1>(mode), x, out);
    case 2:
      return eval_unipolar(std::get<2>(mode), x, out);
    case 3:
      if (auto* s = std::get_if<state::RateControl>(&st)) {
        eval_rate_control(std::get<3>(mode), *s, x, clock, out);
      }
      return;
    case 4:
      if (auto* s = std::get_if<state::SpringDetent>(&st)) {
        eval_spring_detent(std::get<4>(mode), *s, x, clock, out);
      }
      return;
    case 5:
      if (auto* s = std::get_if<state::SpringMode>(&st)) {
        // A reversal emits two keys, a release and a press, which is the most one event produces
        // here.
        out.reserve(out.size() + 2);
        eval_spring_mode(std::get<5>(mode), *s, x, out);
      }
      return;
    case 8:
      if (auto* s = std::get_if<state::SnapPositions>(&st))
        eval_snap(std::get<8>(mode), *s, x, out);
      return;
    case 9:
      if (auto* s = std::get_if<state::NotchKeyboard>(&st))
        eval_notch(std::get<9>(mode), *s, x, out);
      return;
    default:
      return;
  }
}

// Handles the button modes; axis modes give an empty result. Which edges count depends on the
// mode: some act on press alone, others need the release to reset their state.
ButtonOutput evaluate_button(const CompiledMode& mode, ModeState& st, bool pressed,
                             const common::Clock& clock) {
  switch (mode.index()) {
    case 6:
      if (auto* s = std::get_if<state::Incremental>(&st)) {
        return eval_incremental(std::get<6>(mode), *s, pressed, clock);
      }
      return {};
    case 7:
      if (auto* s = std::get_if<state::Relative>(&st)) {
        return eval_relative(std::get<7>(mode), *s, pressed, clock);
      }
      return {};
    // Both edges are reported, so the output follows the button up as well as down.
    case 10:
      return {true, pressed ? 1.0f : 0.0f};
    case 11:
      // A release neither changes the state nor emits, so press, release, press gives 1, nothing,
      // 0 from a fresh state.
      if (!pressed) return {};
      if (auto* s = std::get_if<state::Toggle>(&st)) {
        s->on = !s->on;
        return {true, s->on ? 1.0f : 0.0f};
      }
      return {};
    // Only the press is reported; nothing is sent on release.
    case 12:
      return pressed ? ButtonOutput{true, 1.0f} : ButtonOutput{};
    default:
      return {};
  }
}

}  // namespace mapper::mode
