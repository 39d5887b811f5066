/*
 * Exercises the drop-oldest push rule, the device list, the hat names, the two JSON forms of a
 * device row and the thread starter. The channel tests mostly drive both ends from a single
 * thread, so their counts are exact and need no waiting. Each event carries its sequence number as
 * its index, which shows afterwards which events survived. Warnings are counted from the captured
 * log, so the texts and the target here have to agree with what push_drop_oldest writes.
 */
#include "input_events/input_service.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "input_events/device_summary_json.hpp"
#include "testing/log_capture.hpp"

namespace {

using namespace input_events;
using testing_support::LogCapture;

constexpr std::string_view kTarget = "input_test";
// Compared as whole messages: a change of wording in push_drop_oldest has to be made here too, or
// the checks for a count of 0 would pass without testing anything.
const char* const kFull = "input channel full - dropping oldest event";
const char* const kStillFull = "input channel still full - dropping newest event";

InputEvent axis(std::uint16_t i) { return Axis{"dev", i, 0.5f}; }

// Adds 1 for a record only when both text and target match, so other log lines do not disturb the
// count.
std::size_t count_message(const LogCapture& log, std::string_view text) {
  std::size_t n = 0;
  for (const auto& r : log.records()) n += r.message == text && r.target == kTarget;
  return n;
}

TEST(InputChannel, FullChannelDropsOldestAndKeepsNewest) {
  LogCapture log;
  auto [tx, rx] = make_input_channel();
  // The second receiving end on the same queue, through which push_drop_oldest takes the oldest
  // event out.
  auto own = rx;
  // Indexes 0 to 1023 fill the channel exactly, so no push has yet found it full.
  for (std::uint16_t i = 0; i < 1024; ++i) push_drop_oldest(tx, own, axis(i), kTarget);
  EXPECT_EQ(count_message(log, kFull), 0u);

  // Event 1024 is refused at first; index 0 is then taken out through `own` and the second attempt
  // fits. That gives one warning and leaves 1 to 1024 queued.
  push_drop_oldest(tx, own, axis(1024), kTarget);
  EXPECT_EQ(count_message(log, kFull), 1u);
  EXPECT_EQ(count_message(log, kStillFull), 0u);
  ASSERT_EQ(rx.size(), 1024u);

  // The oldest event went; the newest 1024 remain in order.
  InputEvent e;
  for (std::uint16_t i = 1; i <= 1024; ++i) {
    ASSERT_EQ(rx.try_recv(e), RecvStatus::Received);
    EXPECT_EQ(std::get<Axis>(e).index, i);
  }
  EXPECT_EQ(rx.try_recv(e), RecvStatus::Empty);
}

TEST(InputChannel, OwnReceiverKeepsChannelConnectedWhenEngineReceiverIsGone) {
  LogCapture log;
  auto [tx, rx] = make_input_channel();
  // Has to be copied before `rx` is moved away, since it is the only receiver left afterwards.
  auto own = rx;
  { auto gone = std::move(rx); }
  // The first 1024 pushes fit and each of the remaining 6 drops one event, indexes 0 to 5. That is
  // why six warnings are expected and index 6 comes out first.
  for (std::uint16_t i = 0; i < 1030; ++i) push_drop_oldest(tx, own, axis(i), kTarget);
  EXPECT_EQ(own.size(), 1024u);
  EXPECT_EQ(count_message(log, kFull), 6u);

  InputEvent e;
  ASSERT_EQ(own.try_recv(e), RecvStatus::Received);
  EXPECT_EQ(std::get<Axis>(e).index, 6);
}

TEST(InputChannel, PushWithoutAnyReceiverIsSilent) {
  LogCapture log;
  auto [tx, rx] = make_input_channel();
  // Belongs to no channel, so once `gone` is destroyed the sender has no receiver left. try_send
  // then answers Disconnected rather than Full, and push_drop_oldest returns before it logs.
  InputReceiver none;
  { auto gone = std::move(rx); }
  // 2000 is beyond the capacity of 1024, so a channel that still stored events would have reported
  // Full on the way.
  for (std::uint16_t i = 0; i < 2000; ++i) push_drop_oldest(tx, none, axis(i), kTarget);
  EXPECT_EQ(count_message(log, kFull), 0u);
  EXPECT_EQ(tx.try_send(axis(0)), SendStatus::Disconnected);
}

TEST(InputChannel, ReceiverSeesDisconnectOnlyOnceDrained) {
  auto [tx, rx] = make_input_channel();
  ASSERT_EQ(tx.try_send(axis(7)), SendStatus::Sent);
  { auto gone = std::move(tx); }
  InputEvent e;
  // The event queued before the sender went away is still delivered; only the empty queue reports
  // the disconnect.
  EXPECT_EQ(rx.try_recv(e), RecvStatus::Received);
  EXPECT_EQ(rx.try_recv(e), RecvStatus::Disconnected);
  EXPECT_EQ(rx.recv_for(e, std::chrono::milliseconds(1)), RecvStatus::Disconnected);
}

TEST(InputChannel, RefusedValueStaysWithCaller) {
  auto [tx, rx] = make_channel<std::string>(1);
  ASSERT_EQ(tx.try_send(std::string("first")), SendStatus::Sent);
  std::string second = "second, long enough to live on the heap";
  // push_drop_oldest depends on this: after Full it moves the same event into a second try_send,
  // which would send an emptied value if the refused attempt had consumed it.
  EXPECT_EQ(tx.try_send(std::move(second)), SendStatus::Full);
  EXPECT_EQ(second, "second, long enough to live on the heap");
}

TEST(InputChannel, WaitingReceiverWakesOnSend) {
  auto [tx, rx] = make_input_channel();
  // The 20 ms delay lets the main thread reach recv_for first, so that the send has to wake it.
  // The 5 seconds there are only an upper bound for a slow machine.
  std::jthread producer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)tx.try_send(Button{"dev", 3, true});
  });
  InputEvent e;
  ASSERT_EQ(rx.recv_for(e, std::chrono::seconds(5)), RecvStatus::Received);
  EXPECT_EQ(std::get<Button>(e), (Button{"dev", 3, true}));
}

