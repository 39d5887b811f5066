/*
 * Checks report decoding, lever scaling, the reader's passes and the threaded service against a
 * scripted HID library. A test edits a shared HidScript; FakeBackend lists and opens what it
 * holds, and the FakeDevice objects it creates take their reads from the same script. ReaderTest
 * runs the reader on the test's own thread with a hand-moved clock, so refreshes fall exactly
 * where a test puts them, and the resulting events are drained from a second handle on the
 * channel. The service tests use a real thread and real time, so their waits are bounded. The last
 * tests cover the udev rule and the spawn error's text.
 */
#include "input_raildriver/raildriver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "testing/allocation_count.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/thread_wakeups.hpp"

namespace {

using namespace input_raildriver;
using namespace input_events;
using testing_support::LogCapture;
using Bytes = std::vector<std::uint8_t>;

// One scripted read: report bytes, or an error text.
struct Read {
  Bytes bytes;
  // When set, the read fails with this text and the bytes are ignored.
  std::optional<std::string> error;
};

// What the fake HID library lists and what each device path will deliver, shared with the
// devices it opens. Reads beyond the script are time-outs.
struct HidScript {
  // Held for every access in the fakes and helpers, because in the service tests the reader thread
  // uses the script while the test owns it. Single-threaded ReaderTest cases touch some fields
  // directly without it.
  std::mutex mutex;
  std::optional<std::string> init_error;
  std::vector<HidDeviceInfo> listed;
  std::map<std::string, std::deque<Read>> reads;
  std::map<std::string, std::string> fail_open;  // path -> the library's reason

  // Only adds to the listing: the path's read queue is left as it stands, which lets a test script
  // reports before or after plugging. Plugging one path twice lists it twice.
  void plug(const std::string& path, std::uint16_t usage_page = kUsagePage,
            std::optional<std::string> product = "RailDriver") {
    std::lock_guard lock(mutex);
    listed.push_back({path, kVendorId, kProductId, usage_page, std::move(product)});
  }
  void unplug(const std::string& path) {
    std::lock_guard lock(mutex);
    std::erase_if(listed, [&](const auto& d) { return d.path == path; });
    // Replaces the queue instead of appending, so reports not yet read are lost, as with a pulled
    // cable. The error is delivered once; reads after it are time-outs again.
    reads[path] = {Read{{}, "device disconnected"}};
  }
  void report(const std::string& path, Bytes bytes) {
    std::lock_guard lock(mutex);
    reads[path].push_back({std::move(bytes), std::nullopt});
  }
};

// Holds no reads itself: it looks up its path in the shared script at each read, so a test can add
// reports after the desk has been opened.
class FakeDevice final : public HidDevice {
 public:
  FakeDevice(std::shared_ptr<HidScript> script, std::string path)
      : script_(std::move(script)), path_(std::move(path)) {}
  // Ignores the requested time-out and reports an empty queue as zero bytes after a fixed 1 ms,
  // which keeps the tests quick.
  common::Result<std::size_t, std::string> read_timeout(std::span<std::uint8_t> buffer,
                                                        int) override {
    std::unique_lock lock(script_->mutex);
    auto& queue = script_->reads[path_];
    if (queue.empty()) {
      // Unlocks before sleeping so that a test, or another device, can use the script meanwhile.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return std::size_t{0};
    }
    // Moves the entry out before the pop, which would destroy the element that front() refers to.
    Read r = std::move(queue.front());
    queue.pop_front();
    if (r.error) return common::unexpected(*r.error);
    // A scripted report longer than the caller's buffer is cut to fit.
    auto n = std::min(r.bytes.size(), buffer.size());
    std::copy_n(r.bytes.begin(), n, buffer.begin());
    return n;
  }

