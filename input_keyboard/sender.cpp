/*
 * Turns chords into key events and sends them by one of two routes. start_key_injection picks the
 * route once from the setting and builds the sender: one with a `target` posts messages to the
 * tracked window, one without hands its records to send_input. The three chord operations all go
 * through deliver and differ only in whether it builds the downs, the ups or both. The window
 * tracker changes the shared TrackedWindow meanwhile, so the window is read afresh for each
 * operation and each health report.
 */
#include "input_keyboard/sender.hpp"

#include <array>

#include "input_keyboard/window_tracker.hpp"
#include "logging/logging.hpp"

namespace input_keyboard::sender {
namespace {

constexpr std::string_view kSenderTarget = "input_keyboard";

// A tap of a chord with every modifier: 2 * (6 + 1) records.
using Records = std::array<platform::KeyInput, 2 * (ModifierList::kCapacity + 1)>;

// A failed post is logged and the caller goes on, so a lost key down doesn't hold back the rest of
// the chord or its key ups.
void post(platform::KeyInjector& injector, platform::WindowHandle window, std::uint16_t vk,
          bool up) {
  const std::uint8_t scan = window_message_scan_code(vk, injector);
  const bool ok =
      up ? injector.post_key_message(window, platform::kKeyUpMessage, vk, key_up_lparam(scan))
         : injector.post_key_message(window, platform::kKeyDownMessage, vk, key_down_lparam(scan));
  if (!ok) {
    LOG_WARN(kSenderTarget, up ? "PostMessage WM_KEYUP failed" : "PostMessage WM_KEYDOWN failed",
             {{"vk", vk}, {"hwnd", static_cast<std::uint64_t>(window)}});
  }
}

void downs(const KeyChord& chord, Records& records, std::size_t& n) {
  for (KeyCode m : chord.modifiers) records[n++] = {virtual_key_code(m), false};
  records[n++] = {virtual_key_code(chord.code), false};
}

void ups(const KeyChord& chord, Records& records, std::size_t& n) {
  records[n++] = {virtual_key_code(chord.code), true};
  for (std::size_t i = chord.modifiers.size(); i-- > 0;) {
    records[n++] = {virtual_key_code(chord.modifiers[i]), true};
  }
}

// Builds the operation's records once; posts them one by one to the window of the moment,
// or hands them to the focused window in one call.
void deliver(const KeySender& sender, const KeyChord& chord, bool press, bool release) {
  // Only the first `n` entries are read. A tap of Ctrl+Shift+A fills six: Ctrl, Shift and A down,
  // then A, Shift and Ctrl up.
  Records records;
  std::size_t n = 0;
  if (press) downs(chord, records, n);
  if (release) ups(chord, records, n);
  if (sender.target) {
    // Read once, so all messages of this operation go to the same window even if the tracker
    // switches meanwhile.
    const platform::WindowHandle window = sender.target->load();
    // With no window the keys are dropped without a log entry, not kept for later.
    if (window == 0) return;
    for (std::size_t i = 0; i < n; ++i) {
      post(*sender.injector, window, records[i].vk, records[i].key_up);
    }
    return;
  }
  sender.injector->send_input(std::span<const platform::KeyInput>(records.data(), n));
}

}  // namespace

InjectionMode injection_mode_from_setting(std::string_view injection_mode) {
  return injection_mode == "post_message" ? InjectionMode::DirectProcess
                                          : InjectionMode::FocusRequired;
}

void send_input_key_down(const KeySender& sender, const KeyChord& chord) {
  deliver(sender, chord, true, false);
}

void send_input_key_up(const KeySender& sender, const KeyChord& chord) {
  deliver(sender, chord, false, true);
}

void send_input_tap(const KeySender& sender, const KeyChord& chord) {
  deliver(sender, chord, true, true);
}

void send_key_post_message(platform::KeyInjector& injector, platform::WindowHandle window,
                           std::uint16_t vk) {
  post(injector, window, vk, false);
}

void send_key_up_post_message(platform::KeyInjector& injector, platform::WindowHandle window,
                              std::uint16_t vk) {
  post(injector, window, vk, true);
}

// The low word is the repeat count, 1, and the scan code sits in bits 16 to 23: 0x1E gives
// 0x001E0001.
std::intptr_t key_down_lparam(std::uint8_t scan) {
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(scan) << 16) | 1u);
}

