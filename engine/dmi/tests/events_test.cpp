// The runtime event stage: messages, sound intents and the queue across snapshots.
#include "engine/dmi/events.hpp"

#include <gtest/gtest.h>

#include <map>

#include "engine/dmi/tests/builder_fixture.hpp"

namespace engine::dmi {
namespace {

using dmi::MessageSeverity;
using dmi::SoundIntentKind;
using testing::driver_aid;
using testing::feed_value;
using testing::fresh_snapshot;
using testing::kNow;
using testing::set_driver_aid;
using testing::set_speed;
using J = nlohmann::json;

// Keeps the order and any repeats, so a comparison with a vector checks which sounds were raised,
// how many and in what sequence.
std::vector<SoundIntentKind> kinds(const DmiSnapshot& s) {
  std::vector<SoundIntentKind> out;
  for (const auto& i : s.sound_intents) out.push_back(i.kind);
  return out;
}

// Reads the tracker's queue directly, for tests that push messages without building a snapshot.
std::vector<std::string> ids(const DmiRuntimeTracker& t) {
  std::vector<std::string> out;
  for (const auto& m : t.messages) out.push_back(m.id);
  return out;
}

// A snapshot at `at` with a driver-aid limit of 100 and the given speed.
DashboardSnapshot at_speed(std::uint64_t at, double v, double limit = 100) {
  // With no HUD values the limit becomes the permitted speed. For 100 the allowance is 10, so 50
  // is Csm, 105 is Overspeed and 120 is Intervention.
  DashboardSnapshot s = fresh_snapshot(at);
  set_speed(s, v);
  set_driver_aid(s, driver_aid(limit));
  return s;
}

// One tracker goes through all the calls, because messages and sounds come from the difference
// between a snapshot and what the tracker remembers of the one before.
TEST(DmiEvents, SupervisionMessagesAndSounds) {
  DmiRuntimeTracker t;
  // The first snapshot only sets the baseline: even a train already in Intervention raises no
  // message and no sound.
  auto d = derive_dmi_runtime_events(t, at_speed(kNow, 120), nullptr);
  EXPECT_EQ(d.supervision, SupervisionState::Intervention);
  EXPECT_TRUE(d.messages.empty());
  EXPECT_TRUE(d.sound_intents.empty());
  // Leaving Intervention has to end the sound that belongs to it, hence S2Stop beside the message.
  d = derive_dmi_runtime_events(t, at_speed(kNow + 100, 50), nullptr);
  EXPECT_EQ(d.supervision, SupervisionState::Csm);
  EXPECT_EQ(kinds(d), std::vector<SoundIntentKind>{SoundIntentKind::S2Stop});
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].id, "dmi-supervision-normalized");
  EXPECT_EQ(d.messages[0].source_detail, "backend:dmi_runtime.supervision");

  d = derive_dmi_runtime_events(t, at_speed(kNow + 200, 105), nullptr);
  EXPECT_EQ(kinds(d), std::vector<SoundIntentKind>{SoundIntentKind::S1Once});
  // The overspeed message asks for acknowledgement and carries its time in the id, so that two
  // episodes can be told apart. The normalized message above has a bare id.
  EXPECT_EQ(d.messages.back().id, "dmi-supervision-overspeed-" + std::to_string(kNow + 200));
  EXPECT_TRUE(d.messages.back().ack_required);
  EXPECT_EQ(t.awaiting_ack_id, d.messages.back().id);
  // Seen once: the same state again raises nothing.
  d = derive_dmi_runtime_events(t, at_speed(kNow + 300, 105), nullptr);
  EXPECT_TRUE(d.sound_intents.empty());
}

