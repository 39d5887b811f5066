/*
 * Turns each input event into output actions according to the installed set of compiled bindings.
 * `install` lays that set out as lookup indexes, per-id state slots and ready-made texts; `run`
 * then records which buttons are held, finds the bindings listed under the event's source and
 * passes them to `run_axis`, `run_button` or `run_hat`. Those evaluate the binding's mode against
 * its slot and write the result through `emit` into a sink. A binding's position is the common key
 * of `bindings_`, `texts_` and `binding_slot_`, so the three must be replaced together. No method
 * here takes a lock, so the caller has to serialise events, swaps and queries.
 */
#include "mapper/mapper.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "logging/logging.hpp"

namespace mapper {
namespace {

namespace sk = profiles::source_kind;
using profiles::BindingOutputMode;

// The position of a mode in CompiledMode, which is what `mode.index()` gives.
template <class M, class V = mode::CompiledMode>
struct ModeIndex;
// Deduces the variant's alternatives as A... so they can be compared with M one by one.
template <class M, class... A>
struct ModeIndex<M, std::variant<A...>> {
  static constexpr std::size_t value = [] {
    // The fold counts alternatives until it meets M, where the false operand short-circuits the
    // &&. For the second alternative it counts one mismatch and stops, giving 1. A type the
    // variant doesn't contain would give the number of alternatives, not a compile error.
    std::size_t i = 0;
    (void)((std::is_same_v<M, A> ? false : (++i, true)) && ...);
    return i;
  }();
};
template <class M>
constexpr std::size_t kIndexOf = ModeIndex<M>::value;

constexpr std::size_t kDirectAbsolute = kIndexOf<mode::compiled::DirectAbsolute>;
constexpr std::size_t kDirectBipolar = kIndexOf<mode::compiled::DirectBipolar>;
constexpr std::size_t kUnipolarFromBipolar = kIndexOf<mode::compiled::UnipolarFromBipolar>;
constexpr std::size_t kSpringDetent = kIndexOf<mode::compiled::SpringDetent>;
constexpr std::size_t kIncremental = kIndexOf<mode::compiled::Incremental>;
constexpr std::size_t kRelative = kIndexOf<mode::compiled::Relative>;
constexpr std::size_t kMomentary = kIndexOf<mode::compiled::Momentary>;
constexpr std::size_t kMacro = kIndexOf<mode::compiled::Macro>;
// `run_axis` picks its filter step with `kind <= kUnipolarFromBipolar`, which is right only while
// these modes hold indexes 0, 1 and 2. Reordering the variant stops the build here instead of
// silently changing the step.
static_assert(kDirectAbsolute < kUnipolarFromBipolar && kDirectBipolar < kUnipolarFromBipolar &&
                  kUnipolarFromBipolar == 2,
              "the three direct modes come first");
// Half-width of the zone around zero in which a brake lever counts as let go; the bound itself is
// inside the zone.
constexpr float kBrakeRest = 0.01f;

// -1..1 onto 0..1 for direct writes; NaN passes to become null.
float to_unipolar(float v) {
  // Needed before the clamp: std::max(-1.0f, NaN) yields -1, so a NaN would otherwise come out as
  // a valid 0. Ordinary values map as -1 to 0, -0.5 to 0.25, 0 to 0.5 and 1 to 1, and anything
  // outside -1..1 is clamped first.
  if (std::isnan(v)) return v;
  return std::min(1.0f, std::max(0.0f, (std::min(1.0f, std::max(-1.0f, v)) + 1.0f) * 0.5f));
}

// A binding without a canonical control is not a brake, so the single-release rule in `run_axis`
// doesn't touch it.
bool is_brake(const std::optional<std::string>& canonical) {
  return canonical && (*canonical == "independent_brake" || *canonical == "dynamic_brake" ||
                       *canonical == "train_brake");
}

// The source under which a binding is indexed: its modified pair's target when it has one.
const profiles::BindingSource& indexed_source(const CompiledBinding& b) {
  // The modifier is deliberately not indexed: it is checked through `modifier_held` when the
  // target's event arrives, and its own release is handled by `release_modifier`.
  return b.modified ? b.modified->target : b.source;
}

// The span points into the index's own vector, so it is valid only until `install` replaces the
// index. An unknown device or input gives an empty span, which the run loops pass over without
// effect.
std::span<const std::uint32_t> find_positions(const Mapper::DeviceIndex& index,
                                              std::string_view device, std::uint16_t input) {
  auto d = index.find(device);
  if (d == index.end()) return {};
  auto i = d->second.find(input);
  if (i == d->second.end()) return {};
  return i->second;
}

std::span<const std::uint32_t> find_positions(const Mapper::VirtualIndex& index,
                                              std::string_view id) {
  auto i = index.find(id);
  if (i == index.end()) return {};
  return i->second;
}

std::optional<common::SharedText> shared(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return common::SharedText(*text);
}

// The two sinks give `emit` one way to obtain a slot, so the same code can append to a plain
// vector or refill a reusable buffer.
struct VectorSink {
  std::vector<OutputAction>& out;
  OutputAction& next_slot() { return out.emplace_back(); }
};

struct BufferSink {
  ActionBuffer& out;
  OutputAction& next_slot() { return out.next_slot(); }
};

// Fills every field of a slot, which may hold an earlier action's values. The texts are shared
// ones of the installed set: each copy is a count increment.
template <class Sink, class Texts>
OutputAction& emit(Sink& sink, const CompiledBinding& b, const Texts& texts,
                   const common::SharedText& action, const common::SharedText& source_device,
                   float value, std::optional<std::uint32_t> hold_ms, bool momentary) {
  OutputAction& a = sink.next_slot();
  a.action_id = action;
  a.source_device = source_device;
  a.canonical_control = texts.canonical;
  a.direct_control = texts.endpoint;
  a.hold_ms = hold_ms;
  // NaN and infinities are stored as null, so a consumer never sees a non-finite number.
  if (std::isfinite(value)) {
    a.value = static_cast<double>(value);
  } else {
    a.value = nullptr;
  }
  a.binding_id = b.id;
  a.sensitivity = b.sensitivity;
  a.accumulation_rate = b.accumulation_rate;
  a.momentary = momentary;
  a.priority = b.priority;
  a.output_mode = b.output_mode;
  return a;
}

}  // namespace

// Moves out just the `size_` filled actions. The slots themselves stay in the buffer in a
// moved-from state, which is harmless because `emit` assigns every field before a slot counts as
// filled again.
std::vector<OutputAction> ActionBuffer::take() {
  std::vector<OutputAction> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) out.push_back(std::move(slots_[i]));
  size_ = 0;
  return out;
}

