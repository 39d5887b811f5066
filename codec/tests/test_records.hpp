// Small records declared the way the real ones will be, for the codec's tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/codec.hpp"

namespace codec_test {

// A settings section: every field defaulted; object or array form.
struct Tsw6Config {
  // These initializers double as the fallback values of the format, since the description marks
  // the fields as defaulted. Changing one changes what a document without that key means.
  std::string host = "127.0.0.1";
  std::uint16_t port = 31270;
  // Optional instead of an empty string, so that an unset path stays distinct from one that is set
  // to empty text.
  std::optional<std::string> api_key_path_override;
  std::uint64_t request_timeout_ms = 250;
  bool auto_reconnect = true;
};
const codec::Record<Tsw6Config>& codec_describe(const Tsw6Config*);

enum class VirtualInputType : std::uint8_t { Button, Axis };
const codec::Enum<VirtualInputType>& codec_describe(const VirtualInputType*);

struct VirtualInput {
  std::string id;
  std::string name;
  // This initializer helps code that builds the struct by hand. The description does not mark the
  // field as defaulted.
  VirtualInputType type = VirtualInputType::Button;
};
const codec::Record<VirtualInput>& codec_describe(const VirtualInput*);

enum class HatDirection : std::uint8_t { N, NE, E, SE, S, SW, W, NW, Center };
const codec::Enum<HatDirection>& codec_describe(const HatDirection*);

// Trigger union tagged by "type".
struct ButtonPressed {};
struct ButtonHeld {
  std::uint32_t min_ms = 0;
};
struct AxisCrossesAbove {
  float threshold = 0;
  std::optional<float> release_point;
};
struct AxisInRange {
  float min = 0;
  float max = 0;
  std::optional<float> release_min;
  std::optional<float> release_max;
};
const codec::Record<ButtonHeld>& codec_describe(const ButtonHeld*);
const codec::Record<AxisCrossesAbove>& codec_describe(const AxisCrossesAbove*);
const codec::Record<AxisInRange>& codec_describe(const AxisInRange*);
using Trigger = std::variant<ButtonPressed, ButtonHeld, AxisCrossesAbove, AxisInRange>;
// Trigger is an alias of a std::variant, yet argument-dependent lookup can find this overload,
// because the namespaces of a template's type arguments count as associated.
const codec::Tagged<Trigger>& codec_describe(const Trigger*);

struct TapVirtualButton {
  std::string virtual_input_id;
  std::optional<std::uint32_t> hold_ms;
};
struct HoldVirtualButton {
  // Holds the same key as TapVirtualButton, so the two are told apart by the tag of Output and not
  // by their fields.
  std::string virtual_input_id;
};
const codec::Record<TapVirtualButton>& codec_describe(const TapVirtualButton*);
const codec::Record<HoldVirtualButton>& codec_describe(const HoldVirtualButton*);
using Output = std::variant<TapVirtualButton, HoldVirtualButton>;
const codec::Tagged<Output>& codec_describe(const Output*);

// A source: "device" and a kind told apart by its keys.
struct AxisKind {
  std::uint16_t axis = 0;
};
struct ButtonKind {
  std::uint16_t button = 0;
};
struct HatKind {
  std::uint16_t hat = 0;
  HatDirection direction = HatDirection::N;
};
const codec::Record<AxisKind>& codec_describe(const AxisKind*);
const codec::Record<ButtonKind>& codec_describe(const ButtonKind*);
const codec::Record<HatKind>& codec_describe(const HatKind*);
using SourceKind = std::variant<AxisKind, ButtonKind, HatKind>;
const codec::Untagged<SourceKind>& codec_describe(const SourceKind*);

struct Source {
  std::string device;
  // The member name never appears in a document; the keys of the chosen alternative are written
  // beside "device".
  SourceKind kind;
};
const codec::Record<Source>& codec_describe(const Source*);

// A rule: header fields and a definition made of the remaining keys.
struct Standard {
  // The tests fill this struct by position, as Standard{source, trigger, output}, so reordering
  // the members breaks them. The same holds for the other structs that they brace-initialize.
  Source source;
  Trigger trigger;
  Output output;
};
const codec::Record<Standard>& codec_describe(const Standard*);
enum class ComboKind : std::uint8_t { ModifierCombo };
const codec::Enum<ComboKind>& codec_describe(const ComboKind*);
struct ModifierCombo {
  // The enum has one enumerator, so a ModifierCombo built in code already carries the right
  // marker.
  ComboKind kind = ComboKind::ModifierCombo;
  Source modifier;
  Source target;
  Output output;
};
const codec::Record<ModifierCombo>& codec_describe(const ModifierCombo*);
using Definition = std::variant<Standard, ModifierCombo>;
const codec::Untagged<Definition>& codec_describe(const Definition*);

struct InputRule {
  std::string id;
  std::string name;
  bool enabled = true;
  // Default construction picks the first alternative at each level: a Standard with an AxisKind
  // source, a ButtonPressed trigger and a TapVirtualButton output.
  Definition definition;
  std::optional<std::uint32_t> cooldown_ms;
};
const codec::Record<InputRule>& codec_describe(const InputRule*);

// A curve: a text or one of three maps.
struct Expo {
  float k = 0;
};
struct Bezier {
  // The braces zero both floats; without them a default-initialized Bezier would hold
  // indeterminate values.
  std::array<float, 2> p1{};
  std::array<float, 2> p2{};
};
struct Lut {
  std::vector<float> samples;
};
const codec::Record<Expo>& codec_describe(const Expo*);
const codec::Record<Bezier>& codec_describe(const Bezier*);
const codec::Record<Lut>& codec_describe(const Lut*);
using Curve = std::variant<std::string, Expo, Bezier, Lut>;
const codec::Untagged<Curve>& codec_describe(const Curve*);

// A mode union whose tag a YAML file gives as any scalar text.
struct Toggle {};
struct RateControl {
  float max_rate = 0;
  // Must stay equal to the value that omit_when tests for in the description, because a key left
  // out on writing is restored from here.
  float deadzone_center = 0;
  // A plain text, unlike Binding::curve, so a rate control cannot hold an Expo, Bezier or Lut.
  std::string curve = "linear";
};
const codec::Record<RateControl>& codec_describe(const RateControl*);
using Mode = std::variant<Toggle, RateControl>;
const codec::Tagged<Mode>& codec_describe(const Mode*);

struct Binding {
  std::optional<std::uint32_t> id;
  std::string target;
  Mode mode;
  // Without this initializer the variant would start as its first alternative with an empty
  // string, not as "linear".
  Curve curve = std::string("linear");
  // Tied to the omit_when of the description, which drops values near 1. If this became 2.0, a
  // binding saved with 1.0 would lose its key and read back as 2.0.
  float sensitivity = 1.0f;
};
const codec::Record<Binding>& codec_describe(const Binding*);

struct Profile {
  std::uint32_t schema_version = 0;
  std::string name;
  std::optional<std::string> description;
  std::vector<Binding> bindings;
  std::vector<VirtualInput> virtual_inputs;
  std::vector<InputRule> input_rules;
  // The map orders its keys by byte value, so aliases are written sorted, whatever the order of
  // insertion.
  std::map<std::string, std::string> aliases;
};
const codec::Record<Profile>& codec_describe(const Profile*);

}  // namespace codec_test