// A snapshot that the builder puts in the state `s` (warning is never built).
DashboardSnapshot in_state(SupervisionState s) {
  using St = SupervisionState;
  // The time 1 is what gives the expected ids in the table below their ending "-1".
  DashboardSnapshot d = fresh_snapshot(1);
  switch (s) {
    case St::Csm:
      return at_speed(1, 50);
    case St::Overspeed:
      return at_speed(1, 105);
    case St::Intervention:
      return at_speed(1, 120);
    case St::Tsm:
      // 130 is below the limit of 160, so the state must come from the target of 40 at 800 m: the
      // speed has to lie above curve 0 without passing curve 1 by more than 0.5.
      set_speed(d, 130);
      set_driver_aid(d, driver_aid(160, {{40, 800}}));
      return d;
    case St::Rsm:
      // A stop 60 m ahead lies inside the release window, which is never shorter than 80 m. A
      // speed of 30 under a limit of 40 keeps the state from turning into Overspeed.
      set_speed(d, 30);
      set_driver_aid(d, driver_aid(40, {}, {{"Stop", 60}}));
      return d;
    case St::Degraded:
      // The snapshot itself stays Fresh and only the speed is stale, which is what separates
      // Degraded from None.
      set_speed(d, 30, dashboard_feed::FreshnessState::Stale);
      return d;
    default:
      return d;  // no permitted speed: none
  }
}

TEST(DmiEvents, SupervisionTable) {
  using St = SupervisionState;
  using K = SoundIntentKind;
  // Each row is one transition with the message and the sounds it must raise. An empty message
  // means that the queue must stay empty, which covers the silent returns from Rsm and Degraded to
  // Csm.
  const struct {
    St from;
    St to;
    std::optional<std::string> message;
    std::vector<K> sounds;
  } cases[] = {
      {St::Tsm, St::Overspeed, "dmi-supervision-overspeed-1", {K::S1Once}},
      {St::Overspeed, St::Intervention, "dmi-supervision-intervention-1", {K::BrakeIntervention}},
      {St::Csm, St::None, std::nullopt, {}},
      {St::Csm, St::Tsm, "dmi-supervision-tsm", {K::SinfoOnce}},
      {St::Csm, St::Rsm, "dmi-supervision-rsm", {}},
      {St::Csm, St::Degraded, "dmi-supervision-degraded", {}},
      {St::Warning, St::Csm, "dmi-supervision-normalized", {}},
      {St::Tsm, St::None, "dmi-supervision-normalized", {}},
      {St::Rsm, St::Csm, std::nullopt, {}},
      {St::Degraded, St::Csm, std::nullopt, {}},
      {St::Intervention, St::Overspeed, "dmi-supervision-overspeed-1", {K::S2Stop, K::S1Once}},
      {St::Intervention, St::Csm, "dmi-supervision-normalized", {K::S2Stop}},
  };
  // Each message's text and severity.
  const std::map<std::string, std::pair<std::string, MessageSeverity>> texts = {
      {"dmi-supervision-overspeed-1", {"Permitted speed exceeded", MessageSeverity::Warning}},
      {"dmi-supervision-intervention-1",
       {"Intervention threshold exceeded", MessageSeverity::Error}},
      {"dmi-supervision-tsm", {"Approaching target curve", MessageSeverity::Warning}},
      {"dmi-supervision-rsm", {"Release speed monitoring", MessageSeverity::Warning}},
      {"dmi-supervision-degraded", {"DMI supervision degraded", MessageSeverity::Warning}},
      {"dmi-supervision-normalized", {"Speed normalized", MessageSeverity::Info}},
  };
  for (const auto& c : cases) {
    DmiRuntimeTracker t;
    // The earlier state is written straight into the tracker, so a row can start from Warning
    // although in_state cannot build it. The freshness is set too, so the tracker does not look
    // new and sees no change of freshness.
    t.last_supervision = c.from;
    t.last_freshness = dashboard_feed::FreshnessState::Fresh;
    const auto d = derive_dmi_runtime_events(t, in_state(c.to), nullptr);
    // Checks the helper first: if in_state missed the wanted state, the message checks that follow
    // would test another transition.
    ASSERT_EQ(d.supervision, c.to);
    EXPECT_EQ(kinds(d), c.sounds) << static_cast<int>(c.from) << "->" << static_cast<int>(c.to);
    if (c.message) {
      ASSERT_EQ(d.messages.size(), 1u) << *c.message;
      EXPECT_EQ(d.messages[0].id, *c.message);
      EXPECT_EQ(std::pair(d.messages[0].text, d.messages[0].severity), texts.at(*c.message));
    } else {
      EXPECT_TRUE(d.messages.empty());
    }
    // The new state must be remembered in silent rows as well, or the next snapshot would be
    // compared with an outdated one.
    EXPECT_EQ(t.last_supervision, c.to);
  }
}