TEST(InputChannel, ArmedWakeRunsOnceOnTheNextSendAndNotWhileAValueIsQueued) {
  auto [tx, rx] = make_input_channel();
  int wakes = 0;
  // Each callback adds a different amount (1, 10, 100, 1000), so the final sum tells which of them
  // ran.
  ASSERT_TRUE(rx.wake_on_send([&] { ++wakes; }));
  ASSERT_EQ(tx.try_send(axis(1)), SendStatus::Sent);
  ASSERT_EQ(tx.try_send(axis(2)), SendStatus::Sent);
  EXPECT_EQ(wakes, 1) << "one call for the arming, not one per send";
  EXPECT_FALSE(rx.wake_on_send([&] { wakes += 10; })) << "a value is already waiting";
  InputEvent e;
  // Drains events 1 and 2, because arming is refused while a value is queued.
  while (rx.try_recv(e) == RecvStatus::Received) {
  }
  ASSERT_TRUE(rx.wake_on_send([&] { wakes += 100; }));
  ASSERT_TRUE(rx.wake_on_send([&] { wakes += 1000; })) << "replaces the earlier arming";
  ASSERT_EQ(tx.try_send(axis(3)), SendStatus::Sent);
  // 1 from the first arming plus 1000 from the last. The refused callback would have added 10 and
  // the replaced one 100.
  EXPECT_EQ(wakes, 1001);
}

TEST(DeviceList, RemoveDropsEveryRowWithTheIdAndKeepsOrder) {
  DeviceList list;
  for (const char* id : {"a", "b", "a", "c"}) list.append(DeviceSummary{id, "name"});
  list.remove("a");
  auto rows = list.snapshot();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "b");
  EXPECT_EQ(rows[1].id, "c");
  EXPECT_FALSE(list.contains("a"));
}

