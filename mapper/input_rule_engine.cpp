/*
 * Runs the input rules of a profile: device events go in, and virtual button and axis events come
 * out beside the events that are passed on. create() parses and validates the rules and installs
 * them, process_event() evaluates them against one event, and tick() does what depends on time
 * alone, namely held-button triggers and the release of taps. The state of each rule lives in its
 * ActiveInputRule, while tap releases wait in one queue shared by the rules. reset() ends outputs
 * that are still on before it drops the rules, so its events must be delivered too.
 */
#include "mapper/input_rule_engine.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "codec/codec.hpp"
#include "profiles/rule_checks.hpp"

namespace mapper {
namespace {

namespace trig = profiles::input_rule_trigger;
namespace out = profiles::input_rule_output;
namespace step = profiles::input_rule_sequence_step;
namespace combo = profiles::modifier_combo_output;
using profiles::input_rule_definition::ModifierCombo;
using profiles::input_rule_definition::Standard;
using Instant = common::MonoInstant;

constexpr std::uint32_t kDefaultTapMs = 75;

Instant add_ms(Instant t, std::uint32_t ms) { return t + std::chrono::milliseconds(ms); }

// now - since, zero when the clock reads earlier.
Instant::duration elapsed(Instant since, Instant now) {
  // Without this test an earlier reading would give a negative duration.
  return now > since ? now - since : Instant::duration::zero();
}

// The bound is inclusive: with ms = 100, a start at 1000 ms is reached at 1100 ms.
bool reached(Instant since, Instant now, std::uint32_t ms) {
  return elapsed(since, now) >= std::chrono::milliseconds(ms);
}

// Needs a virtual_input_id in every alternative of the output variant; a new one without it does
// not compile.
const std::string& output_id(const profiles::InputRuleOutput& o) {
  return std::visit([](const auto& v) -> const std::string& { return v.virtual_input_id; }, o);
}

// The events one call generates, with the engine's tap queue.
struct Emit {
  std::vector<MapperEvent>& events;
  std::vector<PendingTapRelease>& taps;