TEST(DmiEvents, AcknowledgementAndQueueLimit) {
  DmiRuntimeTracker t;
  // Same base id and text, but the times 1000 and 5000 make two ids, so the second does not
  // replace the first while both wait for acknowledgement.
  push_runtime_message(t, "dmi-supervision-overspeed", dmi::MessageSeverity::Warning, "x", 1000,
                       true);
  push_runtime_message(t, "dmi-supervision-overspeed", dmi::MessageSeverity::Warning, "x", 5000,
                       true);
  EXPECT_EQ(ids(t), (std::vector<std::string>{"dmi-supervision-overspeed-1000",
                                              "dmi-supervision-overspeed-5000"}));
  // The bare id matches nothing; acknowledgement needs the full id with its time.
  EXPECT_FALSE(acknowledge_message(t, "dmi-supervision-overspeed"));
  // The oldest waiting message is the awaited one. Acknowledging it removes it from the queue and
  // from queued_ids and moves the wait on to the message of 5000.
  EXPECT_EQ(t.awaiting_ack_id, "dmi-supervision-overspeed-1000");
  EXPECT_TRUE(acknowledge_message(t, "dmi-supervision-overspeed-1000"));
  EXPECT_EQ(ids(t), std::vector<std::string>{"dmi-supervision-overspeed-5000"});
  EXPECT_EQ(t.queued_ids.count("dmi-supervision-overspeed-1000"), 0u);
  EXPECT_EQ(t.awaiting_ack_id, "dmi-supervision-overspeed-5000");
  EXPECT_FALSE(acknowledge_message(t, "dmi-supervision-overspeed-1000"));

  // Two rsm episodes leave the later one, at the back.
  push_runtime_message(t, "dmi-supervision-rsm", dmi::MessageSeverity::Warning, "r", 6000, false);
  push_runtime_message(t, "dmi-doors-open", dmi::MessageSeverity::Info, "d", 6500, false);
  push_runtime_message(t, "dmi-supervision-rsm", dmi::MessageSeverity::Warning, "r", 7000, false);
  EXPECT_EQ(ids(t).back(), "dmi-supervision-rsm");
  EXPECT_EQ(t.messages.back().timestamp_ms, 7000u);
  const auto queued = ids(t);
  EXPECT_EQ(std::count(queued.begin(), queued.end(), std::string("dmi-supervision-rsm")), 1);
  // A message that never asked for acknowledgement cannot be acknowledged, even though it is in
  // the queue.
  EXPECT_FALSE(acknowledge_message(t, "dmi-supervision-rsm"));
  // By now the queue holds the overspeed message of 5000, the door message and the later rsm
  // message, so index 1 is the door message.
  EXPECT_EQ(t.messages[1].source_detail, "backend:dmi_runtime.doors");

  // A 31st message pushes out the oldest, whether or not it asks for acknowledgement.
  DmiRuntimeTracker full;
  // The pushes carry the times 100 to 130. With room for 30, the one of 100 goes, and the awaited
  // id must move on to 101 with it.
  for (int i = 0; i < 31; ++i) {
    push_runtime_message(full, "dmi-x", dmi::MessageSeverity::Info, "m", 100 + i, true);
  }
  ASSERT_EQ(full.messages.size(), 30u);
  EXPECT_EQ(full.messages.front().id, "dmi-x-101");
  EXPECT_EQ(full.queued_ids.count("dmi-x-100"), 0u);
  EXPECT_EQ(full.awaiting_ack_id, "dmi-x-101");
}