 private:
  std::shared_ptr<HidScript> script_;
  std::string path_;
};

class FakeBackend final : public HidBackend {
 public:
  explicit FakeBackend(std::shared_ptr<HidScript> script) : script_(std::move(script)) {}
  common::Result<void, std::string> init() override {
    std::lock_guard lock(script_->mutex);
    if (script_->init_error) return common::unexpected(*script_->init_error);
    return {};
  }
  // Nothing to re-enumerate, because devices() copies the current listing each time.
  common::Result<void, std::string> refresh() override { return {}; }
  std::vector<HidDeviceInfo> devices() const override {
    std::lock_guard lock(script_->mutex);
    return script_->listed;
  }
  common::Result<std::unique_ptr<HidDevice>, std::string> open(const std::string& path) override {
    std::lock_guard lock(script_->mutex);
    // The reason is looked up at every attempt, so clearing or changing fail_open takes effect at
    // the next open.
    if (auto it = script_->fail_open.find(path); it != script_->fail_open.end()) {
      return common::unexpected(it->second);
    }
    return std::unique_ptr<HidDevice>(std::make_unique<FakeDevice>(script_, path));
  }

 private:
  std::shared_ptr<HidScript> script_;
};

// A 13-byte report without prefix: seven levers, then six button bytes.
Bytes report(std::array<std::uint8_t, 7> levers, std::array<std::uint8_t, 6> buttons = {}) {
  // Values left out of a braced argument are zero, so report({}) is thirteen zero bytes: all
  // levers at 0 and no button pressed.
  Bytes b;
  for (auto v : levers) b.push_back(v);
  for (auto v : buttons) b.push_back(v);
  return b;
}

// Drives a Reader without its thread. Each test calls start() once, then passes, and reads the
// events with drain().
class ReaderTest : public ::testing::Test {
 protected:
  // rx_ has to be copied before rx is moved into the reader, which keeps its own receiving handle.
  // The script and device list already exist here, as default member initialisers run before the
  // constructor body.
  ReaderTest() {
    auto [tx, rx] = make_input_channel();
    rx_ = rx;
    reader_.emplace(std::make_unique<FakeBackend>(script_), std::move(tx), std::move(rx), devices_);
  }

  void start() { ASSERT_TRUE(reader_->start(now_)); }
  // One pass, a second later than the last, so that every pass refreshes.
  void pass_after_refresh() {
    now_ += kRefreshInterval;
    reader_->pass(now_);
  }
  // Runs at the same instant as the previous pass. Once the first pass has refreshed, another one
  // only reads open desks, unless nodes_changed() has made a refresh due.
  void pass() { reader_->pass(now_); }

  std::vector<InputEvent> drain() {
    std::vector<InputEvent> out;
    InputEvent e;
    while (rx_.try_recv(e) == RecvStatus::Received) out.push_back(e);
    return out;
  }

  std::shared_ptr<HidScript> script_ = std::make_shared<HidScript>();
  std::shared_ptr<DeviceList> devices_ = std::make_shared<DeviceList>();
  InputReceiver rx_;
  std::optional<Reader> reader_;
  // Starts at the clock's epoch and moves only when a test moves it, so the exact wake-up times
  // can be compared.
  Reader::Clock::time_point now_{};
};

// The value found as lever 0 shows which byte decoding began at: byte 0 without a report-id
// prefix, byte 1 with one.
TEST(DecodeReport, FindsTheLayoutFromLengthAndMarker) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::uint8_t> first_lever;  // none: not usable
  };
  // The filler 0x11 is neither zero nor the marker, so only the bytes set explicitly can steer the
  // choice of layout.
  auto with = [](std::size_t n, std::map<std::size_t, std::uint8_t> set) {
    Bytes b(n, 0x11);
    for (auto [i, v] : set) b[i] = v;
    return b;
  };
  // The marker outranks a zero first byte: in the first case byte 0 is zero, yet lever 0 is 0 and
  // not the 0x11 that skipping a byte would give. Without a marker a zero byte 0 counts as the
  // prefix. Thirteen bytes are just enough for 7 levers and 6 button bytes, so none can be
  // dropped.
  const Case cases[] = {
      {"14 bytes, marker at 13, byte 0 zero: no prefix", with(14, {{0, 0}, {13, 0xD2}}), 0},
      {"15 bytes, byte 0 zero, marker at 14: prefix", with(15, {{0, 0}, {1, 0x42}, {14, 0xD2}}),
       0x42},
      {"14 bytes, no marker, byte 0 zero: prefix", with(14, {{0, 0}, {1, 0x42}}), 0x42},
      {"14 bytes, no marker, byte 0 set: no prefix", with(14, {{0, 0x33}}), 0x33},
      {"13 bytes: never a prefix", with(13, {{0, 0}}), 0},
      {"64 bytes with prefix", with(64, {{0, 0}, {1, 0x42}, {14, 0xD2}}), 0x42},
      {"12 bytes: too short", with(12, {}), std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto state = decode_report(c.bytes);
    ASSERT_EQ(state.has_value(), c.first_lever.has_value()) << c.name;
    if (state) {
      EXPECT_EQ(state->levers[0], *c.first_lever) << c.name;
    }
  }
}