// `size_` counts the filled slots and may be below `slots_.size()`; the vector grows only when all
// are in use. Growth can move the slots, so the returned reference must not be kept past the next
// call.
OutputAction& ActionBuffer::next_slot() {
  if (size_ == slots_.size()) slots_.emplace_back();
  return slots_[size_++];
}

// Only the clock's address is kept, so the clock must outlive the mapper.
Mapper::Mapper(CompiledBindingSet set, std::shared_ptr<calibration::CalibrationStore> calibrations,
               const common::Clock& clock)
    : calibrations_(std::move(calibrations)), clock_(&clock) {
  mode_outputs_.reserve(8);
  install(std::move(set));
}

// Builds everything in locals and assigns the members at the end. That order matters twice:
// `slot_of` still reads the outgoing slots while last inputs are carried over, and an exception
// during building leaves the previous set in place.
void Mapper::install(CompiledBindingSet set) {
  std::vector<Slot> slots;
  std::unordered_map<std::uint32_t, std::uint32_t> slot_by_id;
  std::vector<std::uint32_t> binding_slot;
  binding_slot.reserve(set.bindings.size());
  slot_by_id.reserve(set.bindings.size());
  for (const auto& b : set.bindings) {
    // Bindings with the same id share one slot. Ids 7, 7, 9 give two slots and a `binding_slot` of
    // 0, 0, 1.
    auto [it, added] = slot_by_id.try_emplace(b.id, static_cast<std::uint32_t>(slots.size()));
    if (added) {
      slots.push_back(Slot{b.id, mode::initial_state(b.mode), std::nullopt, std::nullopt, false});
    } else {
      // A later binding with the same id gives the shared state its mode's fresh state.
      slots[it->second].state = mode::initial_state(b.mode);
    }
    binding_slot.push_back(it->second);
  }
  // Last input values are the one per-binding table that outlives a swap.
  for (auto& slot : slots) {
    // The last sent value is not carried over, so the first value after a swap has nothing to be
    // compared with and is not filtered out.
    if (const Slot* old = slot_of(slot.id)) slot.last_input = old->last_input;
  }

  std::vector<BindingTexts> texts;
  texts.reserve(set.bindings.size());
  TextMap virtual_texts;
  // Builds the "virtual:" source texts once per id, so that events for bound ids can share them
  // instead of concatenating strings. An id seen twice keeps its first text.
  auto add_source = [&](const profiles::BindingSource& source) {
    if (const auto* v = std::get_if<sk::VirtualAxis>(&source.kind)) {
      virtual_texts.try_emplace(v->virtual_axis, "virtual:" + v->virtual_axis);
    } else if (const auto* v = std::get_if<sk::VirtualButton>(&source.kind)) {
      virtual_texts.try_emplace(v->virtual_button, "virtual:" + v->virtual_button);
    }
  };
  for (const auto& b : set.bindings) {
    // Added in binding order, which keeps `texts` parallel to the bindings.
    BindingTexts& t = texts.emplace_back();
    t.action = b.action;
    t.canonical = shared(b.canonical);
    t.endpoint = shared(b.endpoint);
    if (const auto* m = std::get_if<mode::compiled::Macro>(&b.mode)) t.macro = "macro:" + m->name;
    if (const auto* m = std::get_if<mode::compiled::SpringMode>(&b.mode)) {
      t.first_key = m->increase_key;
      t.second_key = m->decrease_key;
    } else if (const auto* m = std::get_if<mode::compiled::NotchKeyboard>(&b.mode)) {
      t.first_key = m->up_key;
      t.second_key = m->down_key;
    }
    add_source(b.source);
    if (b.modified) {
      add_source(b.modified->target);
      // The modifier needs a text too: when it is released, `release_modifier` emits actions whose
      // source is the modifier's own event.
      add_source(b.modified->modifier);
    }
  }

  DeviceIndex axis;
  DeviceIndex button;
  DeviceIndex hat;
  VirtualIndex virtual_axis;
  VirtualIndex virtual_button;
  // Positions are pushed in ascending order, so bindings that share an input are evaluated, and
  // their actions emitted, in the order of the set.
  for (std::size_t pos = 0; pos < set.bindings.size(); ++pos) {
    const auto& source = indexed_source(set.bindings[pos]);
    const auto p = static_cast<std::uint32_t>(pos);
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, sk::Axis>) {
            axis[source.device][kind.axis].push_back(p);
          } else if constexpr (std::is_same_v<K, sk::Button>) {
            button[source.device][kind.button].push_back(p);
          } else if constexpr (std::is_same_v<K, sk::Hat>) {
            // Listed by hat number without the direction, because a binding must also hear that
            // the hat has left its direction; `run_hat` does the comparison.
            hat[source.device][kind.hat].push_back(p);
          } else if constexpr (std::is_same_v<K, sk::VirtualAxis>) {
            virtual_axis[kind.virtual_axis].push_back(p);
          } else if constexpr (std::is_same_v<K, sk::VirtualButton>) {
            virtual_button[kind.virtual_button].push_back(p);
          }
          // An encoder is listed nowhere: no event reaches it.
        },
        source.kind);
  }

  slots_ = std::move(slots);
  slot_by_id_ = std::move(slot_by_id);
  binding_slot_ = std::move(binding_slot);
  // Virtual buttons count as up after a swap until they are pressed again. `held_buttons_` is left
  // alone, so a physical modifier held across the swap still enables its new bindings.
  held_virtual_buttons_.clear();
  axis_index_ = std::move(axis);
  button_index_ = std::move(button);
  hat_index_ = std::move(hat);
  virtual_axis_index_ = std::move(virtual_axis);
  virtual_button_index_ = std::move(virtual_button);
  bindings_ = std::move(set.bindings);
  texts_ = std::move(texts);
  virtual_texts_ = std::move(virtual_texts);
  single_release_brake_ = set.single_release_brake;
}

