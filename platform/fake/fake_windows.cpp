/*
 * Keeps a scripted list of windows and answers window queries from it under mutex_. Each edit of
 * the list ends in notify(), which raises a flag in the Watch of every live watcher and wakes it.
 * The FakeChanges handed out owns that Watch while the system holds only a weak pointer, so either
 * may go first. Code needing both locks takes mutex_ before the Watch's own mutex; wait() takes
 * only the latter.
 */
#include "platform/fake/fake_windows.hpp"

#include <algorithm>
#include <utility>

namespace platform::fake {
namespace {

class FakeChanges final : public WindowChanges {
 public:
  explicit FakeChanges(std::shared_ptr<FakeWindowSystem::Watch> watch) : watch_(std::move(watch)) {}

  Wake wait(std::optional<std::chrono::milliseconds> timeout) override {
    std::unique_lock lock(watch_->mutex);
    // The flags outlast the notification, so a change made before wait() is called still ends it
    // at once, and several changes in between merge into one wake. A zero timeout merely polls.
    auto ready = [&] { return watch_->changed || watch_->interrupted || watch_->broken; };
    if (timeout) {
      if (!watch_->wake.wait_for(lock, *timeout, ready)) return Wake::TimedOut;
    } else {
      watch_->wake.wait(lock, ready);
    }
    // The broken flag is not reset, so it wins on every later wait. An interrupt is used up here
    // but leaves a pending change set, which the next wait then reports.
    if (watch_->broken) return Wake::Broken;
    if (std::exchange(watch_->interrupted, false)) return Wake::Interrupted;
    watch_->changed = false;
    return Wake::Changed;
  }

  void interrupt() override {
    {
      // Setting the flag under the mutex keeps it from slipping in between a waiter's check and
      // its sleep, where the wake would be lost.
      std::lock_guard lock(watch_->mutex);
      watch_->interrupted = true;
    }
    watch_->wake.notify_all();
  }

 private:
  std::shared_ptr<FakeWindowSystem::Watch> watch_;
};

}  // namespace

std::unique_ptr<WindowChanges> FakeWindowSystem::watch_changes() {
  std::lock_guard lock(mutex_);
  if (!notices_) return nullptr;
  auto watch = std::make_shared<Watch>();
  // Watches whose owner is gone are dropped here, so the list does not grow with each past
  // watcher.
  std::erase_if(watches_, [](const auto& w) { return w.expired(); });
  watches_.push_back(watch);
  return std::make_unique<FakeChanges>(std::move(watch));
}

void FakeWindowSystem::notify(bool broken) {
  for (const auto& weak : watches_) {
    if (auto watch = weak.lock()) {
      {
        std::lock_guard lock(watch->mutex);
        (broken ? watch->broken : watch->changed) = true;
      }
      watch->wake.notify_all();
    }
  }
}

void FakeWindowSystem::set_change_notices(bool on) {
  std::lock_guard lock(mutex_);
  notices_ = on;
}

void FakeWindowSystem::break_change_notices() {
  // Reaches the watchers that exist now; a watch made later starts with its broken flag clear.
  std::lock_guard lock(mutex_);
  notify(true);
}

void FakeWindowSystem::set_title(WindowHandle handle, std::string title) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_) {
    // Copied rather than moved, because the loop goes on and may meet the same handle again.
    if (w.handle == handle) w.title = title;
  }
  notify();
}

// The caller holds mutex_ and uses the pointer only while holding it, since an add or remove may
// move the elements of windows_.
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
    // Top-level windows have parent 0, so without the first test a search under no window would
    // find them.
    if (parent != 0 && w.parent == parent && w.class_name == class_name) return w.handle;
  }
  return 0;
}

std::vector<WindowHandle> FakeWindowSystem::top_level_windows() {
  std::lock_guard lock(mutex_);
  // Counted before the failing check, so failed enumerations count as well.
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
  notify();
}

void FakeWindowSystem::remove(WindowHandle handle) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const FakeWindow& w) { return w.handle == handle; });
  notify();
}

void FakeWindowSystem::clear() {
  std::lock_guard lock(mutex_);
  windows_.clear();
  notify();
}

void FakeWindowSystem::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
  notify();
}

std::size_t FakeWindowSystem::enumerations() const {
  std::lock_guard lock(mutex_);
  return enumerations_;
}

}  // namespace platform::fake
