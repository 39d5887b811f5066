/*
 * Keeps one process-wide callback in an atomic and calls it, if set, on the reporting thread.
 */
#include "platform/found_paths.hpp"

#include <atomic>

namespace platform {
namespace {

std::atomic<FoundPathListener> listener{nullptr};

}  // namespace

void set_found_path_listener(FoundPathListener l) { listener.store(l); }

void found_path(FoundPath kind, const std::filesystem::path& path) {
  // Loaded once, so the pointer checked is the pointer called.
  if (auto l = listener.load()) l(kind, path);
}

}  // namespace platform
