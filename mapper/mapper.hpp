// The mapper: the installed binding set of the active profile, the indexes that find the
// bindings of one input, and the runtime tables that turn a stream of input events into output
// actions. A plain object, not thread-safe by itself: the engine keeps it behind one lock, under
// which events are processed and new binding sets swapped in, so an event sees wholly the old
// set or wholly the new one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.hpp"
#include "common/shared_text.hpp"
#include "mapper/mapper_event.hpp"
#include "mapper/mode.hpp"
#include "mapper/output_action.hpp"
#include "mapper/profile.hpp"

namespace calibration {
class CalibrationStore;
}

namespace mapper {

using profile::CompiledBinding;
using profile::CompiledBindingSet;

inline constexpr std::string_view kLogTarget = "mapper";

// Output actions of a batch of events, kept in slots that survive clear() with their text
// buffers, so that a steady stream of events through the mapper allocates nothing.
class ActionBuffer {
 public:
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  OutputAction& operator[](std::size_t i) { return slots_[i]; }
  const OutputAction& operator[](std::size_t i) const { return slots_[i]; }
  std::span<OutputAction> actions() { return {slots_.data(), size_}; }
  std::span<const OutputAction> actions() const { return {slots_.data(), size_}; }
  auto begin() { return slots_.begin(); }
  auto end() { return slots_.begin() + static_cast<std::ptrdiff_t>(size_); }
  auto begin() const { return slots_.begin(); }
  auto end() const { return slots_.begin() + static_cast<std::ptrdiff_t>(size_); }
  // Moves the actions out for handing on (their slots then start over) and clears.
  std::vector<OutputAction> take();
  // A slot to fill completely; it may hold an earlier action's values.
  OutputAction& next_slot();

 private:
  std::vector<OutputAction> slots_;
  std::size_t size_ = 0;
};

class Mapper {
 public:
  // Installs `set`; `calibrations` is only held. The clock times the modes that measure time.
  Mapper(CompiledBindingSet set, std::shared_ptr<calibration::CalibrationStore> calibrations,
         const common::Clock& clock = common::SystemClock::instance());

  // Replaces the binding set while running. Every mode state starts afresh; last input values
  // survive for ids still present; held physical buttons survive; held virtual buttons, last
  // sent values and active modified bindings are forgotten.
  void hot_swap(CompiledBindingSet set);

  // Runs one event through the bindings that listen to its input and appends the resulting
  // actions in order. Never fails.
  void process_event(const MapperEvent& event, std::vector<OutputAction>& out);
  void process_event(const MapperEvent& event, ActionBuffer& out);
  std::vector<OutputAction> process_event(const MapperEvent& event);

  // Whether a binding with this modifier part may fire now.
  bool modifier_held(const std::optional<profiles::ModifiedBinding>& modified) const;

  // What is installed and held, for the engine's commands and for tests.
  const std::vector<CompiledBinding>& bindings() const { return bindings_; }
  bool single_release_brake() const { return single_release_brake_; }
  const std::shared_ptr<calibration::CalibrationStore>& calibrations() const {
    return calibrations_;
  }
  // Positions in bindings() listed under one input; empty when none.
  std::span<const std::uint32_t> axis_positions(std::string_view device, std::uint16_t index) const;
  std::span<const std::uint32_t> button_positions(std::string_view device,
                                                  std::uint16_t index) const;
  std::span<const std::uint32_t> hat_positions(std::string_view device, std::uint16_t index) const;
  std::span<const std::uint32_t> virtual_axis_positions(std::string_view id) const;
  std::span<const std::uint32_t> virtual_button_positions(std::string_view id) const;
  // The number of positions in all five indexes together.
  std::size_t indexed_count() const;
  // Per binding id.
  const mode::ModeState* mode_state(std::uint32_t id) const;
  std::size_t mode_state_count() const { return slots_.size(); }
  std::optional<float> last_input_value(std::uint32_t id) const;
  std::optional<float> last_sent_value(std::uint32_t id) const;
  bool modified_binding_active(std::uint32_t id) const;
  bool button_held(std::string_view device, std::uint16_t index) const;
  bool virtual_button_held(std::string_view id) const;

