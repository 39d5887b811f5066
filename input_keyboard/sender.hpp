// Key injection: a key sender makes the game see a chord go down, come up, or both, either as
// key messages queued for the tracked game window (DirectProcess) or as records for whatever
// window has the focus (FocusRequired). Senders never change after construction and keep no
// state about which keys are down; callers pair each key down with a key up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "input_keyboard/error.hpp"
#include "input_keyboard/key_hint.hpp"
#include "platform/keyboard.hpp"
#include "platform/windows.hpp"

namespace input_keyboard::sender {

enum class InjectionMode { DirectProcess, FocusRequired };

// Exactly "post_message" selects DirectProcess; anything else FocusRequired.
InjectionMode injection_mode_from_setting(std::string_view injection_mode);

// The game window that senders post to, kept up to date by the window tracker; 0 is none.
class TrackedWindow {
 public:
  platform::WindowHandle load() const { return handle_.load(std::memory_order_acquire); }
  platform::WindowHandle exchange(platform::WindowHandle handle) {
    return handle_.exchange(handle, std::memory_order_acq_rel);
  }

 private:
  std::atomic<platform::WindowHandle> handle_{0};
};

struct KeySender {
  std::shared_ptr<platform::KeyInjector> injector;
  // Present: key messages to this window; absent: records for the focused window.
  std::shared_ptr<TrackedWindow> target;
};

// Modifiers in list order, then the primary key.
void send_input_key_down(const KeySender& sender, const KeyChord& chord);
// The primary key, then the modifiers in reverse list order.
void send_input_key_up(const KeySender& sender, const KeyChord& chord);
// Down and up at once, with no pause.
void send_input_tap(const KeySender& sender, const KeyChord& chord);

// One key message; a failure is logged, not returned.
void send_key_post_message(platform::KeyInjector& injector, platform::WindowHandle window,
                           std::uint16_t vk);
void send_key_up_post_message(platform::KeyInjector& injector, platform::WindowHandle window,
                              std::uint16_t vk);

// The message parameter of a key down and of a key up for a scan code.
std::intptr_t key_down_lparam(std::uint8_t scan);
std::intptr_t key_up_lparam(std::uint8_t scan);

struct KeyboardOutputCapabilities {
  bool focus_required = false;
  bool background_delivery = false;
  bool target_window_detection = false;
  bool supports_modifiers = true;
  bool supports_scan_codes = false;
  bool requires_user_permission = false;
};

struct KeyboardOutputHealth {
  std::string backend_id;
  std::string platform;
  // "ready" or "waiting_for_window".
  std::string status;
  bool usable = false;
  bool target_window_detected = false;
  std::optional<std::int64_t> current_window_handle;
  KeyboardOutputCapabilities capabilities;
  // A sentence for the user, or none ("message" is then null, distinct from an empty text).
  std::optional<std::string> message;
};

// What a sender can do right now, for the interface.
KeyboardOutputHealth keyboard_output_health(const KeySender& sender);
nlohmann::ordered_json to_json(const KeyboardOutputHealth& health);

// The engine's primary sender, chosen once at start-up from the injection_mode setting.
struct KeyInjection {
  InjectionMode mode = InjectionMode::FocusRequired;
  std::shared_ptr<const KeySender> sender;
  // Only in DirectProcess mode.
  std::shared_ptr<TrackedWindow> tracked_window;
};

// In DirectProcess mode starts the window tracker on `windows`; logs the mode chosen.
// Fails only when the tracker thread cannot be started.
common::Result<KeyInjection, Error> start_key_injection(
    std::string_view injection_mode, std::shared_ptr<platform::KeyInjector> injector,
    std::shared_ptr<platform::WindowSystem> windows);

}  // namespace input_keyboard::sender
