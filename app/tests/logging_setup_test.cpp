/*
 * Checks that the log filter can be swapped while logging runs. A handle puts a new filter into a
 * shared slot, and later messages are judged by it on their way to the log store. The first test
 * works on a bare slot; the second installs the whole stack and follows messages into the store.
 */
#include "app/logging_setup.hpp"

#include <gtest/gtest.h>

#include "app/crash_report.hpp"
#include "testing/temp_dir.hpp"

namespace {

TEST(LogFilterHandle, ReplacesTheFilterUntilTheSlotIsGone) {
  auto slot = std::make_shared<logging::FilterSlot>(logging::Filter::at(logging::Level::Info));
  app::LogFilterHandle handle(slot);
  EXPECT_FALSE(slot->current()->enabled(logging::Level::Debug, "engine"));
  ASSERT_TRUE(handle.reload(logging::Filter::parse("warn,engine=debug").value()));
  EXPECT_TRUE(slot->current()->enabled(logging::Level::Debug, "engine::x"));
  EXPECT_FALSE(slot->current()->enabled(logging::Level::Info, "other"));
  // The handle doesn't keep the slot alive: once the last owner drops it, reload reports failure
  // instead of storing a filter nobody reads.
  slot.reset();
  EXPECT_FALSE(handle.reload(logging::Filter::at(logging::Level::Debug)));
}

bool stored(const engine::core::log_store::LogStore& store, std::string_view message) {
  for (const auto& e : store.snapshot())
    if (e.message == message) return true;
  return false;
}

// In a child: the stack is process-wide and can be installed once only.
TEST(LoggingStackDeathTest, ReloadReachesTheStoreAndASecondInstallPanics) {
  testing_support::TempDir crashes;
  // Codes 1 to 4 tell which step failed in the child; 4 means the second install returned
  // normally. Only 101 with the panic text passes.
  EXPECT_EXIT(
      {
        app::install_panic_hook(crashes.path());
        auto store = std::make_shared<engine::core::log_store::LogStore>();
        auto stack = app::install_logging(logging::Filter::at(logging::Level::Info), store);
        LOG_DEBUG("engine", "hidden");
        LOG_INFO("engine", "shown");
        if (!stored(*store, "shown") || stored(*store, "hidden")) std::_Exit(1);
        if (!stack.handle->reload(logging::Filter::at(logging::Level::Debug))) std::_Exit(2);
        LOG_DEBUG("engine", "now shown");
        if (!stored(*store, "now shown")) std::_Exit(3);
        try {
          app::install_logging(logging::Filter::at(logging::Level::Info), store);
        } catch (const app::Panic&) {
          std::_Exit(app::kPanicExitCode);
        }
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(101), "PANIC: .*failed to set global default subscriber");
}

}  // namespace
