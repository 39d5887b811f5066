/*
 * Builds the process's logging stack around one shared filter slot and returns that slot with a
 * handle that can later swap the filter inside it.
 */
#include "app/logging_setup.hpp"

#include <atomic>
#include <cstdio>

#include "app/crash_report.hpp"
#include "logging/console.hpp"

namespace app {

common::Result<void, std::string> LogFilterHandle::reload(logging::Filter filter) {
  std::lock_guard lock(mutex_);
  // Locking the weak pointer keeps the slot alive until the replacement is finished.
  auto slot = slot_.lock();
  if (!slot) return common::unexpected(std::string("the log filter no longer exists"));
  slot->replace(std::move(filter));
  return {};
}

LoggingStack install_logging(logging::Filter filter,
                             std::shared_ptr<engine::core::log_store::LogStore> store) {
  static std::atomic<bool> installed{false};
  // The exchange tests and sets in one step, so of two racing callers only one continues.
  if (installed.exchange(true)) panic("failed to set global default subscriber");
  auto slot = std::make_shared<logging::FilterSlot>(std::move(filter));
  logging::install(slot);
  logging::add_layer(std::make_shared<logging::ConsoleLayer>(stdout));
  logging::add_layer(std::make_shared<engine::core::log_store::LogLayer>(std::move(store)));
  return {slot, std::make_shared<LogFilterHandle>(slot)};
}

}  // namespace app
