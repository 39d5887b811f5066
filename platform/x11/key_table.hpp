// The one table from the Windows virtual keys that key chords are sent as to X keys: the X
// keysym of the key on a US layout, its US scan code (what the Windows key mapping answers)
// and its Linux evdev code (the X keycode less 8 on evdev servers).
#pragma once

#include <cstdint>

namespace platform::x11 {

struct VirtualKeyMapping {
  std::uint16_t vk;
  std::uint32_t keysym;
  std::uint8_t us_scan;
  std::uint8_t evdev;
  // Punctuation keys are sent by their position, as their scan codes are on every layout;
  // the other keys by their keysym, so that letters follow the active layout.
  bool positional;
  // The X modifier state bit the key holds while down, 0 for plain keys.
  std::uint32_t modifier_mask;
};

// The mapping of a virtual key, null for keys outside the table.
const VirtualKeyMapping* find_virtual_key(std::uint16_t vk);

}  // namespace platform::x11