void Mapper::hot_swap(CompiledBindingSet set) {
  install(std::move(set));
  // Logged after the installation, because `set` has been moved from and the members now describe
  // the new bindings.
  LOG_INFO(kLogTarget, "profile hot-swapped",
           {{"binding_count", bindings_.size()}, {"single_release_brake", single_release_brake_}});
}

// Returns null for an id outside the installed set. The pointer is into `slots_` and ends with the
// next `install`.
const Mapper::Slot* Mapper::slot_of(std::uint32_t id) const {
  auto it = slot_by_id_.find(id);
  return it == slot_by_id_.end() ? nullptr : &slots_[it->second];
}

// For an id no binding mentions, the text is built into one shared member, so the returned
// reference changes with the next unlisted id.
const common::SharedText& Mapper::virtual_source_text(std::string_view id) {
  if (auto it = virtual_texts_.find(id); it != virtual_texts_.end()) return it->second;
  unlisted_source_ = common::SharedText("virtual:" + std::string(id));
  return unlisted_source_;
}

// The mode reports a key as plain characters; matching it against the binding's two prepared texts
// lets the action share one of them. Any other key goes into a single member that the next such
// key overwrites.
const common::SharedText& Mapper::key_text(const BindingTexts& texts, std::string_view key) {
  if (texts.first_key == key) return texts.first_key;
  if (texts.second_key == key) return texts.second_key;
  unlisted_key_ = key;
  return unlisted_key_;
}

