// Exceptions that escape a task, a handler on a worker or a named thread reach the process's
// reporter and end only what they escaped.
#include "runtime/panic.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime/tests/runtime_fixture.hpp"
#include "runtime/thread.hpp"
#include "runtime/timer.hpp"

namespace {

using namespace std::chrono_literals;
using runtime::Task;

// What the reporter was told: "where: what".
struct Reports {
  // Guards seen, which record() appends to on whichever worker or thread the exception escaped
  // from while the test thread reads it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
};
// Global because the reporter is a plain function with no object to keep its state in; the tests
// therefore share it, and PanicTest clears it each time.
Reports g_reports;

// Rethrows the exception to get at its message; one not derived from std::exception is recorded as
// "?".
void record(std::exception_ptr error, std::string_view where) noexcept {
  std::string what = "?";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  {
    std::lock_guard lock(g_reports.mutex);
    g_reports.seen.push_back(std::string(where) + ": " + what);
  }
  g_reports.changed.notify_all();
}

class PanicTest : public runtime_test::RuntimeTest {
 protected:
  PanicTest() {
    std::lock_guard lock(g_reports.mutex);
    g_reports.seen.clear();
    runtime::set_panic_reporter(&record);
  }
  // This body runs before the base class destroys rt, so the reporter is reset while the workers
  // still exist.
  ~PanicTest() override { runtime::set_panic_reporter(nullptr); }

  // Returns a copy of all reports so far, made under the lock. On a timeout it returns fewer than
  // count, so callers check the contents.
  std::vector<std::string> wait_for_reports(std::size_t count) {
    std::unique_lock lock(g_reports.mutex);
    g_reports.changed.wait_for(lock, runtime_test::kTestTimeout,
                               [&] { return g_reports.seen.size() >= count; });
    return g_reports.seen;
  }
};

TEST_F(PanicTest, AnExceptionEscapingATaskIsReportedOnceAndAnAbortIsNot) {
  auto failed = run([]() -> Task<void> {
    co_await runtime::sleep(1ms);
    throw std::runtime_error("profile store broke");
  }());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, runtime::ErrorKind::Panicked);

  // The hour is far beyond the test's timeout, so only the abort can end this task.
  auto sleeping = rt->spawn([]() -> Task<void> { co_await runtime::sleep(1h); }());
  sleeping.abort();
  EXPECT_EQ(sleeping.wait_for(runtime_test::kTestTimeout).error().kind,
            runtime::ErrorKind::Aborted);

  // The whole list is compared, and only after the abort has finished, so a second report already
  // made for either task would fail the check.
  EXPECT_EQ(wait_for_reports(1), std::vector<std::string>{"a task: profile store broke"});
}

TEST_F(PanicTest, AnExceptionEscapingAWorkersHandlerLeavesTheWorkerServing) {
  // The fixture's runtime has 4 workers. If each throw ended its worker, at most 4 of these 8
  // handlers could report.
  for (int i = 0; i < 8; ++i)
    boost::asio::post(rt->executor(), [] { throw std::runtime_error("handler broke"); });
  const auto seen = wait_for_reports(8);
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[0], "a handler on a worker of the runtime: handler broke");
  // Every worker still runs tasks.
  auto value = run([]() -> Task<int> { co_return 5; }());
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 5);
}

TEST_F(PanicTest, AnExceptionEscapingANamedThreadEndsThatThreadOnly) {
  auto thread = runtime::spawn_thread("raildriver-input",
                                      [] { throw std::runtime_error("report too short"); });
  ASSERT_TRUE(thread);
  // An exception leaving a bare std::thread would terminate the process; reaching the lines after
  // this join shows it was caught.
  thread->join();
  EXPECT_EQ(wait_for_reports(1),
            std::vector<std::string>{"the thread raildriver-input: report too short"});
}

}  // namespace