  void button(const std::string& id, bool pressed) {
    events.emplace_back(event::VirtualButton{id, pressed});
  }
  // Sends the press now and queues the release. A tap at 1000 ms without its own hold time is due
  // at 1075 ms and goes out with the first process_event() or tick() at or after that.
  void tap(const std::string& id, std::optional<std::uint32_t> hold_ms, Instant now) {
    button(id, true);
    taps.push_back({id, add_ms(now, hold_ms.value_or(kDefaultTapMs))});
  }
};

// Cases follow the order of the output variant: tap, hold, release, toggle. Reordering the variant
// would change what rules do without a compile error.
void press_output(ActiveInputRule& r, const profiles::InputRuleOutput& o, Instant now, Emit& emit) {
  const auto& id = output_id(o);
  switch (o.index()) {
    case 0:
      emit.tap(id, std::get<out::TapVirtualButton>(o).hold_ms, now);
      break;
    case 1:
      // A hold that is already on sends no second press, but its status is still set to Active.
      if (!r.output_held) {
        emit.button(id, true);
        r.output_held = true;
      }
      // Replaces the Fired status that the callers set just before, so that order matters.
      r.status = InputRuleStatus::Active;
      break;
    case 2:
      emit.button(id, false);
      r.output_held = false;
      r.toggled = false;
      break;
    case 3:
      r.toggled = !r.toggled;
      emit.button(id, r.toggled);
      break;
  }
}

// Ends a hold output; the other outputs have nothing to end.
void release_output(ActiveInputRule& r, const profiles::InputRuleOutput& o, Emit& emit) {
  // The flag makes sure that a release is sent only after a press by this rule, and only once.
  if (std::holds_alternative<out::HoldVirtualButton>(o) && r.output_held) {
    emit.button(output_id(o), false);
    r.output_held = false;
  }
}

// The cooldown runs from the moment of firing, and a refused attempt does not extend it. With 200
// ms and a firing at 1000 ms, an attempt at 1199 is refused and one at 1200 fires.
void fire(ActiveInputRule& r, const profiles::InputRuleOutput& o, Instant now, Emit& emit) {
  if (r.cooldown_until && now < *r.cooldown_until) {
    r.status = InputRuleStatus::CoolingDown;
    return;
  }
  if (r.rule.cooldown_ms) r.cooldown_until = add_ms(now, *r.rule.cooldown_ms);
  r.status = InputRuleStatus::Fired;
  press_output(r, o, now, emit);
}

// The index is a button number or an axis number depending on the flag, so button 2 and axis 2 of
// one device stay distinct.
bool same_control(const profiles::InputRuleSource& src, std::string_view device,
                  std::uint16_t index, bool button) {
  if (src.device != device) return false;
  if (button) {
    const auto* b = std::get_if<profiles::source_kind::Button>(&src.source_kind);
    return b && b->button == index;
  }
  const auto* a = std::get_if<profiles::source_kind::Axis>(&src.source_kind);
  return a && a->axis == index;
}

void eval_button_trigger(ActiveInputRule& r, const Standard& s, bool p, Instant now, Emit& emit) {
  // Before the first event the button counts as not pressed, so a first event that is a release
  // does not fire a released or changed trigger.
  const bool prev = r.last_pressed.value_or(false);
  // Only a new press starts the hold time; a repeated pressed event leaves held_since alone, so
  // the time is not restarted.
  if (p && r.last_pressed != true) {
    r.held_since = now;
    r.held_fired = false;
  }
  if (!p) {
    r.held_since.reset();
    r.held_fired = false;
  }
  // Stored after the edge test above, which still needs the old value; the switch below uses prev.
  r.last_pressed = p;
  auto release_path = [&] {
    release_output(r, s.output, emit);
    r.status = InputRuleStatus::Idle;
  };
  switch (s.trigger.index()) {
    case 0:  // pressed
      if (!p) return release_path();
      if (prev) {
        r.status = InputRuleStatus::Armed;
      } else {
        fire(r, s.output, now, emit);
      }
      return;
    case 1:  // released
      if (p) {
        r.status = InputRuleStatus::Armed;
      } else if (prev) {
        fire(r, s.output, now, emit);
      } else {
        release_path();
      }
      return;
    case 2:  // changed
      if (p) {
        if (!prev) {
          fire(r, s.output, now, emit);
        } else {
          r.status = InputRuleStatus::Armed;
        }
      } else if (prev) {
        fire(r, s.output, now, emit);
      } else {
        release_path();
      }
      return;
    case 3:  // held: the tick fires it
      if (p) {
        r.status = InputRuleStatus::Armed;
      } else {
        // Also ends a hold output that tick() has switched on for this press.
        release_path();
      }
      return;
  }
}

// Fires once per crossing: latched blocks further firing until the value reaches the release
// point, or the threshold if there is none. With a threshold of 0.8 and a release point of 0.6,
// 0.85 fires, 0.7 changes nothing, 0.5 rearms, and the next value above 0.8 fires again.
void eval_axis_trigger(ActiveInputRule& r, const Standard& s, float v, Instant now, Emit& emit) {
  auto rearm = [&] {
    r.latched = false;
    release_output(r, s.output, emit);
    r.status = InputRuleStatus::Armed;
  };
  if (const auto* t = std::get_if<trig::AxisCrossesAbove>(&s.trigger)) {
    if (r.latched && v <= t->release_point.value_or(t->threshold)) rearm();
    if (!r.latched && v > t->threshold) {
      // Set before fire(), whatever the cooldown decides: a crossing that is refused is used up
      // and is not tried again until the rule rearms.
      r.latched = true;
      fire(r, s.output, now, emit);
    }
  } else if (const auto* t = std::get_if<trig::AxisCrossesBelow>(&s.trigger)) {
    if (r.latched && v >= t->release_point.value_or(t->threshold)) rearm();
    if (!r.latched && v < t->threshold) {
      r.latched = true;
      fire(r, s.output, now, emit);
    }
  } else if (const auto* t = std::get_if<trig::AxisInRange>(&s.trigger)) {
    if (r.latched) {
      const float lo = t->release_min.value_or(t->min);
      const float hi = t->release_max.value_or(t->max);
      // The release range may be wider than the trigger range. With 0.4 to 0.6 and a release_max
      // of 0.65, a value of 0.62 keeps the rule latched although it would not fire it.
      if (lo <= v && v <= hi) return;
      rearm();
    }
    if (t->min <= v && v <= t->max) {
      r.latched = true;
      fire(r, s.output, now, emit);
    }
  }
}

// Advances by at most one step per event. sequence_index is the step awaited next, and an event
// that does not fit leaves it where it is.
void eval_sequence(ActiveInputRule& r, const Standard& s, const trig::Sequence& seq,
                   const MapperEvent& ev, Instant now, Emit& emit) {
  // Also guards the indexing of the steps further down.
  if (seq.steps.empty()) {
    r.status = InputRuleStatus::Blocked;
    return;
  }
  // An event exactly at the deadline still counts. A late one starts over and is then tested as a
  // possible first step.
  if (r.sequence_deadline && *r.sequence_deadline < now) {
    r.sequence_index = 0;
    r.sequence_deadline.reset();
    r.step_started.reset();
  }
  const auto& device = s.source.device;
  const auto& current = seq.steps[r.sequence_index];
  bool counts = false;
  if (const auto* b = std::get_if<event::Button>(&ev)) {
    const std::uint16_t* want = nullptr;
    bool want_pressed = true;
    if (const auto* st = std::get_if<step::ButtonPressed>(&current)) want = &st->button;
    if (const auto* st = std::get_if<step::ButtonReleased>(&current)) {
      want = &st->button;
      want_pressed = false;
    }
    counts = want && b->device == device && b->index == *want && b->pressed == want_pressed;
  } else if (const auto* a = std::get_if<event::Axis>(&ev)) {
    const auto* above = std::get_if<step::AxisAbove>(&current);
    const auto* below = std::get_if<step::AxisBelow>(&current);
    if (above || below) {
      const auto axis = above ? above->axis : below->axis;
      const float threshold = above ? above->threshold : below->threshold;
      const auto min_ms = above ? above->min_ms : below->min_ms;
      const bool met = a->device == device && a->index == axis &&
                       (above ? a->value > threshold : a->value < threshold);
      if (!met) {
        r.step_started.reset();
      } else if (min_ms == 0) {
        counts = true;
      } else {
        if (!r.step_started) r.step_started = now;
        // The time is measured between axis events, as tick() does not look at sequences. With
        // min_ms = 100, a value past the threshold at 1000 ms starts the clock, and a matching
        // event at 1100 ms completes the step.
        counts = reached(*r.step_started, now, min_ms);
      }
    }
  }
  if (!counts) {
    r.status = r.sequence_index == 0 ? InputRuleStatus::Idle : InputRuleStatus::Armed;
    return;
  }
  const bool first = r.sequence_index == 0;
  ++r.sequence_index;
  // The next axis step has to measure its own time.
  r.step_started.reset();
  // The deadline is set once and covers the whole sequence. With a timeout of 500 ms and a first
  // step at 1000 ms, the remaining steps must come by 1500 ms.
  if (first) {
    r.sequence_deadline =
        seq.timeout_ms ? std::optional<Instant>(add_ms(now, *seq.timeout_ms)) : std::nullopt;
  }
  if (r.sequence_index < seq.steps.size()) {
    r.status = InputRuleStatus::Armed;
    return;
  }
  // Cleared before fire(), so the sequence starts from its first step again even when the cooldown
  // refuses the output.
  r.sequence_index = 0;
  r.sequence_deadline.reset();
  fire(r, s.output, now, emit);
}

// An axis output returns to its rest value, and a button that is held or toggled on is released. A
// tap needs nothing here, because its release is already queued.
void release_combo(ActiveInputRule& r, const ModifierCombo& c, Emit& emit) {
  if (const auto* va = std::get_if<combo::VirtualAxis>(&c.output)) {
    if (r.output_held) {
      emit.events.emplace_back(event::VirtualAxis{va->virtual_input_id, va->rest_value});
      r.output_held = false;
    }
  } else if (r.output_held || r.toggled) {
    emit.button(std::get<combo::VirtualButton>(c.output).virtual_input_id, false);
    r.output_held = false;
    r.toggled = false;
  }
}

// Returns whether the event is the modifier's and so kept from the mapper.
bool eval_combo(ActiveInputRule& r, const ModifierCombo& c, const MapperEvent& ev, Instant now,
                Emit& emit) {
  const auto* b = std::get_if<event::Button>(&ev);
  // Tested before the target, so an event that fits both counts as the modifier.
  if (b && same_control(c.modifier, b->device, b->index, true)) {
    r.modifier_down = b->pressed;
    if (b->pressed) {
      r.status = InputRuleStatus::Armed;
    } else {
      release_combo(r, c, emit);
      r.status = InputRuleStatus::Idle;
    }
    return true;
  }
  if (!r.modifier_down) return false;
  const auto* a = std::get_if<event::Axis>(&ev);
  const bool is_target = (a && same_control(c.target, a->device, a->index, false)) ||
                         (b && same_control(c.target, b->device, b->index, true));
  r.status = InputRuleStatus::Armed;
  if (!is_target) return false;
  // The kinds must agree: an axis output follows axis events of the target, and a button output
  // reacts to presses of a target button.
  if (const auto* va = std::get_if<combo::VirtualAxis>(&c.output); va && a) {
    emit.events.emplace_back(event::VirtualAxis{va->virtual_input_id, a->value});
    r.output_held = true;
    r.status = InputRuleStatus::Active;
  } else if (const auto* vb = std::get_if<combo::VirtualButton>(&c.output); vb && b && b->pressed) {
    switch (vb->mode) {
      case profiles::ModifierComboMode::Tap:
        emit.tap(vb->virtual_input_id, vb->hold_ms, now);
        break;
      case profiles::ModifierComboMode::Hold:
        // The target's own release does not end the hold; letting go of the modifier does, through
        // release_combo().
        if (!r.output_held) {
          emit.button(vb->virtual_input_id, true);
          r.output_held = true;
        }
        break;
      case profiles::ModifierComboMode::Toggle:
        r.toggled = !r.toggled;
        emit.button(vb->virtual_input_id, r.toggled);
        break;
    }
    r.status = InputRuleStatus::Fired;
  }
  // The target's event is passed on as well, alongside the output it caused.
  return false;
}

}  // namespace

// These names have to match the codec table below.
std::string_view input_rule_status_name(InputRuleStatus status) {
  switch (status) {
    case InputRuleStatus::Idle:
      return "idle";
    case InputRuleStatus::Armed:
      return "armed";
    case InputRuleStatus::Active:
      return "active";
    case InputRuleStatus::Fired:
      return "fired";
    case InputRuleStatus::CoolingDown:
      return "cooling_down";
    case InputRuleStatus::Blocked:
      return "blocked";
  }
  return "idle";
}

const codec::Enum<InputRuleStatus>& codec_describe(const InputRuleStatus*) {
  using S = InputRuleStatus;
  static const codec::Enum<S> e("InputRuleStatus", {{"idle", S::Idle},
                                                    {"armed", S::Armed},
                                                    {"active", S::Active},
                                                    {"fired", S::Fired},
                                                    {"cooling_down", S::CoolingDown},
                                                    {"blocked", S::Blocked}});
  return e;
}

const codec::Record<InputRuleMonitorEntry>& codec_describe(const InputRuleMonitorEntry*) {
  using T = InputRuleMonitorEntry;
  static const auto r = codec::Record<T>("InputRuleMonitorEntry")
                            .field("rule_id", &T::rule_id)
                            .field("name", &T::name)
                            .field("state", &T::state);
  return r;
}

// Replaces the rules. The old ones are dropped first, so after a failure the engine is empty, and
// the result still carries the release events of the old outputs together with the error.
RuleInstallation InputRuleEngine::create(InputRuleEngine& engine,
                                         const std::vector<nlohmann::json>& virtual_inputs,
                                         const std::vector<nlohmann::json>& input_rules) {
  RuleInstallation result{engine.reset(), {}};
  auto fail = [&](MapperErrorKind kind, std::string detail) {
    result.status = common::unexpected(MapperError{kind, std::move(detail)});
    return std::move(result);
  };
  // Everything is parsed and validated in local vectors before the engine is filled, so a bad rule
  // never leaves part of a set installed.
  std::vector<profiles::VirtualInput> inputs;
  inputs.reserve(virtual_inputs.size());
  for (const auto& v : virtual_inputs) {
    auto read = codec::from_json<profiles::VirtualInput>(v);
    if (!read) return fail(MapperErrorKind::InvalidVirtualInput, read.error().to_string());
    inputs.push_back(std::move(*read));
  }
  std::vector<profiles::InputRule> rules;
  rules.reserve(input_rules.size());
  for (const auto& v : input_rules) {
    auto read = codec::from_json<profiles::InputRule>(v);
    if (!read) return fail(MapperErrorKind::InvalidInputRule, read.error().to_string());
    rules.push_back(std::move(*read));
  }
  if (auto valid = profiles::library::validate_profile_rules(inputs, rules); !valid) {
    return fail(MapperErrorKind::RuleValidation, valid.error().text());
  }
  for (const auto& v : inputs) engine.virtual_input_types_[v.id] = v.type;
  engine.rules_.reserve(rules.size());
  for (auto& r : rules) {
    ActiveInputRule active;
    active.rule = std::move(r);
    engine.rules_.push_back(std::move(active));
  }
  // Called last, when the rules are in place. Right after an install, a disabled rule is what asks
  // for a tick, so that its status can become Blocked.
  if (engine.on_install_ && engine.needs_tick()) engine.on_install_();
  return result;
}

// Sends the due releases and closes the gaps in place, keeping the order of the rest. With taps
// due at 10, 30 and 20 and now = 20, the first and third are sent, and the second moves to slot 0.
void InputRuleEngine::deliver_due_taps(Instant now, std::vector<MapperEvent>& out) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pending_taps_.size(); ++i) {
    auto& tap = pending_taps_[i];
    if (tap.due <= now) {
      out.emplace_back(event::VirtualButton{std::move(tap.virtual_input_id), false});
    } else {
      if (kept != i) pending_taps_[kept] = std::move(tap);
      ++kept;
    }
  }
  pending_taps_.resize(kept);
}

