#include "platform/fake/fake_windows.hpp"

#include <algorithm>

namespace platform::fake {

const FakeWindow* FakeWindowSystem::find(WindowHandle handle) const {
  if (failing_) return nullptr;
  for (const auto& w : windows_) {
    if (w.handle == handle) return &w;
  }
  return nullptr;
}

WindowHandle FakeWindowSystem::find_window(std::string_view class_name) {
  std::lock_guard lock(mutex_);
  if (failing_) return 0;
  for (const auto& w : windows_) {
    if (w.parent == 0 && w.class_name == class_name) return w.handle;
  }
  return 0;
}

WindowHandle FakeWindowSystem::find_child_window(WindowHandle parent, std::string_view class_name) {
  std::lock_guard lock(mutex_);
  if (failing_) return 0;
  for (const auto& w : windows_) {
    if (parent != 0 && w.parent == parent && w.class_name == class_name) return w.handle;
  }
  return 0;
}

std::vector<WindowHandle> FakeWindowSystem::top_level_windows() {
  std::lock_guard lock(mutex_);
  ++enumerations_;
  std::vector<WindowHandle> out;
  if (failing_) return out;
  for (const auto& w : windows_) {
    if (w.parent == 0) out.push_back(w.handle);
  }
  return out;
}

std::string FakeWindowSystem::window_title(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const auto* w = find(window);
  return w ? w->title : std::string();
}

bool FakeWindowSystem::is_window_visible(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const auto* w = find(window);
  return w && w->visible;
}

std::vector<std::string> FakeWindowSystem::window_class_names(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const auto* w = find(window);
  if (!w || w->class_name.empty()) return {};
  return {w->class_name};
}

std::optional<ProcessInfo> FakeWindowSystem::window_process(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const auto* w = find(window);
  return w ? w->process : std::nullopt;
}

void FakeWindowSystem::add(FakeWindow window) {
  std::lock_guard lock(mutex_);
  windows_.push_back(std::move(window));
}

void FakeWindowSystem::remove(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const FakeWindow& w) { return w.handle == handle; });
}

void FakeWindowSystem::clear() {
  std::lock_guard lock(mutex_);
  windows_.clear();
}

void FakeWindowSystem::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

std::size_t FakeWindowSystem::enumerations() const {
  std::lock_guard lock(mutex_);
  return enumerations_;
}

}  // namespace platform::fake
