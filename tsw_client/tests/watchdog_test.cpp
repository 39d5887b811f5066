#include "tsw_client/watchdog.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "testing/fake_tsw/fake_tsw.hpp"
#include "testing/fake_tsw/test_fixture.hpp"
#include "testing/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tsw_client::watchdog;

// The watchdog runs on a real runtime; the test thread moves the fake time and reads the
// statuses, each wait bounded in real time.
class WatchdogTest : public ::testing::Test {
 protected:
  WatchdogTest() {
    tsw_client::TswConfig config;
    config.port = server_.port();
    config.api_key = server_.api_key();
    // The probes' own time-out is not tried here: only a game that answers, or none.
    config.timeout_ms = fake_tsw::kRequestTimeoutMs;
    client_ = tsw_client::TswClient::create(runtime_->executor(), config).value();
    watchdog_ = Watchdog::create(client_, sleeper_);
    statuses_.emplace(watchdog_->subscribe());  // before the task starts: sees its Connecting
  }
  ~WatchdogTest() override {
    if (task_) {
      task_->abort();
      (void)task_->wait_for(5s);
    }
  }

  void start(AttemptHook on_attempt = {}) {
    task_.emplace(Watchdog::spawn(*runtime_, watchdog_, std::move(on_attempt)));
  }

  WatchdogStatus next_status() {
    auto r = statuses_->blocking_recv(10s);
    if (!r) {
      ADD_FAILURE() << "no status: " << r.error().to_string();
      return Connecting{};
    }
    return *r;
  }
  // Waits until the task sleeps for exactly this long (its probe before is over).
  void wait_sleeping(std::chrono::milliseconds d) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto p = sleeper_->pending();
      if (p.size() == 1 && p.front() == d) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the watchdog did not sleep " << d.count() << " ms";
      std::this_thread::sleep_for(1ms);
    }
  }
  // Lets that sleep pass.
  void pass(std::chrono::milliseconds d) {
    wait_sleeping(d);
    sleeper_->advance(d);
  }
  // Nothing published that has not been taken; for when the task is past the step that
  // could have published (asleep again, or ended).
  // What a probe meets while the fake game does not listen.
  tsw_client::TswError refused() const {
    return tsw_client::TswError::connection_refused("127.0.0.1", server_.port());
  }
  void expect_no_status() {
    auto r = statuses_->try_recv();
    ASSERT_FALSE(r) << "a status was published";
    EXPECT_EQ(r.error().kind, runtime::ErrorKind::Empty);
  }

  testing_support::LogCapture logs_;
  fake_tsw::Server server_;
  std::unique_ptr<runtime::Runtime> runtime_ = runtime::Runtime::create(2).value();
  std::shared_ptr<tsw_client::ManualSleeper> sleeper_ =
      std::make_shared<tsw_client::ManualSleeper>();
  std::shared_ptr<tsw_client::TswClient> client_;
  std::shared_ptr<Watchdog> watchdog_;
  std::optional<runtime::broadcast::Receiver<WatchdogStatus>> statuses_;
  std::optional<runtime::JoinHandle<void>> task_;
};

const Connected kConnected{fake_tsw::kBuildNumber, fake_tsw::kApiVersion};
const tsw_client::TswError kRefusedKey = tsw_client::TswError::unauthorised();

TEST_F(WatchdogTest, BacksOffWhileTheGameIsAwayAndConnectsWhenItComes) {
  server_.stop_listening();
  start();
  EXPECT_EQ(next_status(), WatchdogStatus(Connecting{}));
  const std::uint32_t delays[] = {500, 1000, 2000, 4000, 8000, 8000, 8000};
  for (std::uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(next_status(), WatchdogStatus(Reconnecting{i + 1, delays[i], refused()}));
    if (i < 6) pass(std::chrono::milliseconds(delays[i]));
  }
  EXPECT_FALSE(logs_.contains("connection lost"));
  EXPECT_FALSE(logs_.contains("connected to TSW6"));

  server_.start_listening();
  pass(8000ms);
  EXPECT_EQ(next_status(), WatchdogStatus(kConnected));
  EXPECT_TRUE(logs_.contains("connected to TSW6"));
  EXPECT_FALSE(logs_.contains("initial connection succeeded"));
}