// An unmodified binding passes straight through. Only a physical or virtual button can serve as
// modifier; with any other kind of source the answer is false and the binding does not run.
bool Mapper::modifier_held(const std::optional<profiles::ModifiedBinding>& modified) const {
  if (!modified) return true;
  const auto& m = modified->modifier;
  if (const auto* b = std::get_if<sk::Button>(&m.kind)) return button_held(m.device, b->button);
  if (const auto* v = std::get_if<sk::VirtualButton>(&m.kind)) {
    return virtual_button_held(v->virtual_button);
  }
  return false;
}

bool Mapper::button_held(std::string_view device, std::uint16_t index) const {
  auto it = held_buttons_.find(device);
  return it != held_buttons_.end() &&
         std::find(it->second.begin(), it->second.end(), index) != it->second.end();
}

bool Mapper::virtual_button_held(std::string_view id) const {
  auto it = held_virtual_buttons_.find(id);
  return it != held_virtual_buttons_.end() && it->second;
}

// Keeps each held index at most once per device, so a repeated press adds nothing and one release
// is enough to clear it. Releasing a button on a device with no entry creates none.
void Mapper::set_button_held(std::string_view device, std::uint16_t index, bool held) {
  auto it = held_buttons_.find(device);
  if (it == held_buttons_.end()) {
    if (!held) return;
    it = held_buttons_.emplace(std::string(device), std::vector<std::uint16_t>{}).first;
    it->second.reserve(8);
  }
  auto& list = it->second;
  auto found = std::find(list.begin(), list.end(), index);
  if (held && found == list.end()) {
    list.push_back(index);
  } else if (!held && found != list.end()) {
    *found = list.back();
    // Removal fills the gap with the last element, since the order has no meaning: releasing 3
    // from 3, 5, 9 leaves 9, 5.
    list.pop_back();
  }
}

std::span<const std::uint32_t> Mapper::axis_positions(std::string_view device,
                                                      std::uint16_t index) const {
  return find_positions(axis_index_, device, index);
}
std::span<const std::uint32_t> Mapper::button_positions(std::string_view device,
                                                        std::uint16_t index) const {
  return find_positions(button_index_, device, index);
}
std::span<const std::uint32_t> Mapper::hat_positions(std::string_view device,
                                                     std::uint16_t index) const {
  return find_positions(hat_index_, device, index);
}
std::span<const std::uint32_t> Mapper::virtual_axis_positions(std::string_view id) const {
  return find_positions(virtual_axis_index_, id);
}
std::span<const std::uint32_t> Mapper::virtual_button_positions(std::string_view id) const {
  return find_positions(virtual_button_index_, id);
}