TEST(DmiEvents, AppMessagesNeverEvictAMessageAwaitingAcknowledgement) {
  DmiRuntimeTracker t;
  push_runtime_message(t, "dmi-supervision-warning", dmi::MessageSeverity::Warning, "w", 10, true);
  // Uses the very id that the waiting message got from its time, 10. The app message must be
  // queued beside it and neither replace it nor clear its demand for acknowledgement.
  push_app_message(t, "dmi-supervision-warning-10", dmi::MessageSeverity::Info, "app", 20, "ui");
  ASSERT_EQ(t.messages.size(), 2u);
  EXPECT_TRUE(t.messages[0].ack_required);
  EXPECT_EQ(t.awaiting_ack_id, "dmi-supervision-warning-10");
  // Filling the queue with app messages drops older app messages, not the awaited one.
  for (int i = 0; i < 40; ++i) {
    push_app_message(t, "app-" + std::to_string(i), dmi::MessageSeverity::Info, "a", 30 + i, "ui");
  }
  // The awaited message at the front and the 29 latest app messages, app-11 to app-39, make up the
  // limit of 30. So app-20 is still queued when it is pushed again below.
  ASSERT_EQ(t.messages.size(), 30u);
  EXPECT_EQ(t.messages.front().id, "dmi-supervision-warning-10");
  EXPECT_TRUE(t.messages.front().ack_required);
  EXPECT_EQ(t.messages.back().id, "app-39");
  EXPECT_EQ(t.queued_ids.count("app-0"), 0u);
  // The same app id replaces the earlier app message and moves it to the back.
  push_app_message(t, "app-20", dmi::MessageSeverity::Error, "again", 100, "ui");
  EXPECT_EQ(t.messages.back().text, "again");
  EXPECT_EQ(std::count_if(t.messages.begin(), t.messages.end(),
                          [](const auto& m) { return m.id == "app-20"; }),
            1);
  // The app message that shared the awaited id has been pushed out by now, so the ids are distinct
  // again and the set must match the queue in both content and size.
  for (const auto& m : t.messages) EXPECT_TRUE(t.queued_ids.count(m.id) > 0) << m.id;
  EXPECT_EQ(t.queued_ids.size(), t.messages.size());
}

// A snapshot with a limit (km/h) and a fixed speed.
DashboardSnapshot with_limit(std::uint64_t at, std::optional<double> limit) {
  // A speed of 10 is far below every limit used here, so supervision adds no overspeed message to
  // those under test. Without a limit the driver-aid value is left out altogether.
  DashboardSnapshot s = fresh_snapshot(at);
  set_speed(s, 10);
  if (limit) set_driver_aid(s, driver_aid(*limit));
  return s;
}

