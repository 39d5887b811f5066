// Every stream of a server sends the frames built once per stored snapshot: the same bytes each
// stream built for itself before, with only a stream's own carried sounds apart, from one timer
// that runs while some stream follows it.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "codec/write.hpp"
#include "companion/dmi_frames.hpp"
#include "companion/stream_ticker.hpp"
#include "companion/tests/server_fixture.hpp"
#include "engine/dmi/tests/fixtures.hpp"

namespace companion {
namespace {

using engine::dmi::DmiSnapshot;
using engine::dmi::SoundIntentKind;
using namespace test_support;

// The frame as a stream wrote it with its own payload build.
std::string own_frame(std::string_view name, const json& payload) {
  return "event: " + std::string(name) +
         "\ndata: " + payload.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

std::shared_ptr<const DmiSnapshot> snapshot_case(int which) {
  auto s = std::make_shared<DmiSnapshot>();
  if (which == 0) return s;
  *s = engine::dmi::testing::full_snapshot();
  if (which == 2) s->sound_intents.clear();
  if (which == 3) {
    s->messages.clear();
    engine::dmi::RouteMonitorItem behind;
    behind.id = "behind";
    behind.distance_start_m = behind.distance_end_m = -5000.0;
    s->planning.route_monitor.items.insert(s->planning.route_monitor.items.begin(), behind);
  }
  return s;
}

TEST(DmiFrameSet, EveryFrameHasTheBytesOfAStreamsOwnBuild) {
  for (int which : {0, 1, 2, 3}) {
    SCOPED_TRACE(which);
    const auto snapshot = snapshot_case(which);
    const DmiFrameSet frames(snapshot);
    engine::dmi::DmiPlanning trimmed = snapshot->planning;
    trim_planning_lists(trimmed);

    EXPECT_EQ(frames.dmi_frame(),
              own_frame("companion_dmi_delta", build_companion_dmi_payload(*snapshot)));
    EXPECT_EQ(frames.planning_signature(), planning_shape_signature(trimmed));
    EXPECT_EQ(
        frames.planning_delta_frame(),
        own_frame("companion_dmi_planning_delta", build_dmi_planning_payload(*snapshot, trimmed)));
    EXPECT_EQ(frames.planning_full_frame(), own_frame("companion_dmi_planning_full",
                                                      build_dmi_planning_full(*snapshot, trimmed)));
    EXPECT_EQ(frames.context_signature(), dmi_context_signature(*snapshot));
    EXPECT_EQ(frames.context_frame(),
              own_frame("companion_dmi_context_delta", build_dmi_context_payload(*snapshot)));

    // A stream's carried sounds replace the snapshot's own in its copy of the frame.
    for (const std::vector<engine::dmi::SoundIntent>& sounds :
         {std::vector<engine::dmi::SoundIntent>{},
          {{SoundIntentKind::S1Once, 2}, {SoundIntentKind::DoorsClosed, 3}}}) {
      DmiSnapshot carried = *snapshot;
      carried.sound_intents = sounds;
      EXPECT_EQ(frames.dmi_frame_with_sounds(sounds),
                own_frame("companion_dmi_delta", build_companion_dmi_payload(carried)));
    }
  }
}

// The next tick a stream gets, past any it missed.
std::optional<StreamTick> next_tick(StreamTicker::Subscription& sub) {
  for (int i = 0; i < 100; ++i) {
    auto t = sub.ticks().blocking_recv(10s);
    if (t) return *t;
    if (t.error().kind != runtime::ErrorKind::Lagged) return std::nullopt;
  }
  return std::nullopt;
}

TEST(StreamTicker, HandsEveryStreamTheSameFramesAndStopsWithTheLastStream) {
  auto feed = std::make_shared<engine::dashboard_feed::DashboardFeedShared>();
  const auto stored = snapshot_case(1);
  feed->latest_dmi.value = stored;
  auto ticker = StreamTicker::create(feed, 5ms);
  asio::io_context io;
  std::optional<StreamTicker::Subscription> a(ticker->join(io.get_executor()));
  std::optional<StreamTicker::Subscription> b(ticker->join(io.get_executor()));
  EXPECT_EQ(ticker->streams(), 2u);
  EXPECT_TRUE(ticker->running());
  std::thread worker([&] { io.run(); });
  // An assertion that ends the test early still ends the worker.
  struct Join {
    asio::io_context& io;
    std::thread& worker;
    ~Join() {
      if (!worker.joinable()) return;
      io.stop();
      worker.join();
    }
  } join{io, worker};

  const auto tick_a = next_tick(*a);
  const auto tick_b = next_tick(*b);
  ASSERT_TRUE(tick_a && tick_b);
  ASSERT_TRUE(tick_a->frames);
  EXPECT_EQ(tick_a->frames, tick_b->frames);
  EXPECT_EQ(tick_a->frames->snapshot(), stored);

  // One stream ends: the other still gets its ticks.
  a.reset();
  EXPECT_EQ(ticker->streams(), 1u);
  EXPECT_TRUE(next_tick(*b).has_value());
  EXPECT_TRUE(ticker->running());

  // The last one ends: the timer task ends and leaves the io_context without work, so nothing
  // wakes while no phone is connected.
  b.reset();
  EXPECT_EQ(ticker->streams(), 0u);
  const bool stopped = testing_support::eventually([&] { return io.stopped(); }, 10s);
  if (!stopped) io.stop();
  worker.join();
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(ticker->running());

  // A new stream starts it again.
  io.restart();
  std::optional<StreamTicker::Subscription> c(ticker->join(io.get_executor()));
  EXPECT_TRUE(ticker->running());
  std::optional<StreamTick> tick_c;
  for (int i = 0; i < 1000 && !tick_c; ++i) {
    io.run_one_for(100ms);
    if (auto t = c->ticks().try_recv()) tick_c = *t;
  }
  ASSERT_TRUE(tick_c);
  EXPECT_EQ(tick_c->frames->snapshot(), stored);
  c.reset();
  io.run_for(1s);
  EXPECT_FALSE(ticker->running());
}

class SharedStreams : public CompanionServer {};

// Two phones follow the same snapshots; the one that saw a snapshot go by unsent carries its
// sounds in its own frame, and everything else in both frames is the bytes of a single build.
TEST_F(SharedStreams, TwoPhonesGetTheSameFramesButTheirOwnSounds) {
  start();
  trust("phone");
  trust("tablet");
  auto first = std::make_shared<DmiSnapshot>(*snapshot_case(2));
  first->sequence = 1;
  store_dmi(first);
  auto phone_client = std::make_unique<Client>(port());
  Client& phone = *phone_client;
  phone.send(request("GET", events_target("phone")));
  ASSERT_TRUE(phone.read_until("\"type\":\"dmi_snapshot\""));
  ASSERT_TRUE(eventually([&] { return bus_.receiver_count() == 1; }));

  // Only the phone's stream sees snapshot 2 pass on the bus; it is never the stored one.
  auto skipped = std::make_shared<DmiSnapshot>(*first);
  skipped->sequence = 2;
  skipped->sound_intents = {{SoundIntentKind::S1Once, 2}};
  (void)bus_.send(engine::core::events::DmiSnapshot{skipped});
  (void)bus_.send(engine::core::events::Notification{
      engine::core::NotificationKind::Info, "seen", "", std::nullopt, {}, {}});
  ASSERT_TRUE(phone.read_until("seen"));

  auto tablet_client = std::make_unique<Client>(port());
  Client& tablet = *tablet_client;
  tablet.send(request("GET", events_target("tablet")));
  ASSERT_TRUE(tablet.read_until("\"type\":\"dmi_snapshot\""));
  ASSERT_TRUE(eventually([&] { return bus_.receiver_count() == 2; }));

  auto shown = std::make_shared<DmiSnapshot>(*snapshot_case(1));
  shown->sequence = 3;
  store_dmi(shown);
  ASSERT_TRUE(phone.read_frame_with("event: companion_dmi_delta\n"));
  ASSERT_TRUE(tablet.read_frame_with("event: companion_dmi_delta\n"));
  ASSERT_TRUE(phone.read_frame_with("event: companion_dmi_planning_"));
  ASSERT_TRUE(tablet.read_frame_with("event: companion_dmi_planning_"));

  const auto frame_in = [](const std::string& text, std::string_view name) {
    const std::string head = "event: " + std::string(name) + "\n";
    const auto at = text.find(head);
    if (at == std::string::npos) return std::string();
    return text.substr(at, text.find("\n\n", at) + 2 - at);
  };
  DmiSnapshot with_skipped = *shown;
  with_skipped.sound_intents.insert(with_skipped.sound_intents.begin(), skipped->sound_intents[0]);
  EXPECT_EQ(frame_in(phone.text(), "companion_dmi_delta"),
            own_frame("companion_dmi_delta", build_companion_dmi_payload(with_skipped)));
  EXPECT_EQ(frame_in(tablet.text(), "companion_dmi_delta"),
            own_frame("companion_dmi_delta", build_companion_dmi_payload(*shown)));

  engine::dmi::DmiPlanning trimmed = shown->planning;
  trim_planning_lists(trimmed);
  const std::string planning =
      planning_shape_signature(trimmed) == planning_shape_signature(first->planning)
          ? own_frame("companion_dmi_planning_delta", build_dmi_planning_payload(*shown, trimmed))
          : own_frame("companion_dmi_planning_full", build_dmi_planning_full(*shown, trimmed));
  const std::string name = planning.substr(7, planning.find('\n') - 7);
  EXPECT_EQ(frame_in(phone.text(), name), planning);
  EXPECT_EQ(frame_in(tablet.text(), name), planning);

  // Both streams follow one timer; it stops with the last of them.
  std::shared_ptr<StreamTicker> ticker;
  {
    std::lock_guard lock(ctx_->mu);
    ticker = ctx_->stream_ticker;
  }
  ASSERT_TRUE(ticker);
  EXPECT_EQ(ticker->streams(), 2u);
  phone_client.reset();
  EXPECT_TRUE(eventually([&] { return ticker->streams() == 1; }));
  EXPECT_TRUE(ticker->running());
  tablet_client.reset();
  EXPECT_TRUE(eventually([&] { return ticker->streams() == 0 && !ticker->running(); }));
}

// A phone that stops reading in the middle of a frame gets the rest of it and the frames after it
// whole and in order once it reads again, and the other phone's frames do not wait for it.
TEST_F(SharedStreams, APhoneThatStopsReadingMidFrameHoldsNoOneUpAndLosesNothing) {
  // The slow phone's frame waits while two large snapshots are built and sent: however long a
  // busy machine takes, the phone is not closed before it reads again.
  ctx_->sse_write_timeout = 60s;
  // Each read may wait as long as the server may take to write: a pass builds and sends three
  // 8 MiB frames, which takes most of a minute under the sanitizers on a loaded machine.
  const auto limit = ctx_->sse_write_timeout;
  start();
  trust("slow");
  trust("quick");
  // Frames larger than the largest send buffer, which the socket cannot take at once.
  const auto big = [](std::uint64_t sequence) {
    auto s = std::make_shared<DmiSnapshot>(*snapshot_case(2));
    s->sequence = sequence;
    engine::dmi::DmiMessage long_one;
    long_one.id = "long";
    long_one.text = std::string(std::size_t{1} << 23, static_cast<char>('a' + sequence));
    s->messages.push_back(std::move(long_one));
    return s;
  };
  store_dmi(big(1));
  Client slow(port(), asio::ip::make_address_v4("127.0.0.2"), 4096);
  slow.send(request("GET", events_target("slow")));
  ASSERT_TRUE(slow.read_frame_with("\"type\":\"dmi_snapshot\"", limit));
  Client quick(port());
  quick.send(request("GET", events_target("quick")));
  ASSERT_TRUE(quick.read_frame_with("\"type\":\"dmi_snapshot\"", limit));

  // The slow phone reads nothing while two snapshots go out.
  const auto second = big(2);
  const auto third = big(3);
  const std::string marker_2(64, 'c');
  const std::string marker_3(64, 'd');
  store_dmi(second);
  ASSERT_TRUE(quick.read_frame_with(marker_2, limit));
  store_dmi(third);
  ASSERT_TRUE(quick.read_frame_with(marker_3, limit));

  ASSERT_TRUE(slow.read_frame_with(marker_3, limit));
  const std::string& text = slow.text();
  const auto frame_of = [&](const std::string& marker) {
    const auto at = text.rfind("event: companion_dmi_delta\n", text.find(marker));
    if (at == std::string::npos) return std::string();
    return text.substr(at, text.find("\n\n", at) + 2 - at);
  };
  EXPECT_EQ(frame_of(marker_2),
            own_frame("companion_dmi_delta", build_companion_dmi_payload(*second)));
  EXPECT_EQ(frame_of(marker_3),
            own_frame("companion_dmi_delta", build_companion_dmi_payload(*third)));
  EXPECT_LT(text.find(marker_2), text.find(marker_3));
  // Every frame the slow phone got is whole.
  const std::string head = "HTTP/1.1 200 OK";
  ASSERT_EQ(text.rfind(head, 0), 0u);
  std::size_t at = text.find("\r\n\r\n") + 4;
  for (std::size_t end; (end = text.find("\n\n", at)) != std::string::npos; at = end + 2) {
    const std::string frame = text.substr(at, end - at);
    if (frame.rfind("retry: ", 0) == 0) continue;
    const auto data = frame.find("\ndata: ");
    ASSERT_EQ(frame.rfind("event: ", 0), 0u) << frame.substr(0, 80);
    ASSERT_NE(data, std::string::npos) << frame.substr(0, 80);
    EXPECT_TRUE(json::accept(frame.substr(data + 7))) << frame.substr(0, 80);
  }
}

}  // namespace
}  // namespace companion
