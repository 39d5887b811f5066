/*
 * Checks the event throttle, the carrying of sounds over dropped snapshots, and the forwarder's
 * handling of a receiver that has fallen behind. The throttle tests pass in each instant
 * themselves, so they run without sleeping and give the same result each time. The carry test
 * joins throttle and carry in one loop: a dropped snapshot is kept, an admitted one collects what
 * waits. The forwarder test fills and closes a real bus before the forwarder starts, then reads
 * what a recording shell and a log capture received.
 */
#include "app/forwarder.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "testing/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using app::EventThrottle;

common::MonoInstant at(std::chrono::milliseconds ms) { return common::MonoInstant(ms); }

// The times (ms) of the snapshots of `kind` that pass when one is taken every `period`.
std::vector<long> passed(std::size_t kind, std::chrono::milliseconds period, int count) {
  // A fresh throttle for each call, so that no earlier series leaves an interval running.
  EventThrottle throttle;
  std::vector<long> out;
  for (int i = 0; i < count; ++i)
    if (throttle.admit(kind, at(period * i))) out.push_back((period * i).count());
  return out;
}

TEST(EventThrottle, DashboardAtMostOnceASecond) {
  // The limit is inclusive: the reading at 1000 is exactly one second after the one at 0 and
  // passes.
  EXPECT_EQ(passed(engine::core::kDashboardSnapshotIndex, 250ms, 9),
            (std::vector<long>{0, 1000, 2000}));
  // A dropped snapshot does not restart the interval.
  EXPECT_EQ(passed(engine::core::kDashboardSnapshotIndex, 300ms, 9),
            (std::vector<long>{0, 1200, 2400}));
}

// The same inclusive limit at 100 ms: 99 is refused, 100 passes and becomes the new start, so 50
// then lies before it.
TEST(EventThrottle, DmiEveryHundredMilliseconds) {
  EventThrottle t;
  EXPECT_TRUE(t.admit(engine::core::kDmiSnapshotIndex, at(0ms)));
  EXPECT_FALSE(t.admit(engine::core::kDmiSnapshotIndex, at(99ms)));
  EXPECT_TRUE(t.admit(engine::core::kDmiSnapshotIndex, at(100ms)));
  // An earlier reading later than the new one: dropped.
  EXPECT_FALSE(t.admit(engine::core::kDmiSnapshotIndex, at(50ms)));
}

TEST(EventThrottle, KindsAreIndependentAndOthersAlwaysPass) {
  EventThrottle t;
  EXPECT_TRUE(t.admit(engine::core::kDashboardSnapshotIndex, at(0ms)));
  EXPECT_TRUE(t.admit(engine::core::kDmiSnapshotIndex, at(0ms)));
  EXPECT_TRUE(t.admit(engine::core::kDmiSnapshotIndex, at(100ms)));
  // The DMI snapshot that passed at 100 has no effect here: the dashboard is still measured from
  // its own pass at 0.
  EXPECT_FALSE(t.admit(engine::core::kDashboardSnapshotIndex, at(100ms)));
  for (int i = 0; i < 5; ++i) {
    // Telemetry changes are refused from the first one on, so this is no interval; kind 15 passes
    // five times, 1 ms apart.
    EXPECT_FALSE(t.admit(engine::core::kTelemetryChangedIndex, at(std::chrono::milliseconds(i))));
    EXPECT_TRUE(t.admit(15, at(std::chrono::milliseconds(i))));  // notification
  }
}