void InputRuleEngine::process_event(MapperEvent ev, Instant now, std::vector<MapperEvent>& out) {
  // Due releases go out ahead of the event, so a tap that has run out is released before the same
  // button can be pressed again.
  deliver_due_taps(now, out);
  // Events beyond the first three alternatives of the variant are never passed on.
  bool pass_on = ev.index() <= 2;
  generated_.clear();
  Emit emit{generated_, pending_taps_};
  for (auto& r : rules_) {
    if (!r.rule.enabled) {
      r.status = InputRuleStatus::Blocked;
      continue;
    }
    if (const auto* c = std::get_if<ModifierCombo>(&r.rule.definition)) {
      // A modifier event is withheld, but the remaining rules still see it.
      if (eval_combo(r, *c, ev, now, emit)) pass_on = false;
      continue;
    }
    const auto& s = std::get<Standard>(r.rule.definition);
    if (const auto* seq = std::get_if<trig::Sequence>(&s.trigger)) {
      eval_sequence(r, s, *seq, ev, now, emit);
    } else if (s.trigger.index() <= 3) {
      const auto* b = std::get_if<event::Button>(&ev);
      if (b && same_control(s.source, b->device, b->index, true)) {
        eval_button_trigger(r, s, b->pressed, now, emit);
      }
    } else {
      const auto* a = std::get_if<event::Axis>(&ev);
      if (a && same_control(s.source, a->device, a->index, false)) {
        eval_axis_trigger(r, s, a->value, now, emit);
      }
    }
  }
  // The original event comes before those it caused. generated_ is a member so that its storage is
  // used again by later calls.
  if (pass_on) out.push_back(std::move(ev));
  for (auto& g : generated_) out.push_back(std::move(g));
  generated_.clear();
}