TEST(DecodeReport, ButtonsAreLowBitFirstAcrossSixBytes) {
  // Button number is byte index times 8 plus bit index. Bits 0 and 2 of byte 0 give 0 and 2; bit 3
  // of byte 5 gives 5 * 8 + 3 = 43, the last button, while bits 4 to 7 would be 44 to 47.
  auto state = decode_report(report({}, {0b0000'0101, 0, 0, 0, 0, 0b1111'1000}));
  ASSERT_TRUE(state);
  std::vector<int> pressed;
  for (int i = 0; i < 44; ++i)
    if (state->buttons[i]) pressed.push_back(i);
  // The top four bits of the last byte carry no button.
  EXPECT_EQ(pressed, (std::vector<int>{0, 2, 43}));
}

TEST(LeverValue, ScalesRawBytesToPlusMinusOne) {
  EXPECT_FLOAT_EQ(lever_value(0), -1.0f);
  EXPECT_FLOAT_EQ(lever_value(255), 1.0f);
  EXPECT_NEAR(lever_value(127), -0.0039f, 1e-4);
  EXPECT_NEAR(lever_value(128), 0.0039f, 1e-4);
  EXPECT_NEAR(lever_value(129), 0.0118f, 1e-4);
  // The midpoint 127.5 lies between two raw values, so no byte maps to exactly zero; a lever at
  // rest reads slightly to one side.
  for (int raw = 0; raw < 256; ++raw) EXPECT_NE(lever_value(static_cast<std::uint8_t>(raw)), 0.0f);
}

TEST_F(ReaderTest, RecordedReportsGiveExactlyTheChangedControls) {
  script_->plug("/dev/hidraw3");
  start();
  pass();
  auto added = drain();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(std::get<DeviceAdded>(added[0]).device,
            (DeviceSummary{"raildriver:05f3:00d2", "RailDriver", kVendorId, kProductId, 7, 44, 0}));

  // The first usable report: every lever, then every button, in index order.
  script_->report("/dev/hidraw3", report({128, 128, 128, 128, 128, 128, 128}, {0b10}));
  pass();
  auto first = drain();
  // With no earlier state to compare against, all 7 + 44 = 51 controls are reported, including the
  // buttons that are not pressed.
  ASSERT_EQ(first.size(), 51u);
  for (std::uint16_t i = 0; i < 7; ++i) {
    const auto& a = std::get<Axis>(first[i]);
    EXPECT_EQ(a.device, "raildriver:05f3:00d2");
    EXPECT_EQ(a.index, i);
  }
  for (std::uint16_t i = 0; i < 44; ++i) {
    EXPECT_EQ(std::get<Button>(first[7 + i]), (Button{"raildriver:05f3:00d2", i, i == 1}));
  }

  // Unchanged report, time-out, a short report: nothing.
  script_->report("/dev/hidraw3", report({128, 128, 128, 128, 128, 128, 128}, {0b10}));
  // The first of these two passes reads the equal report; the second finds the script empty and
  // gets the time-out.
  pass();
  pass();
  script_->report("/dev/hidraw3", Bytes(12, 0xFF));
  pass();
  EXPECT_TRUE(drain().empty());

  // One lever from 128 to 129: one axis event, no buttons (the short report changed nothing).
  script_->report("/dev/hidraw3", report({128, 128, 128, 129, 128, 128, 128}, {0b10}));
  pass();
  auto moved = drain();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(std::get<Axis>(moved[0]).index, 3);
  EXPECT_NEAR(std::get<Axis>(moved[0]).value, 0.0118f, 1e-4);

  // A lever and a button together: lever first.
  script_->report("/dev/hidraw3", report({0, 128, 128, 129, 128, 128, 128}, {0, 0, 0, 0, 0, 1}));
  // Against the previous report, lever 0 goes from 128 to 0, which scales to -1, and lever 3 stays
  // at 129 and is silent. Clearing 0b10 releases button 1, and bit 0 of byte 5 presses button 5 *
  // 8 + 0 = 40.
  pass();
  auto both = drain();
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(std::get<Axis>(both[0]), (Axis{"raildriver:05f3:00d2", 0, -1.0f}));
  EXPECT_EQ(std::get<Button>(both[1]), (Button{"raildriver:05f3:00d2", 1, false}));
  EXPECT_EQ(std::get<Button>(both[2]), (Button{"raildriver:05f3:00d2", 40, true}));
}

