// The record that every change of a physical control becomes: what the input threads queue and
// what calibration, the input rules and the mapper read. Free of SDL and hidapi on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/shared_text.hpp"

namespace input_events {

// Compass order clockwise from north, centre last; the codes are stored and compared.
enum class HatDirection : std::uint8_t { N = 0, NE, E, SE, S, SW, W, NW, Center };

// "N", "NE", ..., "Center": the stored and shown form.
constexpr std::string_view hat_direction_name(HatDirection d) {
  constexpr std::string_view kNames[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW", "Center"};
  auto code = static_cast<std::uint8_t>(d);
  return code < 9 ? kNames[code] : std::string_view{};
}

// Exact names only (letter case counts).
constexpr std::optional<HatDirection> hat_direction_from_name(std::string_view name) {
  for (std::uint8_t code = 0; code < 9; ++code) {
    auto d = static_cast<HatDirection>(code);
    if (hat_direction_name(d) == name) return d;
  }
  return std::nullopt;
}

// One row of a service's device list, also the payload of DeviceAdded.
struct DeviceSummary {
  std::string id;
  std::string display_name;
  std::uint16_t vendor_id = 0;   // 0 when the reader does not learn it
  std::uint16_t product_id = 0;  // 0 when the reader does not learn it
  std::uint16_t axis_count = 0;
  std::uint16_t button_count = 0;
  std::uint16_t hat_count = 0;

  friend bool operator==(const DeviceSummary&, const DeviceSummary&) = default;
};

// Raw position: -1..1 for levers, sticks and joystick axes, 0..1 for controller triggers.
// The device id is made once per open device by its reader, so an event copies no text.
struct Axis {
  common::SharedText device;
  std::uint16_t index = 0;
  float value = 0.0f;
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
  HatDirection direction = HatDirection::Center;
  friend bool operator==(const Hat&, const Hat&) = default;
};

struct DeviceAdded {
  DeviceSummary device;
  friend bool operator==(const DeviceAdded&, const DeviceAdded&) = default;
};

struct DeviceRemoved {
  common::SharedText device;
  friend bool operator==(const DeviceRemoved&, const DeviceRemoved&) = default;
};

using InputEvent = std::variant<Axis, Button, Hat, DeviceAdded, DeviceRemoved>;

// The device id an event concerns.
inline std::string_view event_device(const InputEvent& event) {
  struct Visitor {
    std::string_view operator()(const Axis& e) const { return e.device; }
    std::string_view operator()(const Button& e) const { return e.device; }
    std::string_view operator()(const Hat& e) const { return e.device; }
    std::string_view operator()(const DeviceAdded& e) const { return e.device.id; }
    std::string_view operator()(const DeviceRemoved& e) const { return e.device; }
  };
  return std::visit(Visitor{}, event);
}

}  // namespace input_events
