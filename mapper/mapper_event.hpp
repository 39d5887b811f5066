// One change of one input as the mapper sees it: a physical axis, button or hat of a device, or
// a virtual axis or button that the input rules set. Plain values; a device id is the reader's
// shared text, so that passing an input event on copies no characters.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "common/shared_text.hpp"

namespace mapper {

namespace event {
struct Axis {
  common::SharedText device;
  std::uint16_t index = 0;
  float value = 0.0f;  // calibrated, as a rule -1..1
  friend bool operator==(const Axis&, const Axis&) = default;
};
struct Button {
  common::SharedText device;
  std::uint16_t index = 0;
  bool pressed = false;
  friend bool operator==(const Button&, const Button&) = default;
};
struct Hat {
  common::SharedText device;
  std::uint16_t index = 0;
  std::uint8_t direction = 8;  // hat direction code, 8 = Center
  friend bool operator==(const Hat&, const Hat&) = default;
};
struct VirtualAxis {
  std::string id;
  float value = 0.0f;
  friend bool operator==(const VirtualAxis&, const VirtualAxis&) = default;
};
struct VirtualButton {
  std::string id;
  bool pressed = false;
  friend bool operator==(const VirtualButton&, const VirtualButton&) = default;
};
}  // namespace event

// The variant index is the event's fixed code 0 to 4.
using MapperEvent =
    std::variant<event::Axis, event::Button, event::Hat, event::VirtualAxis, event::VirtualButton>;

}  // namespace mapper