// The desk's id is made once when it opens; its events share that text, so a pass that turns
// a report into events allocates nothing.
TEST_F(ReaderTest, EventsShareTheDesksIdAndAPassAllocatesNothing) {
  script_->plug("/dev/hidraw3");
  start();
  pass();
  script_->report("/dev/hidraw3", report({128, 128, 128, 128, 128, 128, 128}));
  // This pass takes the full first set of events, so that the loop below measures only ordinary
  // changes on a desk already open.
  pass();
  drain();

  std::size_t allocations = 0;
  for (std::uint8_t v = 0; v < 16; ++v) {
    script_->report("/dev/hidraw3", report({v, 128, 128, 128, 128, 128, 128}, {v}));
    // Counted from here because scripting the report allocates on its own account.
    const std::size_t before = testing_support::allocations();
    pass();
    allocations += testing_support::allocations() - before;
  }
  EXPECT_EQ(allocations, 0u);

  const auto events = drain();
  // Lever 0 changes in all 16 rounds, and counting v from 0 to 15 flips 26 button bits, so 42
  // events are expected. More than 16 proves that buttons were covered too.
  ASSERT_GT(events.size(), 16u);
  const auto& first = std::get<Axis>(events.front()).device;
  EXPECT_EQ(first, "raildriver:05f3:00d2");
  for (const auto& e : events) {
    const auto& device =
        std::holds_alternative<Axis>(e) ? std::get<Axis>(e).device : std::get<Button>(e).device;
    // Equal text would not be enough: the events must point at the same buffer, not at copies of
    // it.
    EXPECT_TRUE(device.same_buffer(first));
  }
}

TEST_F(ReaderTest, UnplugClosesTheDeskAndReplugReadsItAfresh) {
  LogCapture log;
  script_->plug("/dev/hidraw0");
  start();
  pass();
  script_->report("/dev/hidraw0", report({1, 2, 3, 4, 5, 6, 7}));
  pass();
  drain();

  script_->unplug("/dev/hidraw0");
  // The clock has not moved, so the removal comes from the failed read and does not wait for a
  // refresh.
  pass();
  auto removed = drain();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(std::get<DeviceRemoved>(removed[0]).device, "raildriver:05f3:00d2");
  EXPECT_TRUE(devices_->snapshot().empty());
  bool logged = false;
  for (const auto& r : log.records()) {
    if (r.message == "RailDriver disconnected or unreadable") {
      logged = r.level == logging::Level::Info &&
               r.field("device_id").find("raildriver") != std::string::npos &&
               r.field("error").find("device disconnected") != std::string::npos;
    }
  }
  EXPECT_TRUE(logged);

  // Plugged back: found at the next refresh, with a full set of change events.
  script_->plug("/dev/hidraw0");
  // Empties the queue so that the report scripted next is the first thing the reopened desk reads.
  script_->reads["/dev/hidraw0"].clear();
  script_->report("/dev/hidraw0", report({1, 2, 3, 4, 5, 6, 7}));
  pass_after_refresh();
  auto back = drain();
  // One DeviceAdded plus 51 controls. The report equals the one sent before the unplug, yet
  // everything is sent again, because the last state went with the closed desk.
  ASSERT_EQ(back.size(), 52u);
  EXPECT_EQ(std::get<DeviceAdded>(back[0]).device.id, "raildriver:05f3:00d2");
}

