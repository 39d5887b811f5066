// Queries of the desktop's windows and of the processes that own them, for finding a running
// game's window. Implementations are safe to call from several threads; a query about a window
// that has gone away finds nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.hpp"

namespace platform {

// The process that owns a window.
struct ProcessInfo {
  std::int64_t pid = 0;
  // The base name of the executable, empty when it cannot be read.
  std::string executable;
  // The process's own short name (what `ps` shows), empty when it cannot be read.
  std::string command;
  // The full path of the executable, empty when it cannot be read.
  std::string executable_path;
};

// Tells one waiting thread when the desktop's windows may have changed: one came or went, or
// changed its title, class, owner, visibility or place in the stacking order, or another became
// the active one.
class WindowChanges {
 public:
  enum class Wake {
    Changed,
    // By interrupt().
    Interrupted,
    TimedOut,
    // No notice will come any more (the connection to the display is gone).
    Broken,
  };
  virtual ~WindowChanges() = default;
  // Waits for a change, an interrupt or the time-out (none: no end).
  virtual Wake wait(std::optional<std::chrono::milliseconds> timeout) = 0;
  // Ends the wait under way, or else the next one, with Interrupted; safe from any thread.
  virtual void interrupt() = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The first top-level window of the class, 0 when there is none.
  virtual WindowHandle find_window(std::string_view class_name) = 0;
  // The first child window of the class below `parent`, 0 when there is none.
  virtual WindowHandle find_child_window(WindowHandle parent, std::string_view class_name) = 0;
  // Every top-level window, topmost first.
  virtual std::vector<WindowHandle> top_level_windows() = 0;
  // The window's title as UTF-8, empty when it has none or is gone.
  virtual std::string window_title(WindowHandle window) = 0;
  // Shown on the desktop, also on another workspace; a minimised or withdrawn window is not.
  virtual bool is_window_visible(WindowHandle window) = 0;
  // The names of the window's class (on X11 the WM_CLASS instance and class), empty when it
  // has none or the system gives none.
  virtual std::vector<std::string> window_class_names(WindowHandle) { return {}; }
  // The owning process, when the window names one that can be looked at.
  virtual std::optional<ProcessInfo> window_process(WindowHandle window) = 0;
  // Notices of changes for one thread, where the system gives them; none where it does not
  // (the windows must then be looked at from time to time).
  virtual std::unique_ptr<WindowChanges> watch_changes() { return nullptr; }
};

}  // namespace platform
