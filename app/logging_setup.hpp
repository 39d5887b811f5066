// The process's logging stack: one reloadable level filter in front of the console layer (on
// standard output) and the in-memory log store. Installed once, before any other thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/result.hpp"
#include "engine/core/log_store.hpp"
#include "logging/logging.hpp"

namespace app {

// The one way to replace the level filter while the program runs. It holds the filter slot
// weakly: replacing fails once the stack is gone.
class LogFilterHandle {
 public:
  explicit LogFilterHandle(std::weak_ptr<logging::FilterSlot> slot) : slot_(std::move(slot)) {}
  common::Result<void, std::string> reload(logging::Filter filter);

 private:
  std::mutex mutex_;
  std::weak_ptr<logging::FilterSlot> slot_;
};

struct LoggingStack {
  std::shared_ptr<logging::FilterSlot> slot;
  std::shared_ptr<LogFilterHandle> handle;
};

// Installs the filter, the console layer (colours unless NO_COLOR is set and not empty, read
// here once) and the log store layer. A second installation is a panic with "failed to set
// global default subscriber".
LoggingStack install_logging(logging::Filter filter,
                             std::shared_ptr<engine::core::log_store::LogStore> store);

}  // namespace app
