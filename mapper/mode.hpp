// Binding modes at run time: the compiled form of each of the 13 modes, the running state of
// one binding, and the two evaluators that the mapper calls per event. The evaluators touch
// only the mode and the one state they are given, allocate nothing on their own (the axis
// evaluator appends to a list the caller reuses) and read the clock only for the modes that
// measure time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "mapper/curve.hpp"
#include "profiles/binding.hpp"

namespace mapper::mode {

using profiles::AxisDirection;
using profiles::AxisRangeSymmetry;
using profiles::UnipolarFold;

namespace compiled {
// A null table means no curve: the value passes unshaped.
using Table = std::shared_ptr<const CurveTable>;

struct DirectAbsolute {
  Table table;
  float deadzone = 0.0f;
  bool invert = false;
};
struct DirectBipolar {
  Table table;
  float deadzone = 0.0f;
  bool invert = false;
};
struct UnipolarFromBipolar {
  UnipolarFold fold = UnipolarFold::ClampPositive;
};
struct RateControl {
  Table table;
  float max_rate = 0.0f;
  float deadzone = 0.0f;
  float clamp_min = 0.0f;
  float clamp_max = 1.0f;
  float zero_snap_threshold = 0.0f;
};
struct SpringDetent {
  float activation_threshold = 0.0f;
  std::optional<float> hold_threshold;
  float min_repeat_hz = 1.0f;
  float max_repeat_hz = 6.0f;
  float step_on_commit = 0.0f;
  AxisRangeSymmetry direction = AxisRangeSymmetry::Symmetric;
};
struct SpringMode {
  std::string increase_key;
  std::string decrease_key;
  float activation_threshold = 0.01f;
  float release_threshold = 0.1f;
  bool invert = false;
  AxisRangeSymmetry direction = AxisRangeSymmetry::Symmetric;
};
struct Incremental {
  float step = 0.0f;
  AxisDirection direction = AxisDirection::Increase;
  std::uint32_t repeat_delay_ms = 0;
  std::uint32_t repeat_rate_hz = 0;
};
struct Relative {
  float step = 0.0f;
  float clamp_min = 0.0f;
  float clamp_max = 1.0f;
};
struct SnapPositions {
  std::vector<float> positions;
};
struct Notch {
  float pos = 0.0f;
  std::optional<std::uint32_t> hold_ms;
};
struct NotchKeyboard {
  std::vector<Notch> notches;
  std::string up_key;
  std::string down_key;
  std::uint32_t hold_ms = 0;
  bool invert = false;
  // Crossing orders, worked out once (make_notch_keyboard) so that an event sorts nothing:
  // positions of `notches` by pos ascending and by pos descending, equal positions in stored
  // order in both.
  std::vector<std::uint32_t> ascending;
  std::vector<std::uint32_t> descending;
};
struct Momentary {};
struct Toggle {};
struct Macro {
  std::string name;
};
}  // namespace compiled

// The variant index is the mode's number 0 to 12, in the order of the stored modes.
using CompiledMode =
    std::variant<compiled::DirectAbsolute, compiled::DirectBipolar, compiled::UnipolarFromBipolar,
                 compiled::RateControl, compiled::SpringDetent, compiled::SpringMode,
                 compiled::Incremental, compiled::Relative, compiled::SnapPositions,
                 compiled::NotchKeyboard, compiled::Momentary, compiled::Toggle, compiled::Macro>;

// An independent copy: response tables are duplicated rather than shared, so the copy owns
// everything it holds.
CompiledMode copy_mode(const CompiledMode& mode);

// A notch_keyboard mode with its crossing orders filled in.
compiled::NotchKeyboard make_notch_keyboard(std::vector<compiled::Notch> notches,
                                            std::string up_key, std::string down_key,
                                            std::uint32_t hold_ms, bool invert);

// The increase and decrease key actions that the keyboard action map holds for a control.
struct KeyPair {
  std::string increase;
  std::string decrease;
};

// The compiled mode of a stored binding. `keys` is the action map's pair for the binding's
// target (spring_mode only); without one both keys are the target itself.
CompiledMode compile_mode(const profiles::Binding& binding, const std::optional<KeyPair>& keys);

namespace state {
struct Stateless {};
struct RateControl {
  std::optional<common::MonoInstant> last_tick;
  float value = 0.0f;
};
struct SpringDetent {
  std::optional<common::MonoInstant> last_step;
  bool holding = false;
};
enum class HeldKey : std::uint8_t { None, Increase, Decrease };
struct SpringMode {
  HeldKey held_key = HeldKey::None;
  float anchor = 0.0f;
  float last = 0.0f;
  float motion = 0.0f;
};
struct Incremental {
  bool held = false;
  std::optional<common::MonoInstant> first_press;
  std::optional<common::MonoInstant> last_repeat;
  float value = 0.0f;
};
struct Relative {
  bool held = false;
  std::optional<common::MonoInstant> pressed_at;
  float value = 0.0f;
};
struct SnapPositions {
  std::optional<std::size_t> index;
};
struct NotchKeyboard {
  float last = 0.0f;
};
struct Toggle {
  bool on = false;
};
}  // namespace state

using ModeState = std::variant<state::Stateless, state::RateControl, state::SpringDetent,
                               state::SpringMode, state::Incremental, state::Relative,
                               state::SnapPositions, state::NotchKeyboard, state::Toggle>;

// The state a binding starts with whenever a binding set is installed.
ModeState initial_state(const CompiledMode& mode);

// One result of the axis evaluator.
struct ModeOutput {
  enum class Kind : std::uint32_t { Value = 0, Key = 1, KeyTap = 2 };
  Kind kind = Kind::Value;
  // Value: the binding's new value. Key: 1.0 press, 0.0 release. Unused for KeyTap.
  float value = 0.0f;
  // KeyTap: how long the key is held.
  std::uint32_t hold_ms = 0;
  // Key and KeyTap: the key action name. Points into the compiled mode, which outlives the
  // call; copy it before the binding set is replaced.
  std::string_view key;

  friend bool operator==(const ModeOutput&, const ModeOutput&) = default;
};

// Appends the outputs of one axis value to `out` (which the caller clears and reuses). Appends
// nothing for the button modes, for a state of another mode's variant (left untouched) or
// when the mode has nothing to send.
void evaluate_axis(const CompiledMode& mode, ModeState& state, float x, const common::Clock& clock,
                   std::vector<ModeOutput>& out);

struct ButtonOutput {
  bool emit = false;
  float value = 0.0f;  // meaningful only when emit is set
  friend bool operator==(const ButtonOutput&, const ButtonOutput&) = default;
};

// One press, release or repeat opportunity (a press while held) of a button-driven binding.
ButtonOutput evaluate_button(const CompiledMode& mode, ModeState& state, bool pressed,
                             const common::Clock& clock);

}  // namespace mapper::mode