// A feed ticking every 50 ms raises a sound in a snapshot the throttle drops: the next snapshot
// that goes to the page carries it, once, before its own.
TEST(SoundIntentCarry, SoundsOfDroppedSnapshotsRideTheNextForwardedOne) {
  using engine::dmi::SoundIntentKind;
  EventThrottle throttle;
  engine::dmi::SoundIntentCarry carry;
  // Filled while still mutable, then handed out as pointer to const, the form in which the carry
  // takes and returns snapshots.
  const auto snapshot = [](std::vector<engine::dmi::SoundIntent> intents) {
    auto s = std::make_shared<engine::core::DmiSnapshot>();
    s->sound_intents = std::move(intents);
    return std::shared_ptr<const engine::core::DmiSnapshot>(s);
  };
  const std::vector<std::shared_ptr<const engine::core::DmiSnapshot>> ticks = {
      snapshot({}),
      snapshot({{SoundIntentKind::S1Once, 50}}),
      snapshot({{SoundIntentKind::SignalCaution, 100}}),
      snapshot({}),
      snapshot({{SoundIntentKind::DoorsClosed, 200}}),
  };
  std::vector<std::vector<SoundIntentKind>> delivered;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    // The ticks fall at 0, 50, 100, 150 and 200 ms: 0, 100 and 200 pass, 50 and 150 are kept.
    // S1Once from 50 therefore arrives at 100, ahead of SignalCaution, and is gone again by 200.
    if (!throttle.admit(engine::core::kDmiSnapshotIndex, at(50ms * static_cast<int>(i)))) {
      carry.keep(*ticks[i]);
      continue;
    }
    std::vector<SoundIntentKind> kinds;
    const auto sent = carry.carry(ticks[i]);
    for (const auto& intent : sent->sound_intents) kinds.push_back(intent.kind);
    delivered.push_back(kinds);
  }
  EXPECT_EQ(delivered, (std::vector<std::vector<SoundIntentKind>>{
                           {},
                           {SoundIntentKind::S1Once, SoundIntentKind::SignalCaution},
                           {SoundIntentKind::DoorsClosed}}));
  // The forwarded snapshot itself is never changed; nothing waiting hands it on as it is.
  EXPECT_TRUE(ticks[2]->sound_intents.size() == 1);
  // Compares pointers, not contents: with nothing waiting, the same object must come back without
  // a copy.
  EXPECT_EQ(carry.carry(ticks[3]), ticks[3]);
}

// Keeps what is emitted in place of showing it. The forwarder runs on the runtime's threads, so
// emit and count take the mutex; a name and its payload are added under one lock and share an
// index.
class RecordingShell final : public app::shell::Shell {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    names.emplace_back(event);
    payloads.push_back(std::move(payload));
  }
  common::Result<void, std::string> set_transparent_background(std::string_view) override {
    return {};
  }
  common::Result<void, std::string> set_always_on_top(std::string_view, bool) override {
    return {};
  }
  bool has_window(std::string_view) const override { return true; }

  std::size_t count() {
    std::lock_guard lock(mutex);
    return payloads.size();
  }
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<std::string> payloads;
};

// The number becomes the title, by which a payload later tells which event it carries.
engine::core::EngineEvent notification(int i) {
  engine::core::events::Notification n;
  n.title = std::to_string(i);
  return n;
}

TEST(Forwarder, LaggingReceiverWarnsAndForwardsWhatTheBusHolds) {
  testing_support::LogCapture logs;
  auto rt = runtime::Runtime::create(2).value();
  RecordingShell shell;
  common::FakeClock clock;
  std::optional<engine::core::EventBus> bus = engine::core::EventBus::create();
  // Subscribed before the first send, so that the receiver's place is at event 0 and the overflow
  // counts as its lag.
  auto rx = bus->subscribe();
  for (int i = 0; i < 300; ++i) (void)bus->send(notification(i));
  bus.reset();  // closed: the forwarder ends after the last held event
  auto task = rt->spawn(app::forward_engine_events(shell, std::move(rx), clock));
  ASSERT_TRUE(task.wait_for(10s));

  // Of 300 events the newest 256 remain: 300 - 256 = 44 are lost, numbers 0 to 43, so the first
  // forwarded title is 44 and the last 299. The finished task emits no more, which lets the lines
  // below read the lists without the lock.
  ASSERT_EQ(shell.count(), 256u);  // all the bus still holds
  EXPECT_EQ(shell.names.front(), "engine_event");
  EXPECT_NE(shell.payloads.front().find("\"title\":\"44\""), std::string::npos);
  EXPECT_NE(shell.payloads.back().find("\"title\":\"299\""), std::string::npos);
  bool warned = false;
  // Each warning of this target overwrites the result, so the last one has to be the lag message.
  for (const auto& r : logs.records())
    if (r.target == "Kestrelink_app" && r.level == logging::Level::Warn)
      warned =
          r.message == "engine event bus lagged; 44 event(s) dropped" && r.field("dropped") == "44";
  EXPECT_TRUE(warned);
}

}  // namespace