TEST_F(WatchdogTest, TwoFailedPingsInARowDeclareTheConnectionLost) {
  start();
  EXPECT_EQ(next_status(), WatchdogStatus(Connecting{}));
  EXPECT_EQ(next_status(), WatchdogStatus(kConnected));
  ASSERT_TRUE(logs_.contains("initial connection succeeded"));
  for (const auto& r : logs_.records()) {
    if (r.message == "initial connection succeeded") {
      EXPECT_EQ(r.field("build"), std::to_string(fake_tsw::kBuildNumber));
    }
  }

  pass(2000ms);  // a healthy ping publishes nothing
  wait_sleeping(2000ms);
  server_.stop_listening();
  pass(2000ms);  // first failure: nothing
  wait_sleeping(2000ms);
  expect_no_status();
  pass(2000ms);
  const std::string refused_text = refused().message();
  EXPECT_EQ(next_status(), WatchdogStatus(Lost{refused_text, refused()}));
  EXPECT_EQ(next_status(), WatchdogStatus(Reconnecting{1, 500, refused()}));
  auto records = logs_.records();
  auto lost = std::find_if(records.begin(), records.end(), [](const auto& r) {
    return r.message == "TSW6 ping failed \xE2\x80\x94 connection lost";
  });
  ASSERT_NE(lost, records.end());
  EXPECT_EQ(lost->level, logging::Level::Warn);
  EXPECT_EQ(lost->target, "tsw_client::watchdog");
  EXPECT_EQ(lost->field("error"), refused_text);

  server_.start_listening();
  pass(500ms);
  EXPECT_EQ(next_status(), WatchdogStatus(kConnected));

  // A second loss starts the back-off from its beginning.
  wait_sleeping(2000ms);
  server_.stop_listening();
  pass(2000ms);
  pass(2000ms);
  EXPECT_EQ(next_status(), WatchdogStatus(Lost{refused_text, refused()}));
  EXPECT_EQ(next_status(), WatchdogStatus(Reconnecting{1, 500, refused()}));
}

TEST_F(WatchdogTest, OneFailedPingBetweenGoodOnesIsForgotten) {
  start();
  EXPECT_EQ(next_status(), WatchdogStatus(Connecting{}));
  EXPECT_EQ(next_status(), WatchdogStatus(kConnected));
  for (int round = 0; round < 3; ++round) {
    wait_sleeping(2000ms);
    server_.add_fault(fake_tsw::Fault::answer("/info", 500).next(1));
    pass(2000ms);
    pass(2000ms);
  }
  wait_sleeping(2000ms);
  expect_no_status();
  EXPECT_EQ(logs_.count(logging::Level::Warn), 0u);
}

TEST_F(WatchdogTest, AWrongKeyIsLikeADeadGame) {
  server_.add_fault(fake_tsw::Fault::answer("/info", 403));
  start();
  EXPECT_EQ(next_status(), WatchdogStatus(Connecting{}));
  EXPECT_EQ(next_status(), WatchdogStatus(Reconnecting{1, 500, kRefusedKey}));
}

// Each attempt is told, before its wait, which failure made it needed (the first probe's, then
// the previous attempt's), in its status and through the hook.
TEST_F(WatchdogTest, EachReconnectAttemptIsToldTheFailureBeforeIt) {
  std::mutex mutex;
  std::vector<tsw_client::TswError> told;
  const auto told_count = [&] {
    std::lock_guard lock(mutex);
    return told.size();
  };
  server_.add_fault(fake_tsw::Fault::answer("/info", 403).next(1));
  start([&](const tsw_client::TswError& failure) {
    std::lock_guard lock(mutex);
    told.push_back(failure);
  });
  EXPECT_EQ(next_status(), WatchdogStatus(Connecting{}));
  EXPECT_EQ(next_status(), WatchdogStatus(Reconnecting{1, 500, kRefusedKey}));
  wait_sleeping(500ms);
  EXPECT_EQ(told_count(), 1u);
  server_.stop_listening();
  pass(500ms);
  EXPECT_EQ(next_status(), WatchdogStatus(Reconnecting{2, 1000, refused()}));
  wait_sleeping(1000ms);
  server_.start_listening();
  pass(1000ms);
  EXPECT_EQ(next_status(), WatchdogStatus(kConnected));
  std::lock_guard lock(mutex);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], kRefusedKey);
  EXPECT_EQ(told[1], refused());
}

TEST_F(WatchdogTest, AnAbortedTaskPublishesNothingMore) {
  start();
  EXPECT_EQ(next_status(), WatchdogStatus(Connecting{}));
  EXPECT_EQ(next_status(), WatchdogStatus(kConnected));
  wait_sleeping(2000ms);
  task_->abort();
  auto ended = task_->wait_for(5s);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, runtime::ErrorKind::Aborted);
  EXPECT_TRUE(sleeper_->pending().empty());
  expect_no_status();

  // A new task on the same watchdog starts again with Connecting.
  start();
  EXPECT_EQ(next_status(), WatchdogStatus(Connecting{}));
  EXPECT_EQ(next_status(), WatchdogStatus(kConnected));
}

}  // namespace
