// The X11 back end of key injection and window queries. Key messages for one window become
// KeyPress/KeyRelease events sent to that window (carrying the modifier state of the keys it
// was sent); focused-window records become XTest key events. Windows come from the EWMH client
// list (the root's children when no window manager runs), titles from _NET_WM_NAME or WM_NAME,
// classes from WM_CLASS and owning processes from _NET_WM_PID and /proc. Changes are told by
// PropertyNotify on the root (the client lists, _NET_ACTIVE_WINDOW) and on each top-level window
// (its name, class, state and owner), and, with no window manager, by the root's own children
// coming, going, being mapped and unmapped.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/keyboard.hpp"
#include "platform/windows.hpp"

namespace platform::x11 {

struct X11Error {
  enum class Kind {
    // No X display could be opened; `detail` names the display.
    DisplayUnavailable,
  };
  Kind kind;
  std::string detail;

  std::string message() const;
};

class X11Platform final : public KeyInjector, public WindowSystem {
 public:
  // Connects to the named display, or to $DISPLAY.
  static common::Result<std::shared_ptr<X11Platform>, X11Error> open(
      std::optional<std::string> display_name = std::nullopt);
  ~X11Platform() override;
  X11Platform(const X11Platform&) = delete;
  X11Platform& operator=(const X11Platform&) = delete;

  bool post_key_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                        std::intptr_t lparam) override;
  std::size_t send_input(std::span<const KeyInput> records) override;
  std::uint32_t map_virtual_key_to_scan(std::uint16_t vk) override;
  KeyboardBackendInfo info() const override;

  WindowHandle find_window(std::string_view class_name) override;
  WindowHandle find_child_window(WindowHandle parent, std::string_view class_name) override;
  std::vector<WindowHandle> top_level_windows() override;
  std::string window_title(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  std::vector<std::string> window_class_names(WindowHandle window) override;
  std::optional<ProcessInfo> window_process(WindowHandle window) override;
  // On a connection of its own; none when that cannot be opened.
  std::unique_ptr<WindowChanges> watch_changes() override;

  // Whether the server offers XTest, without which focused-window records are not sent.
  bool has_xtest() const;

 private:
  struct Impl;
  explicit X11Platform(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::x11