TEST_F(ReaderTest, FurtherDesksTakeTheLowestFreeNumber) {
  script_->plug("/dev/hidraw0");
  script_->plug("/dev/hidraw1");
  script_->plug("/dev/hidraw2");
  start();
  pass();
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& row : devices_->snapshot()) out.push_back(row.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"raildriver:05f3:00d2", "raildriver:05f3:00d2:2",
                                             "raildriver:05f3:00d2:3"}));
  // An all-zero report still produces events, since this desk has no earlier state.
  script_->report("/dev/hidraw1", report({}));
  drain();
  pass();
  auto events = drain();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(event_device(events.front()), "raildriver:05f3:00d2:2");

  // The second desk leaves and comes back: it takes ":2" again, not ":3" of the open third desk.
  script_->unplug("/dev/hidraw1");
  pass();
  script_->plug("/dev/hidraw1");
  script_->reads["/dev/hidraw1"].clear();
  pass_after_refresh();
  // Rows stand in the order of opening, so the reopened desk comes last although its number is
  // lower.
  EXPECT_EQ(ids(), (std::vector<std::string>{"raildriver:05f3:00d2", "raildriver:05f3:00d2:3",
                                             "raildriver:05f3:00d2:2"}));

  // The first desk leaves and comes back while two others are open: the base id is free again.
  script_->unplug("/dev/hidraw0");
  pass();
  script_->plug("/dev/hidraw0");
  script_->reads["/dev/hidraw0"].clear();
  pass_after_refresh();
  EXPECT_EQ(ids().back(), "raildriver:05f3:00d2");
  auto now_ids = ids();
  std::set<std::string> unique(now_ids.begin(), now_ids.end());
  EXPECT_EQ(unique.size(), 3u);
}

TEST_F(ReaderTest, OnlyRailDriverUsagePageIsOpenedAndFailedOpensAreRetried) {
  LogCapture log;
  script_->plug("/dev/hidraw0", 0x0001);
  script_->plug("/dev/hidraw1");
  script_->fail_open["/dev/hidraw1"] = "access denied";
  start();
  pass();
  EXPECT_EQ(reader_->open_count(), 0u);
  EXPECT_TRUE(log.contains("failed to open RailDriver HID device"));

  // Not before the refresh interval is up.
  script_->fail_open.clear();
  // Same instant as the failed attempt, so the open is not retried although it would now succeed.
  pass();
  EXPECT_EQ(reader_->open_count(), 0u);
  pass_after_refresh();
  EXPECT_EQ(reader_->open_count(), 1u);
  // Neither the skipped usage page nor the failed attempt used up an id, so the desk gets the base
  // one.
  EXPECT_EQ(devices_->snapshot().at(0).id, "raildriver:05f3:00d2");
}

TEST_F(ReaderTest, AFailedOpenIsLoggedOncePerDeviceAndReason) {
  LogCapture log;
  auto failures = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : log.records()) {
      if (r.message == "failed to open RailDriver HID device") {
        out.emplace_back(r.field("path"), r.field("error"));
      }
    }
    return out;
  };
  using Logged = std::vector<std::pair<std::string, std::string>>;
  script_->plug("/dev/hidraw0");
  script_->plug("/dev/hidraw1");
  script_->fail_open["/dev/hidraw0"] = "Permission denied";
  script_->fail_open["/dev/hidraw1"] = "Permission denied";
  start();
  // Each of the five passes refreshes and tries both paths again, yet each failure is expected in
  // the log once.
  for (int i = 0; i < 5; ++i) pass_after_refresh();
  EXPECT_EQ(failures(),
            (Logged{{"/dev/hidraw0", "Permission denied"}, {"/dev/hidraw1", "Permission denied"}}));

  // A new reason is news; so is the same reason after the desk was unplugged and came back.
  script_->fail_open["/dev/hidraw0"] = "Device or resource busy";
  script_->unplug("/dev/hidraw1");
  // A refresh that no longer lists hidraw1 has to run before it is plugged in again; that is what
  // makes its old reason count as new.
  pass_after_refresh();
  pass_after_refresh();
  script_->plug("/dev/hidraw1");
  pass_after_refresh();
  pass_after_refresh();
  EXPECT_EQ(failures(), (Logged{{"/dev/hidraw0", "Permission denied"},
                                {"/dev/hidraw1", "Permission denied"},
                                {"/dev/hidraw0", "Device or resource busy"},
                                {"/dev/hidraw1", "Permission denied"}}));
}

