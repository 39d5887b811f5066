// The one control that drives a binding: a device's axis, button, hat direction or encoder, or
// a virtual input. Stored as one flat mapping: "device" beside the keys of the kind, which are
// recognised by the keys present (tried in declaration order).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "codec/codec.hpp"

namespace profiles {

enum class HatDirection : std::uint8_t { N, NE, E, SE, S, SW, W, NW, Center };
const codec::Enum<HatDirection>& codec_describe(const HatDirection*);

// The kinds of source, shared with the sources of input rules.
namespace source_kind {
struct Axis {
  std::uint16_t axis = 0;
  friend bool operator==(const Axis&, const Axis&) = default;
};
struct Button {
  std::uint16_t button = 0;
  friend bool operator==(const Button&, const Button&) = default;
};
struct Hat {
  std::uint16_t hat = 0;
  HatDirection direction = HatDirection::N;
  friend bool operator==(const Hat&, const Hat&) = default;
};
struct Encoder {
  std::uint16_t encoder = 0;
  friend bool operator==(const Encoder&, const Encoder&) = default;
};
// The id of a virtual input of type "button".
struct VirtualButton {
  std::string virtual_button;
  friend bool operator==(const VirtualButton&, const VirtualButton&) = default;
};
// The id of a virtual input of type "axis".
struct VirtualAxis {
  std::string virtual_axis;
  friend bool operator==(const VirtualAxis&, const VirtualAxis&) = default;
};

const codec::Record<Axis>& codec_describe(const Axis*);
const codec::Record<Button>& codec_describe(const Button*);
const codec::Record<Hat>& codec_describe(const Hat*);
const codec::Record<Encoder>& codec_describe(const Encoder*);
const codec::Record<VirtualButton>& codec_describe(const VirtualButton*);
const codec::Record<VirtualAxis>& codec_describe(const VirtualAxis*);
}  // namespace source_kind

using BindingSourceKind =
    std::variant<source_kind::Axis, source_kind::Button, source_kind::Hat, source_kind::Encoder,
                 source_kind::VirtualButton, source_kind::VirtualAxis>;
namespace source_kind {
const codec::Untagged<BindingSourceKind>& codec_describe(const BindingSourceKind*);
}

struct BindingSource {
  // "raildriver:05f3:00d2", "sdl:<guid>", "virtual"; kept exactly as stored.
  std::string device;
  BindingSourceKind kind;
  friend bool operator==(const BindingSource&, const BindingSource&) = default;
};
const codec::Record<BindingSource>& codec_describe(const BindingSource*);

}  // namespace profiles