TEST(DmiEvents, LimitChangesByWholeNumbers) {
  // Limits are compared after rounding: 80.2 and 80.4 are both 80 and stay silent, while 80.4 to
  // 80.6 reads as 80 to 81. A lower limit is a Warning, a higher one Info. The severity column is
  // not used in rows without a text.
  const struct {
    double before;
    double after;
    std::optional<std::string> text;
    dmi::MessageSeverity severity;
  } cases[] = {
      {80.0, 80.04, std::nullopt, dmi::MessageSeverity::Info},
      {120, 80, "Limit: 120 -> 80 km/h", dmi::MessageSeverity::Warning},
      {80, 100, "Limit: 80 -> 100 km/h", dmi::MessageSeverity::Info},
      {80.2, 80.4, std::nullopt, dmi::MessageSeverity::Info},
      {80.4, 80.6, "Limit: 80 -> 81 km/h", dmi::MessageSeverity::Info},
  };
  for (const auto& c : cases) {
    DmiRuntimeTracker t;
    auto d = derive_dmi_runtime_events(t, with_limit(kNow, c.before), nullptr);
    EXPECT_TRUE(d.messages.empty());
    d = derive_dmi_runtime_events(t, with_limit(kNow + 100, c.after), nullptr);
    if (!c.text) {
      EXPECT_TRUE(d.messages.empty()) << c.before << " " << c.after;
      continue;
    }
    ASSERT_EQ(d.messages.size(), 1u) << c.before << " " << c.after;
    EXPECT_EQ(d.messages[0].id, "dmi-speed-limit-changed");
    EXPECT_EQ(d.messages[0].text, *c.text);
    EXPECT_EQ(d.messages[0].severity, c.severity);
  }
  // A missing limit forgets the last one; its return raises nothing.
  DmiRuntimeTracker t;
  // Runs 80, nothing, 120. If the tracker kept 80 across the gap, the last call would report a
  // change from 80 to 120.
  derive_dmi_runtime_events(t, with_limit(kNow, 80), nullptr);
  derive_dmi_runtime_events(t, with_limit(kNow + 100, std::nullopt), nullptr);
  EXPECT_TRUE(derive_dmi_runtime_events(t, with_limit(kNow + 200, 120), nullptr).messages.empty());
}

TEST(DmiEvents, LimitMessageFollowsTheLimitNotTheBrakeCurve) {
  // Approaching a lower limit in the target zone: the permitted display falls with the curve,
  // but the limit in force stays 160 until the train reaches it.
  DmiRuntimeTracker t;
  std::vector<std::string> texts;
  for (int step = 0; step < 10; ++step) {
    DashboardSnapshot s = fresh_snapshot(kNow + step * 100);
    set_speed(s, 150);
    // The target of 40 comes closer from 1500 m to 600 m in steps of 100 m, while the limit in
    // force stays at 160.
    set_driver_aid(s, driver_aid(160, {{40, 1500.0 - step * 100}}));
    const auto d = derive_dmi_runtime_events(t, s, nullptr);
    for (const auto& m : d.messages) {
      // Other messages may appear as the supervision state changes on the way, so only those of
      // the limit are collected.
      if (m.id == "dmi-speed-limit-changed") texts.push_back(m.text);
    }
  }
  EXPECT_TRUE(texts.empty());
}

DashboardSnapshot with_signal(std::uint64_t at, std::optional<std::string> aspect,
                              double distance = 500, double v = 60) {
  // A limit of 200 against a speed of 60 keeps overspeed out of the signal tests. Without an
  // aspect the signal list is missing altogether, which stands for a signal that dropped out of
  // the feed.
  DashboardSnapshot s = fresh_snapshot(at);
  set_speed(s, v);
  J aid = driver_aid(200);
  if (aspect)
    aid["nextSignals"] = J::array({{{"value", *aspect}, {"distanceToNextSignal", distance * 100}}});
  set_driver_aid(s, aid);
  return s;
}

// Picks the messages of one id, because a stop signal or a falling speed can put supervision
// messages into the same queue.
std::vector<std::string> texts_of(const DmiSnapshot& d, std::string_view id) {
  std::vector<std::string> out;
  for (const auto& m : d.messages) {
    if (m.id == id) out.push_back(m.text);
  }
  return out;
}