TEST_F(ReaderTest, WithNoDeskOpenTheThreadWakesOnlyToRefresh) {
  start();
  pass();
  EXPECT_EQ(reader_->next_wake(now_), now_ + kRefreshInterval);
  // Asked when the refresh is already due, the reader still waits one pause, giving 1 s + 2 ms, so
  // the thread cannot spin.
  EXPECT_EQ(reader_->next_wake(now_ + kRefreshInterval), now_ + kRefreshInterval + kPassPause);

  script_->plug("/dev/hidraw0");
  pass_after_refresh();
  ASSERT_EQ(reader_->open_count(), 1u);
  EXPECT_EQ(reader_->next_wake(now_), now_ + kPassPause);
}

TEST_F(ReaderTest, WithWatchedNodesAnIdleReaderRefreshesOnANoticeAndRetriesFailuresEverySecond) {
  reader_->set_nodes_watched(true);
  start();
  pass();
  // Nothing is open or failing, so the wait is 30 s instead of 1 s.
  EXPECT_EQ(reader_->next_wake(now_), now_ + kWatchedRefreshInterval);

  // A desk plugged in is found at the pass after the notice, not a refresh interval later.
  script_->plug("/dev/hidraw0");
  now_ += kPassPause;
  // Brings the refresh forward from 30 s to now; without the notice the pass below would not look
  // for desks.
  reader_->nodes_changed(now_);
  EXPECT_EQ(reader_->next_wake(now_), now_ + kPassPause);
  pass();
  ASSERT_EQ(reader_->open_count(), 1u);

  // One that cannot be opened yet is tried again every second, as without the watch.
  script_->plug("/dev/hidraw1");
  script_->fail_open["/dev/hidraw1"] = "Permission denied";
  script_->unplug("/dev/hidraw0");
  reader_->nodes_changed(now_);
  pass();
  ASSERT_EQ(reader_->open_count(), 0u);
  // No desk is open after hidraw0 has gone, but hidraw1 is failing, and that keeps the one-second
  // interval despite the watch.
  EXPECT_EQ(reader_->next_wake(now_), now_ + kRefreshInterval);
  script_->fail_open.clear();
  pass_after_refresh();
  EXPECT_EQ(reader_->open_count(), 1u);
}

TEST_F(ReaderTest, DisplayNameIsTheTrimmedProductStringOrTheDefault) {
  script_->plug("/dev/hidraw0", kUsagePage, "  RailDriver Modern  ");
  script_->plug("/dev/hidraw1", kUsagePage, " \t ");
  script_->plug("/dev/hidraw2", kUsagePage, std::nullopt);
  start();
  pass();
  auto rows = devices_->snapshot();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].display_name, "RailDriver Modern");
  // Trimming " \t " leaves nothing, which counts the same as a missing product string.
  EXPECT_EQ(rows[1].display_name, kDefaultDisplayName);
  EXPECT_EQ(rows[2].display_name, kDefaultDisplayName);
}

// Waits, bounded, for the next event on the service's channel.
std::optional<InputEvent> next_event(InputService& service) {
  InputEvent e;
  // A time-out and a disconnected channel both come back as none, so callers assert on the result
  // before using it.
  if (service.receiver.recv_for(e, std::chrono::seconds(5)) != RecvStatus::Received) return {};
  return e;
}

TEST(RailDriverService, ThreadQueuesEventsAndStopsCleanly) {
  auto script = std::make_shared<HidScript>();
  script->plug("/dev/hidraw0");
  // Scripted before the thread exists, so the first read finds it and lever 0 at 255 arrives as
  // 1.0 right after DeviceAdded.
  script->report("/dev/hidraw0", report({255, 0, 0, 0, 0, 0, 0}));
  auto service = spawn_input_thread(std::make_unique<FakeBackend>(script));
  ASSERT_TRUE(service);

  auto added = next_event(*service);
  ASSERT_TRUE(added);
  EXPECT_TRUE(std::holds_alternative<DeviceAdded>(*added));
  auto lever = next_event(*service);
  ASSERT_TRUE(lever);
  EXPECT_EQ(std::get<Axis>(*lever), (Axis{"raildriver:05f3:00d2", 0, 1.0f}));
  EXPECT_EQ(service->list_devices().size(), 1u);

  service->stop();
  // The thread is gone with its sending end: the channel disconnects once drained.
  InputEvent e;
  RecvStatus status;
  // The loop body does the counting. The first report leaves 50 events after the lever taken
  // above, so 100 tries are enough to reach the end of the queue, and the bound stops a faulty
  // channel from hanging the test.
  for (int i = 0; i < 100 && (status = service->receiver.try_recv(e)) == RecvStatus::Received;) ++i;
  EXPECT_EQ(status, RecvStatus::Disconnected);
}