  using TextHash = profile::TextHash;
  using Positions = std::vector<std::uint32_t>;
  using DeviceIndex = std::unordered_map<std::string, std::unordered_map<std::uint16_t, Positions>,
                                         TextHash, std::equal_to<>>;
  using VirtualIndex = std::unordered_map<std::string, Positions, TextHash, std::equal_to<>>;

 private:
  // The texts of one installed binding, made once at install; its actions share them.
  struct BindingTexts {
    common::SharedText action;
    // A macro binding's button action: "macro:" and the macro's name.
    common::SharedText macro;
    std::optional<common::SharedText> canonical;
    std::optional<common::SharedText> endpoint;
    // The increase and decrease (up and down) keys of a spring_mode or notch_keyboard binding.
    common::SharedText first_key;
    common::SharedText second_key;
  };
  // The source text of one event: a device's is the event's own; a virtual input's ("virtual:"
  // and its id) is looked up at its first use only.
  struct Source {
    Mapper* mapper;
    std::string_view virtual_id;
    const common::SharedText* text = nullptr;
    const common::SharedText& get() {
      if (!text) text = &mapper->virtual_source_text(virtual_id);
      return *text;
    }
  };

  // The runtime record of one binding id; bindings sharing an id share it.
  struct Slot {
    std::uint32_t id = 0;
    mode::ModeState state;
    std::optional<float> last_input;
    std::optional<float> last_sent;
    bool modified_active = false;
  };

  void install(CompiledBindingSet set);
  const Slot* slot_of(std::uint32_t id) const;
  // "virtual:" and a virtual input's id, as installed.
  const common::SharedText& virtual_source_text(std::string_view id);
  // The text of a key that a binding's mode emits.
  const common::SharedText& key_text(const BindingTexts& texts, std::string_view key);
  template <class Sink>
  void run(const MapperEvent& event, Sink& sink);
  template <class Sink>
  void run_axis(std::span<const std::uint32_t> positions, float value, Source& source, Sink& sink);
  template <class Sink>
  void run_button(std::span<const std::uint32_t> positions, bool pressed, Source& source,
                  Sink& sink);
  template <class Sink>
  void run_hat(std::span<const std::uint32_t> positions, std::uint8_t direction, Source& source,
               Sink& sink);
  template <class Sink>
  // The release pass for a let-go button (device and index) or virtual button (its id).
  void release_modifier(bool is_virtual, std::string_view name, std::uint16_t index, Source& source,
                        Sink& sink);
  void set_button_held(std::string_view device, std::uint16_t index, bool held);

  std::vector<CompiledBinding> bindings_;
  std::vector<BindingTexts> texts_;  // per position in bindings_
  using TextMap = std::unordered_map<std::string, common::SharedText, TextHash, std::equal_to<>>;
  // "virtual:" with every virtual input id that a binding listens to or is modified by (keyed by
  // the id), so that an action's source is shared, not copied.
  TextMap virtual_texts_;
  // Texts made on the spot for a source or a key not installed; never expected.
  common::SharedText unlisted_source_;
  common::SharedText unlisted_key_;
  bool single_release_brake_ = false;
  DeviceIndex axis_index_;
  DeviceIndex button_index_;
  DeviceIndex hat_index_;
  VirtualIndex virtual_axis_index_;
  VirtualIndex virtual_button_index_;
  std::shared_ptr<calibration::CalibrationStore> calibrations_;
  const common::Clock* clock_;

  std::vector<Slot> slots_;
  std::unordered_map<std::uint32_t, std::uint32_t> slot_by_id_;
  std::vector<std::uint32_t> binding_slot_;  // per position in bindings_
  // Held buttons per device; a device's list stays (maybe empty) so presses reuse it.
  std::unordered_map<std::string, std::vector<std::uint16_t>, TextHash, std::equal_to<>>
      held_buttons_;
  // Held virtual buttons; released ids stay with false so presses reuse the entry.
  std::unordered_map<std::string, bool, TextHash, std::equal_to<>> held_virtual_buttons_;

  // Reused per event.
  std::vector<mode::ModeOutput> mode_outputs_;
};

}  // namespace mapper
