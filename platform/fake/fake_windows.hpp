// A desktop of scripted windows for tests; it counts the queries made of it, and tells its
// watchers of every change made through it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.hpp"

namespace platform::fake {

struct FakeWindow {
  WindowHandle handle = 0;
  std::string class_name{};
  std::string title{};
  bool visible = true;
  // 0 for a top-level window.
  WindowHandle parent = 0;
  std::optional<ProcessInfo> process{};
};

class FakeWindowSystem final : public WindowSystem {
 public:
  WindowHandle find_window(std::string_view class_name) override;
  WindowHandle find_child_window(WindowHandle parent, std::string_view class_name) override;
  std::vector<WindowHandle> top_level_windows() override;
  std::string window_title(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  std::vector<std::string> window_class_names(WindowHandle window) override;
  std::optional<ProcessInfo> window_process(WindowHandle window) override;
  // None while change notices are switched off.
  std::unique_ptr<WindowChanges> watch_changes() override;

  // Windows are listed topmost first, in the order added.
  void add(FakeWindow window);
  void remove(WindowHandle handle);
  void set_title(WindowHandle handle, std::string title);
  void clear();
  // Every query fails (finds nothing) while set.
  void set_failing(bool failing);
  // The number of top_level_windows calls so far.
  std::size_t enumerations() const;
  // Off: watch_changes gives none, as on a system without notices. On by default.
  void set_change_notices(bool on);
  // Every watcher's waits end with Broken from now on.
  void break_change_notices();

  struct Watch {
    std::mutex mutex;
    std::condition_variable wake;
    bool changed = false;
    bool interrupted = false;
    bool broken = false;
  };

 private:
  const FakeWindow* find(WindowHandle handle) const;
  // The caller holds mutex_.
  void notify(bool broken = false);

  mutable std::mutex mutex_;
  std::vector<FakeWindow> windows_;
  bool failing_ = false;
  std::size_t enumerations_ = 0;
  bool notices_ = true;
  std::vector<std::weak_ptr<Watch>> watches_;
};

}  // namespace platform::fake