// Each binding is counted once, under its indexed source. Encoder bindings are in no index, so the
// total can be lower than the number of bindings.
std::size_t Mapper::indexed_count() const {
  std::size_t n = 0;
  for (const auto* index : {&axis_index_, &button_index_, &hat_index_}) {
    for (const auto& [device, inputs] : *index) {
      for (const auto& [input, positions] : inputs) n += positions.size();
    }
  }
  for (const auto* index : {&virtual_axis_index_, &virtual_button_index_}) {
    for (const auto& [id, positions] : *index) n += positions.size();
  }
  return n;
}

const mode::ModeState* Mapper::mode_state(std::uint32_t id) const {
  const Slot* s = slot_of(id);
  return s ? &s->state : nullptr;
}
// Empty both for an unknown id and for a binding that has not yet received an axis value; the two
// cases look the same to the caller.
std::optional<float> Mapper::last_input_value(std::uint32_t id) const {
  const Slot* s = slot_of(id);
  return s ? s->last_input : std::nullopt;
}
std::optional<float> Mapper::last_sent_value(std::uint32_t id) const {
  const Slot* s = slot_of(id);
  return s ? s->last_sent : std::nullopt;
}
bool Mapper::modified_binding_active(std::uint32_t id) const {
  const Slot* s = slot_of(id);
  return s && s->modified_active;
}

void Mapper::process_event(const MapperEvent& event, std::vector<OutputAction>& out) {
  VectorSink sink{out};
  run(event, sink);
}

void Mapper::process_event(const MapperEvent& event, ActionBuffer& out) {
  BufferSink sink{out};
  run(event, sink);
}

std::vector<OutputAction> Mapper::process_event(const MapperEvent& event) {
  std::vector<OutputAction> out;
  process_event(event, out);
  return out;
}

// The case numbers are the positions of the alternatives in `MapperEvent`, so reordering that
// variant requires changing them; a mismatch makes std::get throw.
template <class Sink>
void Mapper::run(const MapperEvent& event, Sink& sink) {
  switch (event.index()) {
    case 0: {
      const auto& e = std::get<event::Axis>(event);
      Source source{this, {}, &e.device};
      run_axis(axis_positions(e.device, e.index), e.value, source, sink);
      break;
    }
    case 1: {
      const auto& e = std::get<event::Button>(event);
      Source source{this, {}, &e.device};
      // The held state is updated before any binding runs, so `modifier_held` already reflects
      // this event. On a release, the bindings that depend on this button as modifier let go
      // first, and then the button's own bindings see the release.
      set_button_held(e.device, e.index, e.pressed);
      if (!e.pressed) {
        release_modifier(false, e.device, e.index, source, sink);
      }
      run_button(button_positions(e.device, e.index), e.pressed, source, sink);
      break;
    }
    case 2: {
      const auto& e = std::get<event::Hat>(event);
      Source source{this, {}, &e.device};
      run_hat(hat_positions(e.device, e.index), e.direction, source, sink);
      break;
    }
    case 3: {
      const auto& e = std::get<event::VirtualAxis>(event);
      Source source{this, e.id};
      run_axis(virtual_axis_positions(e.id), e.value, source, sink);
      break;
    }
    case 4: {
      const auto& e = std::get<event::VirtualButton>(event);
      Source source{this, e.id};
      if (e.pressed) {
        auto it = held_virtual_buttons_.find(e.id);
        if (it == held_virtual_buttons_.end()) {
          held_virtual_buttons_.emplace(e.id, true);
        } else {
          it->second = true;
        }
      } else {
        if (auto it = held_virtual_buttons_.find(e.id); it != held_virtual_buttons_.end()) {
          // The entry stays with false instead of being erased, so the next press finds it and
          // needs no new string. `virtual_button_held` treats false and absent alike.
          it->second = false;
        }
        release_modifier(true, e.id, 0, source, sink);
      }
      run_button(virtual_button_positions(e.id), e.pressed, source, sink);
      break;
    }
  }
}