TEST(RailDriverService, ThreadWithNoDeskSleepsBetweenRefreshes) {
  auto service = spawn_input_thread(std::make_unique<FakeBackend>(std::make_shared<HidScript>()));
  ASSERT_TRUE(service);
  std::optional<long long> before;
  // The count is absent until a thread of that name can be found, so the test polls before taking
  // its starting value.
  ASSERT_TRUE(testing_support::eventually([&] {
    before = testing_support::thread_context_switches("raildriver-input");
    return before.has_value();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // A pass every 2 ms would be some 300 wake-ups; an idle reader wakes about once a second.
  EXPECT_LT(*testing_support::thread_context_switches("raildriver-input") - *before, 10);
}

TEST(RailDriverService, FailedLibraryInitEndsTheThreadWithAnEmptyList) {
  LogCapture log;
  auto script = std::make_shared<HidScript>();
  script->init_error = "no hidraw";
  // A desk is listed on purpose: the empty device list then shows that the failed init stopped the
  // reader before it opened anything.
  script->plug("/dev/hidraw0");
  auto service = spawn_input_thread(std::make_unique<FakeBackend>(script));
  // Spawning succeeds even so, because the library is initialised on the new thread; the failure
  // shows as a disconnected channel and a log record.
  ASSERT_TRUE(service);
  InputEvent e;
  EXPECT_EQ(service->receiver.recv_for(e, std::chrono::seconds(5)), RecvStatus::Disconnected);
  EXPECT_TRUE(service->list_devices().empty());
  bool logged = false;
  for (const auto& r : log.records()) {
    logged |= r.message == "HID API init failed; RailDriver input disabled" &&
              r.level == logging::Level::Warn &&
              r.field("error").find("no hidraw") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST(RailDriverService, RealBackendStartsAndStops) {
  // No desk is attached where tests run; the library must still start and stop quietly.
  auto service = spawn_input_thread();
  ASSERT_TRUE(service);
  ASSERT_TRUE(testing_support::eventually(
      [] { return testing_support::thread_context_switches("raildriver-input").has_value(); }));
  // The idle wait between refreshes ends at once when the service stops.
  const auto before = std::chrono::steady_clock::now();
  service->stop();
  // The limit is below the one-second refresh interval, so a stop that had to sit out a whole wait
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
}

TEST(RailDriverUdevRule, GivesTheSeatUserTheDesksHidrawNode) {
  std::ifstream file(RAILDRIVER_UDEV_RULE);
  ASSERT_TRUE(file) << RAILDRIVER_UDEV_RULE;
  std::string rule;
  for (std::string line; std::getline(file, line);) {
    // Comment and blank lines are dropped so that commented-out text cannot satisfy the checks
    // below.
    if (!line.empty() && line[0] != '#') rule += line;
  }
  char ids[64];
  // Formats the ids as four lower-case hex digits, 05f3 and 00d2, the form in which sysfs shows
  // them. The text is 49 characters and fits the buffer; the rule must match its order and spacing
  // exactly.
  std::snprintf(ids, sizeof ids, "ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\"", kVendorId,
                kProductId);
  EXPECT_THAT(rule, ::testing::HasSubstr("SUBSYSTEM==\"hidraw\""));
  EXPECT_THAT(rule, ::testing::HasSubstr(ids));
  // The uaccess tag is what makes systemd-logind grant the user at the active seat access to the
  // node.
  EXPECT_THAT(rule, ::testing::HasSubstr("TAG+=\"uaccess\""));
}

TEST(RailDriverError, MessageCarriesTheReason) {
  EXPECT_EQ((Error{ErrorKind::SpawnFailed, "Resource temporarily unavailable"}).message(),
            "failed to spawn RailDriver input thread: Resource temporarily unavailable");
}

}  // namespace
