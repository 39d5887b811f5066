// The binding record: one input source joined to the control it drives, with its mode, curve,
// output mode, scaling, dead zone, inversion and priority.
//
// Read and written through the codec on every road:
//   codec::from_yaml<Binding>(text)                  profile files (mapping form only)
//   codec::from_json_text<std::vector<Binding>>(t)   export files (map or array form)
//   codec::from_json<Binding>(value)                 command arguments (map or array form)
//   codec::to_json_text(b, layout), codec::to_json_value(b), codec::to_yaml(b)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"
#include "profiles/binding_mode.hpp"
#include "profiles/binding_source.hpp"
#include "profiles/curve.hpp"

namespace profiles {

enum class BindingOutputMode : std::uint8_t { Keyboard, Direct, Virtual };
enum class DispatchPriorityYaml : std::uint8_t { Bulk, Interactive, Emergency };
const codec::Enum<BindingOutputMode>& codec_describe(const BindingOutputMode*);
const codec::Enum<DispatchPriorityYaml>& codec_describe(const DispatchPriorityYaml*);

// A modifier combination: `target` acts while `modifier` is held. Both are sources, not
// control names.
struct ModifiedBinding {
  BindingSource modifier;
  BindingSource target;
  friend bool operator==(const ModifiedBinding&, const ModifiedBinding&) = default;
};
const codec::Record<ModifiedBinding>& codec_describe(const ModifiedBinding*);

struct Binding {
  std::optional<std::uint32_t> id;
  std::optional<std::string> comment;
  BindingSource source;
  std::optional<ModifiedBinding> modified;
  std::string target;
  std::optional<std::string> control;
  BindingOutputMode output_mode = BindingOutputMode::Keyboard;
  float sensitivity = 1.0f;
  float accumulation_rate = 0.5f;
  BindingMode mode;
  float deadzone_center = 0.0f;
  CurveDef curve = default_curve();
  bool invert = false;
  DispatchPriorityYaml priority = DispatchPriorityYaml::Interactive;
  friend bool operator==(const Binding&, const Binding&) = default;
};
const codec::Record<Binding>& codec_describe(const Binding*);

// A number that YAML can hold but JSON cannot (.nan, .inf, -.inf) would leave a binding that
// reads from its file but never saves through the JSON forms again. Returns the message that
// refuses it, naming the first such field ("binding field `mode.max_rate` is not a finite
// number: .inf"), or nothing when every number is finite.
std::optional<std::string> check_finite(const Binding& binding);

}  // namespace profiles