TEST(DmiEvents, SignalAspects) {
  DmiRuntimeTracker t;
  auto d = derive_dmi_runtime_events(t, with_signal(kNow, "SignalAspect_Proceed"), nullptr);
  EXPECT_TRUE(texts_of(d, "dmi-signal-changed").empty());
  // The aspect differs from the first only by its prefix, so it must count as unchanged.
  d = derive_dmi_runtime_events(t, with_signal(kNow + 100, "Proceed"), nullptr);
  EXPECT_TRUE(texts_of(d, "dmi-signal-changed").empty());
  d = derive_dmi_runtime_events(t, with_signal(kNow + 200, "Caution"), nullptr);
  EXPECT_EQ(texts_of(d, "dmi-signal-changed"), std::vector<std::string>{"Signal - Caution"});
  EXPECT_EQ(kinds(d), std::vector<SoundIntentKind>{SoundIntentKind::SignalCaution});
  // The displayed text drops the prefix and turns underscores into spaces, and a red aspect is
  // classed as a stop: Error severity and its own sound.
  d = derive_dmi_runtime_events(t, with_signal(kNow + 300, "SignalAspect_Double_Red_Danger"),
                                nullptr);
  EXPECT_EQ(texts_of(d, "dmi-signal-changed"),
            std::vector<std::string>{"Signal - Double Red Danger"});
  EXPECT_EQ(d.messages.back().severity, dmi::MessageSeverity::Error);
  EXPECT_EQ(kinds(d), std::vector<SoundIntentKind>{SoundIntentKind::SignalStop});

  // Unknown is stored silently, and so is the change after it.
  d = derive_dmi_runtime_events(t, with_signal(kNow + 400, "Indigo"), nullptr);
  EXPECT_TRUE(d.sound_intents.empty());
  d = derive_dmi_runtime_events(t, with_signal(kNow + 500, "Clear"), nullptr);
  EXPECT_TRUE(d.sound_intents.empty());
  d = derive_dmi_runtime_events(t, with_signal(kNow + 600, "Stop"), nullptr);
  EXPECT_EQ(kinds(d), std::vector<SoundIntentKind>{SoundIntentKind::SignalStop});

  // Missing for 1500 ms and back unchanged: nothing; for 2500 ms: nothing either.
  for (std::uint64_t gap : {1500u, 2500u}) {
    // A new tracker for each gap, so the second run does not inherit the first one's memory.
    DmiRuntimeTracker m;
    derive_dmi_runtime_events(m, with_signal(kNow, "Clear"), nullptr);
    derive_dmi_runtime_events(m, with_signal(kNow + 100, std::nullopt), nullptr);
    // Two snapshots without the signal mark the start and the end of the gap, so the tracker sees
    // the time pass before the signal returns 100 ms later.
    derive_dmi_runtime_events(m, with_signal(kNow + 100 + gap, std::nullopt), nullptr);
    d = derive_dmi_runtime_events(m, with_signal(kNow + 200 + gap, "Clear"), nullptr);
    EXPECT_TRUE(d.sound_intents.empty()) << gap;
    // After either gap the class must be Clear again, so that a later change is judged against the
    // right aspect.
    EXPECT_EQ(m.last_signal_class, AspectClass::Clear);
  }
}

TEST(DmiEvents, PassingAClearSignal) {
  // Counts the passing sounds of one approach: the distance falls from 400 m to the closest value
  // in steps of 25 m, one every 500 ms.
  const auto run = [](std::string aspect, double closest) {
    DmiRuntimeTracker t;
    std::size_t passed = 0;
    std::uint64_t at = kNow;
    for (double d = 400; d >= closest; d -= 25, at += 500) {
      for (auto k : kinds(derive_dmi_runtime_events(t, with_signal(at, aspect, d), nullptr))) {
        passed += k == SoundIntentKind::SignalPassedClear;
      }
    }
    // The jump to 1200 m stands for the next signal coming into view, which is how a passing shows
    // in the feed. The loop has already advanced the time, so this comes 1000 ms after its last
    // snapshot.
    const auto d = derive_dmi_runtime_events(t, with_signal(at + 500, aspect, 1200), nullptr);
    for (auto k : kinds(d)) passed += k == SoundIntentKind::SignalPassedClear;
    return passed;
  };
  // A passing counts for a clear signal that was last seen near enough. It sounds after 150 m but
  // not after 300 m, and a caution signal gives no such sound at either distance.
  EXPECT_EQ(run("Clear", 150), 1u);
  EXPECT_EQ(run("Caution", 150), 0u);
  EXPECT_EQ(run("Clear", 300), 0u);
}