// Bits 30 and 31 mark a key that was down and is being released. 0x1E gives 0xC01E0001, which as a
// 64-bit value is 0xFFFFFFFFC01E0001.
std::intptr_t key_up_lparam(std::uint8_t scan) {
  // The 32-bit value, sign-extended: bits 30 and 31 set make it negative.
  const std::uint32_t bits = 0xC0000001u | (static_cast<std::uint32_t>(scan) << 16);
  return static_cast<std::intptr_t>(static_cast<std::int32_t>(bits));
}

KeyboardOutputHealth keyboard_output_health(const KeySender& sender) {
  const platform::KeyboardBackendInfo info = sender.injector->info();
  KeyboardOutputHealth h;
  h.platform = std::string(info.platform);
  if (!sender.target) {
    h.backend_id = std::string(info.input_backend_id);
    h.status = "ready";
    h.usable = true;
    // Filled by position, in the order the struct declares its flags; a flag added in the middle
    // would shift the rest.
    h.capabilities = {true, false, false, true, false, false};
    h.message = "SendInput is ready; the target game must have focus.";
    return h;
  }
  h.backend_id = std::string(info.message_backend_id);
  h.capabilities = {false, true, true, true, true, false};
  const platform::WindowHandle window = sender.target->load();
  // `usable` and `target_window_detected` keep their false defaults, and the missing handle
  // becomes null in the JSON.
  if (window == 0) {
    h.status = "waiting_for_window";
    h.message = "Waiting for a supported game window before direct output can send keys.";
    return h;
  }
  h.status = "ready";
  h.usable = true;
  h.target_window_detected = true;
  h.current_window_handle = static_cast<std::int64_t>(window);
  h.message = "PostMessage direct game-window output is ready.";
  return h;
}

nlohmann::ordered_json to_json(const KeyboardOutputHealth& h) {
  nlohmann::ordered_json caps;
  caps["focus_required"] = h.capabilities.focus_required;
  caps["background_delivery"] = h.capabilities.background_delivery;
  caps["target_window_detection"] = h.capabilities.target_window_detection;
  caps["supports_modifiers"] = h.capabilities.supports_modifiers;
  caps["supports_scan_codes"] = h.capabilities.supports_scan_codes;
  caps["requires_user_permission"] = h.capabilities.requires_user_permission;
  nlohmann::ordered_json v;
  v["backend_id"] = h.backend_id;
  v["platform"] = h.platform;
  v["status"] = h.status;
  v["usable"] = h.usable;
  v["target_window_detected"] = h.target_window_detected;
  v["current_window_handle"] = h.current_window_handle
                                   ? nlohmann::ordered_json(*h.current_window_handle)
                                   : nlohmann::ordered_json(nullptr);
  v["capabilities"] = std::move(caps);
  v["message"] = h.message ? nlohmann::ordered_json(*h.message) : nlohmann::ordered_json(nullptr);
  return v;
}

common::Result<KeyInjection, Error> start_key_injection(
    std::string_view injection_mode, std::shared_ptr<platform::KeyInjector> injector,
    std::shared_ptr<platform::WindowSystem> windows) {
  KeyInjection out;
  out.mode = injection_mode_from_setting(injection_mode);
  if (out.mode == InjectionMode::DirectProcess) {
    auto tracked = spawn_window_tracker(std::move(windows));
    // Without its tracker the direct route isn't replaced by the other one; the caller gets the
    // error and no sender.
    if (!tracked) return common::unexpected(tracked.error());
    out.tracked_window = *tracked;
    // The sender and `tracked_window` share the object that the tracker updates, which is how a
    // new window reaches a sender that never changes.
    out.sender = std::make_shared<const KeySender>(KeySender{std::move(injector), *tracked});
    LOG_INFO("engine", "keyboard injection: DirectProcess (PostMessage)");
  } else {
    // The empty target is what makes deliver use send_input; `windows` goes unused here.
    out.sender = std::make_shared<const KeySender>(KeySender{std::move(injector), nullptr});
    LOG_INFO("engine", "keyboard injection: FocusRequired (SendInput)");
  }
  return out;
}

}  // namespace input_keyboard::sender