// A binding whose modifier is up is skipped before its last input is stored, so that value is the
// last one seen while the binding was enabled.
template <class Sink>
void Mapper::run_axis(std::span<const std::uint32_t> positions, float value, Source& source,
                      Sink& sink) {
  for (const auto pos : positions) {
    if (pos >= bindings_.size()) continue;
    const CompiledBinding& b = bindings_[pos];
    if (!modifier_held(b.modified)) continue;
    const BindingTexts& texts = texts_[pos];
    Slot& slot = slots_[binding_slot_[pos]];
    const std::optional<float> prev = slot.last_input;
    slot.last_input = value;
    const bool direct = b.output_mode == BindingOutputMode::Direct;
    // Letting go of a brake lever sends one release instead of the mode's own decay.
    if (single_release_brake_ && !direct && is_brake(b.canonical) &&
        std::fabs(value) <= kBrakeRest && prev && std::fabs(*prev) > kBrakeRest) {
      // With a previous input of 0.4 and a new one of 0.005 this branch sends 0 and the mode is
      // not evaluated. A following 0.0 has a previous value already within the rest zone, so it
      // takes the normal path. Recording 0 as sent makes later filtering start from the release.
      slot.last_sent = 0.0f;
      emit(sink, b, texts, texts.action, source.get(), 0.0f, std::nullopt, false);
      continue;
    }
    const std::size_t kind = b.mode.index();
    // Direct absolute is rescaled before the mode sees it, direct bipolar only after, at the
    // output below. A centred lever at 0 thus enters the first mode as 0.5, while the second still
    // works on -1..1.
    const float input = direct && kind == kDirectAbsolute ? to_unipolar(value) : value;
    // One scratch vector serves all bindings; without the clear, the previous binding's outputs
    // would be emitted again under this one.
    mode_outputs_.clear();
    mode::evaluate_axis(b.mode, slot.state, input, *clock_, mode_outputs_);
    // The three direct modes filter coarser steps than the others.
    const float threshold = kind <= kUnipolarFromBipolar ? 0.01f : 0.00001f;
    for (const auto& o : mode_outputs_) {
      switch (o.kind) {
        case mode::ModeOutput::Kind::Value: {
          const bool unipolar = direct && kind == kDirectBipolar;
          const float v = unipolar ? to_unipolar(o.value) : o.value;
          // A return to rest always goes out, however small the step to it; a bipolar lever
          // written directly rests at the middle.
          const float rest = unipolar ? 0.5f : 0.0f;
          const bool to_rest = v == rest && slot.last_sent && *slot.last_sent != rest;
          // Compares with the last value sent, not the last seen, so slow movement still gets
          // through: in a direct mode after 0.500, an input of 0.505 is dropped and 0.511 goes
          // out. Spring detent outputs are never filtered, nor is the first value of a slot. A NaN
          // fails the comparison and is sent, as null.
          if (kind != kSpringDetent && !to_rest && slot.last_sent &&
              std::fabs(*slot.last_sent - v) < threshold) {
            break;
          }
          slot.last_sent = v;
          emit(sink, b, texts, texts.action, source.get(), v, std::nullopt, false);
          break;
        }
        // Key outputs bypass the filter and leave `last_sent` untouched, so a press or release
        // cannot be swallowed as a small step.
        case mode::ModeOutput::Kind::Key:
          emit(sink, b, texts, key_text(texts, o.key), source.get(), o.value, std::nullopt, false);
          break;
        // A tap is one action with value 1 and its hold time; no separate release is emitted here.
        case mode::ModeOutput::Kind::KeyTap:
          emit(sink, b, texts, key_text(texts, o.key), source.get(), 1.0f, o.hold_ms, false);
          break;
      }
    }
  }
}

