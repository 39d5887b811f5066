// How the input of one binding acts on its target: the 13 binding modes, tagged by "type", and
// the option values some of them hold.
//
// Every type here is read and written through the codec on all roads:
//   codec::from_yaml<BindingMode>(text), codec::from_json_text<...>(text), codec::from_json<...>(v)
//   codec::to_json_text(mode), codec::to_json_value(mode), codec::to_yaml(mode)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/codec.hpp"

namespace profiles {

enum class AxisDirection : std::uint8_t { Increase, Decrease };
enum class AxisRangeSymmetry : std::uint8_t { Symmetric, PositiveOnly, NegativeOnly };
enum class UnipolarFold : std::uint8_t { ClampPositive, AbsoluteValue };
enum class SpringBehavior : std::uint8_t { HoldRelative };

const codec::Enum<AxisDirection>& codec_describe(const AxisDirection*);
const codec::Enum<AxisRangeSymmetry>& codec_describe(const AxisRangeSymmetry*);
const codec::Enum<UnipolarFold>& codec_describe(const UnipolarFold*);
const codec::Enum<SpringBehavior>& codec_describe(const SpringBehavior*);

// One entry of a notched control: a bare position, or a position with its own hold time.
namespace notch_entry {
struct Extended {
  float pos = 0.0f;
  std::optional<std::uint32_t> hold_ms;
  friend bool operator==(const Extended&, const Extended&) = default;
};
const codec::Record<Extended>& codec_describe(const Extended*);
}  // namespace notch_entry

// Simple (a position) or Extended; tried in that order.
using NotchEntry = std::variant<float, notch_entry::Extended>;
namespace notch_entry {
const codec::Untagged<NotchEntry>& codec_describe(const NotchEntry*);
}

namespace binding_mode {

struct DirectAbsolute {
  friend bool operator==(const DirectAbsolute&, const DirectAbsolute&) = default;
};
struct DirectBipolar {
  friend bool operator==(const DirectBipolar&, const DirectBipolar&) = default;
};
struct UnipolarFromBipolar {
  UnipolarFold fold = UnipolarFold::ClampPositive;
  friend bool operator==(const UnipolarFromBipolar&, const UnipolarFromBipolar&) = default;
};
struct RateControl {
  float max_rate = 0.0f;
  float deadzone_center = 0.0f;
  // Free text, not a response curve.
  std::string curve = "linear";
  std::optional<float> clamp_min;
  std::optional<float> clamp_max;
  float zero_snap_threshold = 0.0f;
  friend bool operator==(const RateControl&, const RateControl&) = default;
};
struct SpringDetent {
  float activation_threshold = 0.0f;
  std::uint32_t hold_ms = 0;
  float min_repeat_hz = 1.0f;
  std::optional<float> max_repeat_hz;
  float step_on_commit = 0.0f;
  std::optional<float> hold_threshold;
  AxisRangeSymmetry direction = AxisRangeSymmetry::Symmetric;
  friend bool operator==(const SpringDetent&, const SpringDetent&) = default;
};
// The one mode whose thresholds are kept at 64 bits.
struct SpringMode {
  SpringBehavior behavior = SpringBehavior::HoldRelative;
  double activation_threshold = 0.0;
  std::optional<double> release_threshold;
  AxisRangeSymmetry direction = AxisRangeSymmetry::Symmetric;
  friend bool operator==(const SpringMode&, const SpringMode&) = default;
};
struct Incremental {
  float step = 0.0f;
  AxisDirection direction = AxisDirection::Increase;
  std::uint32_t repeat_delay_ms = 0;
  std::uint32_t repeat_rate_hz = 0;
  friend bool operator==(const Incremental&, const Incremental&) = default;
};
struct Relative {
  float step = 0.0f;
  std::optional<float> clamp_min;
  std::optional<float> clamp_max;
  friend bool operator==(const Relative&, const Relative&) = default;
};
struct SnapPositions {
  std::vector<float> positions;
  friend bool operator==(const SnapPositions&, const SnapPositions&) = default;
};
struct NotchKeyboard {
  std::vector<NotchEntry> notches;
  std::string up_key;
  std::string down_key;
  std::uint32_t hold_ms = 0;
  friend bool operator==(const NotchKeyboard&, const NotchKeyboard&) = default;
};
struct Momentary {
  friend bool operator==(const Momentary&, const Momentary&) = default;
};
struct Toggle {
  friend bool operator==(const Toggle&, const Toggle&) = default;
};
struct Macro {
  std::string name;
  friend bool operator==(const Macro&, const Macro&) = default;
};

const codec::Record<UnipolarFromBipolar>& codec_describe(const UnipolarFromBipolar*);
const codec::Record<RateControl>& codec_describe(const RateControl*);
const codec::Record<SpringDetent>& codec_describe(const SpringDetent*);
const codec::Record<SpringMode>& codec_describe(const SpringMode*);
const codec::Record<Incremental>& codec_describe(const Incremental*);
const codec::Record<Relative>& codec_describe(const Relative*);
const codec::Record<SnapPositions>& codec_describe(const SnapPositions*);
const codec::Record<NotchKeyboard>& codec_describe(const NotchKeyboard*);
const codec::Record<Macro>& codec_describe(const Macro*);

}  // namespace binding_mode

// In declaration order; the variant index is the mode's number 0 to 12.
using BindingMode =
    std::variant<binding_mode::DirectAbsolute, binding_mode::DirectBipolar,
                 binding_mode::UnipolarFromBipolar, binding_mode::RateControl,
                 binding_mode::SpringDetent, binding_mode::SpringMode, binding_mode::Incremental,
                 binding_mode::Relative, binding_mode::SnapPositions, binding_mode::NotchKeyboard,
                 binding_mode::Momentary, binding_mode::Toggle, binding_mode::Macro>;

namespace binding_mode {
const codec::Tagged<BindingMode>& codec_describe(const BindingMode*);

// The mode number (0 to 12) of a tag, or the unknown-variant error listing the 13 tags.
common::Result<std::size_t, codec::Error> from_tag_name(std::string_view tag);
}  // namespace binding_mode

}  // namespace profiles