std::vector<MapperEvent> InputRuleEngine::process_event(MapperEvent ev, Instant now) {
  std::vector<MapperEvent> out;
  process_event(std::move(ev), now, out);
  return out;
}

void InputRuleEngine::tick(Instant now, std::vector<MapperEvent>& out) {
  // Runs before the rules, so a tap started in this tick is released by a later call at the
  // earliest, even with a hold time of 0.
  deliver_due_taps(now, out);
  Emit emit{out, pending_taps_};
  for (auto& r : rules_) {
    if (!r.rule.enabled) {
      r.status = InputRuleStatus::Blocked;
      continue;
    }
    const auto* s = std::get_if<Standard>(&r.rule.definition);
    if (!s) continue;
    const auto* held = std::get_if<trig::ButtonHeld>(&s->trigger);
    if (!held || !r.held_since || r.held_fired || !reached(*r.held_since, now, held->min_ms)) {
      continue;
    }
    if (r.cooldown_until && now < *r.cooldown_until) {
      // held_fired stays false, unlike the latch of an axis trigger: if the button is still down
      // when the cooldown ends, a later tick fires the rule.
      r.status = InputRuleStatus::CoolingDown;
      continue;
    }
    if (r.rule.cooldown_ms) r.cooldown_until = add_ms(now, *r.rule.cooldown_ms);
    // Limits the trigger to one firing per press; the next press clears it.
    r.held_fired = true;
    r.status = InputRuleStatus::Fired;
    press_output(r, s->output, now, emit);
  }
}