TEST(DmiEvents, NotchWheelSlipAndDoors) {
  DmiRuntimeTracker t;
  DashboardSnapshot s = fresh_snapshot(kNow);
  // The first notch is only a baseline. The sound needs a second, different value on the same
  // tracker.
  s.feed.typed.controls.throttle_notch.value = 2;
  EXPECT_TRUE(derive_dmi_runtime_events(t, s, nullptr).sound_intents.empty());
  s.generated_at_ms += 100;
  s.feed.typed.controls.throttle_notch.value = 3;
  EXPECT_EQ(kinds(derive_dmi_runtime_events(t, s, nullptr)),
            std::vector<SoundIntentKind>{SoundIntentKind::ThrottleNotchChanged});

  s.feed.wheel_slip = feed_value("Slip", J{{"IsSlipping", true}});
  auto d = derive_dmi_runtime_events(t, s, nullptr);
  // Wheel slip starts the S2 sound and its end stops it, so a missing end event would leave the
  // sound on. The value vanishing from the feed counts as the end.
  EXPECT_EQ(kinds(d), std::vector<SoundIntentKind>{SoundIntentKind::S2Start});
  EXPECT_EQ(texts_of(d, "dmi-wheel-slip"), std::vector<std::string>{"Wheel slip"});
  s.feed.wheel_slip.reset();
  d = derive_dmi_runtime_events(t, s, nullptr);
  EXPECT_EQ(kinds(d), std::vector<SoundIntentKind>{SoundIntentKind::S2Stop});

  // Sets the position and the open flag to agree, so the test does not depend on which of the two
  // is read.
  const auto door = [](std::uint8_t vehicle, bool open) {
    TypedValue<dashboard_feed::PassengerDoorValue> v;
    v.value = dashboard_feed::PassengerDoorValue{vehicle, dashboard_feed::DoorSide::Left,
                                                 open ? 1.0 : 0.0, open};
    return v;
  };
  auto& doors = s.feed.typed.controls.passenger_doors;
  doors = {door(0, false)};
  EXPECT_TRUE(derive_dmi_runtime_events(t, s, nullptr).sound_intents.empty());
  // Doors are remembered by vehicle number and side. The first sight of a closed door is stored
  // under that key without a sound.
  EXPECT_EQ(t.doors.count("0:Left"), 1u);
  doors = {door(0, true)};
  d = derive_dmi_runtime_events(t, s, nullptr);
  EXPECT_EQ(texts_of(d, "dmi-doors-open"), std::vector<std::string>{"Door open"});
  doors = {door(0, false)};
  d = derive_dmi_runtime_events(t, s, nullptr);
  EXPECT_EQ(texts_of(d, "dmi-doors-closed"), std::vector<std::string>{"Doors closed"});
  EXPECT_EQ(kinds(d), std::vector<SoundIntentKind>{SoundIntentKind::DoorsClosed});
  // One of two open doors closes. With door 0 still open there must be no closing sound, and the
  // door-open message must appear once.
  doors = {door(0, true), door(1, true)};
  derive_dmi_runtime_events(t, s, nullptr);
  // Moves the time on, so that the last check can tell a renewed door-open message from the one
  // queued by the call before.
  s.generated_at_ms += 100;
  doors = {door(0, true), door(1, false)};
  d = derive_dmi_runtime_events(t, s, nullptr);
  EXPECT_TRUE(d.sound_intents.empty());
  ASSERT_EQ(texts_of(d, "dmi-doors-open").size(), 1u);
  EXPECT_EQ(d.messages.back().id, "dmi-doors-open");
  EXPECT_EQ(d.messages.back().timestamp_ms, s.generated_at_ms);
}

}  // namespace
}  // namespace engine::dmi
