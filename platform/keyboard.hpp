// Key injection into other programs: key messages queued for one window, or key records
// injected into the input stream of whatever window has the focus. Virtual keys and scan
// codes are the Windows ones, which every stored key chord and game profile speaks; each back
// end maps them to its own keys. Implementations are safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// A top-level or child window of the desktop; 0 is no window.
using WindowHandle = std::uintptr_t;

// The message numbers of a key going down and coming up.
inline constexpr std::uint32_t kKeyDownMessage = 0x0100;
inline constexpr std::uint32_t kKeyUpMessage = 0x0101;

// One key record for the focused window.
struct KeyInput {
  std::uint16_t vk = 0;
  bool key_up = false;

  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

// What the keyboard health answer says about the back end.
struct KeyboardBackendInfo {
  // The platform, such as "x11".
  std::string_view platform;
  // The back end of window messages and of focused-window records.
  std::string_view message_backend_id;
  std::string_view input_backend_id;
};

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;

  // Queues one key message (kKeyDownMessage or kKeyUpMessage) for the window without waiting
  // for it to be handled. `wparam` is the virtual key; `lparam` carries the repeat count, the
  // scan code in bits 16..23 and the state bits. False when it could not be queued.
  virtual bool post_key_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                std::intptr_t lparam) = 0;

  // Injects the records, in order and together, into the focused window's input stream. Gives
  // the number of records inserted.
  virtual std::size_t send_input(std::span<const KeyInput> records) = 0;

  // The scan code of a virtual key on a US keyboard, 0 when the key has none.
  virtual std::uint32_t map_virtual_key_to_scan(std::uint16_t vk) = 0;

  virtual KeyboardBackendInfo info() const = 0;
};

}  // namespace platform