// True while time alone can change something: a tap awaits its release, a held trigger has not
// fired yet, or a disabled rule does not show Blocked yet.
bool InputRuleEngine::needs_tick() const {
  if (!pending_taps_.empty()) return true;
  return std::any_of(rules_.begin(), rules_.end(), [](const ActiveInputRule& r) {
    if (!r.rule.enabled) return r.status != InputRuleStatus::Blocked;
    const auto* s = std::get_if<Standard>(&r.rule.definition);
    return s && std::holds_alternative<trig::ButtonHeld>(s->trigger) && r.held_since &&
           !r.held_fired;
  });
}

void InputRuleEngine::wake_on_install(std::function<void()> wake) { on_install_ = std::move(wake); }

std::vector<MapperEvent> InputRuleEngine::tick(Instant now) {
  std::vector<MapperEvent> out;
  tick(now, out);
  return out;
}

// Builds the events that switch off what the rules have on, then empties the engine. The events
// are collected first because they need the ids stored in the rules and in the tap queue.
std::vector<MapperEvent> InputRuleEngine::reset() {
  std::vector<MapperEvent> out;
  // Emit needs a tap queue, but releasing adds no taps, so this one stays empty.
  std::vector<PendingTapRelease> no_new_taps;
  Emit emit{out, no_new_taps};
  for (auto& r : rules_) {
    if (const auto* c = std::get_if<ModifierCombo>(&r.rule.definition)) {
      release_combo(r, *c, emit);
      continue;
    }
    const auto& o = std::get<Standard>(r.rule.definition).output;
    const bool holds = std::holds_alternative<out::HoldVirtualButton>(o) ||
                       std::holds_alternative<out::ToggleVirtualButton>(o);
    if (holds && (r.output_held || r.toggled)) {
      emit.button(output_id(o), false);
      r.output_held = false;
      r.toggled = false;
    }
  }
  // Waiting taps are released at once, whatever their due time, since nothing would deliver them
  // later.
  for (auto& tap : pending_taps_) {
    out.emplace_back(event::VirtualButton{std::move(tap.virtual_input_id), false});
  }
  pending_taps_.clear();
  virtual_input_types_.clear();
  rules_.clear();
  return out;
}

std::vector<InputRuleMonitorEntry> InputRuleEngine::monitor_entries() const {
  std::vector<InputRuleMonitorEntry> entries;
  entries.reserve(rules_.size());
  for (const auto& r : rules_) {
    // A rule that has not been evaluated yet has no status and is listed as idle.
    entries.push_back({r.rule.id, r.rule.name, r.status.value_or(InputRuleStatus::Idle)});
  }
  return entries;
}

}  // namespace mapper