TEST(HatDirection, NamesRoundTripInCodeOrder) {
  const char* names[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW", "Center"};
  for (std::uint8_t code = 0; code < 9; ++code) {
    auto d = static_cast<HatDirection>(code);
    EXPECT_EQ(hat_direction_name(d), names[code]);
    EXPECT_EQ(hat_direction_from_name(names[code]), d);
  }
  // Letter case counts, so the lower-case form of a valid name finds nothing.
  EXPECT_EQ(hat_direction_from_name("center"), std::nullopt);
}

TEST(DeviceSummary, JsonKeysAreTheFieldNames) {
  // nlohmann::json sorts its keys, so the expected text is alphabetical although to_json lists
  // them in field order.
  nlohmann::json j = DeviceSummary{"sdl:ab", "Pad", 1, 2, 6, 21, 0};
  EXPECT_EQ(j.dump(), R"({"axis_count":6,"button_count":21,"display_name":"Pad","hat_count":0,)"
                      R"("id":"sdl:ab","product_id":2,"vendor_id":1})");
}

// The device list answers its rows in field order, and the page's declaration is this form.
TEST(DeviceSummary, ListIsWrittenInFieldOrderWithTheDescribedForm) {
  // The rows cover a quote that needs escaping, a letter outside ASCII and both ends of the 16-bit
  // range, 0 and 65535.
  const std::vector<DeviceSummary> list = {{"sdl:ab", "Pad \"Ä\"", 1, 2, 6, 21, 0},
                                           {"raildriver", "RailDriver", 65535, 0, 0, 0, 65535}};
  const std::string text = codec::to_json_text(list);
  EXPECT_EQ(text, R"([{"id":"sdl:ab","display_name":"Pad \"Ä\"","vendor_id":1,"product_id":2,)"
                  R"("axis_count":6,"button_count":21,"hat_count":0},{"id":"raildriver",)"
                  R"("display_name":"RailDriver","vendor_id":65535,"product_id":0,"axis_count":0,)"
                  R"("button_count":0,"hat_count":65535}])");
  // Reads the written text back and compares it with the shape derived from the record; nullopt
  // means that they agree.
  EXPECT_EQ(codec::shape_mismatch(&codec::shape_of<std::vector<DeviceSummary>>,
                                  nlohmann::json::parse(text)),
            std::nullopt);
}

TEST(SpawnNamedThread, ThreadCarriesItsNameAndStopsOnRequest) {
  std::string seen;
  std::mutex m;
  // The name has 16 characters, one more than Linux accepts, so its last letter is cut. `seen` and
  // `m` are declared before the thread because its body uses them by reference.
  auto t = spawn_named_thread("raildriver-input", [&](std::stop_token stop) {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    {
      std::lock_guard lock(m);
      seen = buf;
    }
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(t);
  t->request_stop();
  // After the join the thread can no longer write, so `seen` is read without the mutex.
  t->join();
  EXPECT_EQ(seen, "raildriver-inpu");
}

std::string g_escaped;  // written by the reporter on the thread, read after its join

TEST(SpawnNamedThread, AnExceptionEndsTheThreadAndIsReported) {
  // Installed before the thread starts, since its body throws at once.
  runtime::set_panic_reporter([](std::exception_ptr error, std::string_view where) noexcept {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      g_escaped = std::string(where) + ": " + e.what();
    }
  });
  auto t = spawn_named_thread(
      "sdl-input", [](std::stop_token) { throw std::runtime_error("device vanished mid-read"); });
  ASSERT_TRUE(t);
  t->join();
  // Reset only after the join, when the thread has finished reporting.
  runtime::set_panic_reporter(nullptr);
  // The report carries the full name given to spawn_named_thread, behind its prefix "the thread ",
  // and not the form cut to 15 characters.
  EXPECT_EQ(g_escaped, "the thread sdl-input: device vanished mid-read");
}

}  // namespace