template <class Sink>
void Mapper::run_button(std::span<const std::uint32_t> positions, bool pressed, Source& source,
                        Sink& sink) {
  for (const auto pos : positions) {
    if (pos >= bindings_.size()) continue;
    const CompiledBinding& b = bindings_[pos];
    if (!modifier_held(b.modified)) continue;
    Slot& slot = slots_[binding_slot_[pos]];
    const auto out = mode::evaluate_button(b.mode, slot.state, pressed, *clock_);
    if (!out.emit) continue;
    // Remembers that a modified binding is on, so that `release_modifier` can let it go if the
    // modifier comes up before the target. It changes only when the mode emits.
    if (b.modified) slot.modified_active = out.value != 0.0f;
    const std::size_t kind = b.mode.index();
    const BindingTexts& texts = texts_[pos];
    emit(sink, b, texts, kind == kMacro ? texts.macro : texts.action, source.get(), out.value,
         std::nullopt, kind == kMomentary);
  }
}

template <class Sink>
void Mapper::run_hat(std::span<const std::uint32_t> positions, std::uint8_t direction,
                     Source& source, Sink& sink) {
  for (const auto pos : positions) {
    if (pos >= bindings_.size()) continue;
    const CompiledBinding& b = bindings_[pos];
    if (!modifier_held(b.modified)) continue;
    const auto* hat = std::get_if<sk::Hat>(&b.source.kind);
    const auto listens = hat ? hat->direction : profiles::HatDirection::Center;
    // Every binding on the hat is evaluated at each change. When the hat goes from one direction
    // to another, the binding of the old one gets a release and that of the new one a press, in
    // binding order.
    const bool pressed = static_cast<std::uint8_t>(listens) == direction;
    Slot& slot = slots_[binding_slot_[pos]];
    const auto out = mode::evaluate_button(b.mode, slot.state, pressed, *clock_);
    if (!out.emit) continue;
    if (b.modified) slot.modified_active = out.value != 0.0f;
    emit(sink, b, texts_[pos], texts_[pos].action, source.get(), out.value, std::nullopt,
         b.mode.index() == kMomentary);
  }
}

// Ends the modified bindings that are still on when their modifier comes up. This is needed
// because the target's later release is skipped by `modifier_held`, which would leave the output
// down. All bindings are scanned, since the indexes know only targets. `name` is a device for a
// physical button and an id for a virtual one, where `index` is ignored.
template <class Sink>
void Mapper::release_modifier(bool is_virtual, std::string_view name, std::uint16_t index,
                              Source& source, Sink& sink) {
  auto under_it = [&](const CompiledBinding& b) {
    if (!b.modified) return false;
    const auto& modifier = b.modified->modifier;
    if (is_virtual) {
      const auto* m = std::get_if<sk::VirtualButton>(&modifier.kind);
      return m && m->virtual_button == name;
    }
    const auto* m = std::get_if<sk::Button>(&modifier.kind);
    return m && m->button == index && modifier.device == name;
  };
  // Bindings sharing an id share the active flag, so every one of them is released before
  // any flag is cleared; otherwise only the first of them would let its key go.
  for (std::size_t pos = 0; pos < bindings_.size(); ++pos) {
    Slot& slot = slots_[binding_slot_[pos]];
    if (!slot.modified_active) continue;
    const CompiledBinding& b = bindings_[pos];
    if (!under_it(b)) continue;
    switch (b.mode.index()) {
      case kMomentary:
        emit(sink, b, texts_[pos], texts_[pos].action, source.get(), 0.0f, std::nullopt, true);
        break;
      case kIncremental:
        // Sends nothing: the hold is ended in the state alone, and its times are cleared so that
        // the next press starts a new hold instead of continuing this one.
        if (auto* s = std::get_if<mode::state::Incremental>(&slot.state); s && s->held) {
          s->held = false;
          s->first_press.reset();
          s->last_repeat.reset();
        }
        break;
      case kRelative:
        if (auto* s = std::get_if<mode::state::Relative>(&slot.state); s && s->held) {
          s->held = false;
          s->pressed_at.reset();
        }
        break;
      default:
        break;
    }
  }
  for (std::size_t pos = 0; pos < bindings_.size(); ++pos) {
    if (under_it(bindings_[pos])) slots_[binding_slot_[pos]].modified_active = false;
  }
}

}  // namespace mapper
