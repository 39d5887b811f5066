/*
 * Tests the sending of key chords along two routes: window messages posted to a tracked game
 * window, and system input that goes to whichever window has focus. Whether a sender has a target
 * decides the route, and a fake injector records what each one produced, so the tests compare
 * whole sequences. The rest covers the health report for both kinds of sender, the setting that
 * picks the mode, and the start-up that builds a sender and, for the window route, a tracker
 * running on its own thread.
 */
#include "input_keyboard/sender.hpp"

#include <gtest/gtest.h>

#include "input_keyboard/window_tracker.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"

namespace {

using namespace input_keyboard::sender;
using input_keyboard::KeyChord;
using platform::KeyInput;
using platform::fake::PostedMessage;
using K = input_keyboard::KeyCode;

// Appears as 4660, its decimal value, in the health JSON below.
constexpr platform::WindowHandle kWindow = 0x1234;
constexpr std::uint32_t kDown = platform::kKeyDownMessage;
constexpr std::uint32_t kUp = platform::kKeyUpMessage;

// Gives each test one sender of either kind over the same fake injector: output of direct_ shows
// up in posted(), that of focused_ in inputs(). Checking that the other list is empty proves that
// the route was not mixed up.
class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // US scan codes for the keys these tests press.
    for (auto [vk, scan] : {std::pair{0xA2, 0x1D}, {0xA0, 0x2A}, {0x41, 0x1E}, {0x48, 0x23}}) {
      injector_->set_scan_code(static_cast<std::uint16_t>(vk), static_cast<std::uint32_t>(scan));
    }
    // The window is in place before each test, so direct_ can send at once; tests about a missing
    // window set it back to 0.
    tracked_->exchange(kWindow);
  }
  std::shared_ptr<platform::fake::FakeKeyInjector> injector_ =
      std::make_shared<platform::fake::FakeKeyInjector>();
  std::shared_ptr<TrackedWindow> tracked_ = std::make_shared<TrackedWindow>();
  // The injector and the window must stay declared above the senders, because members are
  // initialised in declaration order and the senders copy these pointers.
  KeySender direct_{injector_, tracked_};
  // The null target is what makes this sender use system input.
  KeySender focused_{injector_, nullptr};
};

// The low 16 bits hold a repeat count of 1 and the scan code starts at bit 16, so 0x1A gives
// 0x001A0001. A key-up also sets bits 30 and 31, giving 0xC01A0001, and sign extension to 64 bits
// fills the upper half with F.
TEST(KeyMessageParameters, DownAndUpLParam) {
  EXPECT_EQ(key_down_lparam(0x1A), 0x001A0001);
  EXPECT_EQ(static_cast<std::uint64_t>(key_up_lparam(0x1A)), 0xFFFFFFFFC01A0001u);
  EXPECT_EQ(key_down_lparam(0), 1);
  EXPECT_EQ(static_cast<std::uint64_t>(key_up_lparam(0xFF)), 0xFFFFFFFFC0FF0001u);
}

// Modifiers go down before the key and come up after it, so the key is pressed and released while
// Ctrl is held.
TEST_F(SenderTest, WindowMessagesOfDownAndUp) {
  const KeyChord ctrl_a{{K::ControlLeft}, K::KeyA};
  send_input_key_down(direct_, ctrl_a);
  send_input_key_up(direct_, ctrl_a);
  EXPECT_EQ(injector_->posted(),
            (std::vector<PostedMessage>{{kWindow, kDown, 0xA2, key_down_lparam(0x1D)},
                                        {kWindow, kDown, 0x41, key_down_lparam(0x1E)},
                                        {kWindow, kUp, 0x41, key_up_lparam(0x1E)},
                                        {kWindow, kUp, 0xA2, key_up_lparam(0x1D)}}));
  EXPECT_TRUE(injector_->inputs().empty());
}

// SetUp gives the injector no scan code for 0xDB, so 0x1A can only come from the fixed positions.
TEST_F(SenderTest, PunctuationKeyMessageUsesItsFixedScanCode) {
  send_input_tap(direct_, {{}, K::BracketLeft});
  EXPECT_EQ(injector_->posted(),
            (std::vector<PostedMessage>{{kWindow, kDown, 0xDB, 0x001A0001},
                                        {kWindow, kUp, 0xDB, key_up_lparam(0x1A)}}));
}

// Modifiers are released in reverse order of pressing: Shift, Ctrl, H down, then H, Ctrl, Shift
// up. All six records belong to one call because the system does not mix other input into the
// events of a single SendInput call.
TEST_F(SenderTest, TapWithoutTargetIsOneCallWithEveryRecord) {
  send_input_tap(focused_, {{K::ShiftLeft, K::ControlLeft}, K::KeyH});
  const auto inputs = injector_->inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(
      inputs[0].records,
      (std::vector<KeyInput>{
          {0xA0, false}, {0xA2, false}, {0x48, false}, {0x48, true}, {0xA2, true}, {0xA0, true}}));
  EXPECT_TRUE(injector_->posted().empty());
}

TEST_F(SenderTest, ChordWithoutModifiersSendsOneKey) {
  const KeyChord h{{}, K::KeyH};
  send_input_key_down(focused_, h);
  send_input_key_up(focused_, h);
  send_input_tap(focused_, h);
  const auto inputs = injector_->inputs();
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0].records, (std::vector<KeyInput>{{0x48, false}}));
  EXPECT_EQ(inputs[1].records, (std::vector<KeyInput>{{0x48, true}}));
  EXPECT_EQ(inputs[2].records, (std::vector<KeyInput>{{0x48, false}, {0x48, true}}));
  send_input_key_down(direct_, h);
  send_input_tap(direct_, h);
  // One message for the key-down and two for the tap.
  EXPECT_EQ(injector_->posted().size(), 3u);
}

TEST_F(SenderTest, NoWindowYetSendsAndLogsNothing) {
  testing_support::LogCapture logs;
  tracked_->exchange(0);
  const KeyChord ctrl_a{{K::ControlLeft}, K::KeyA};
  send_input_key_down(direct_, ctrl_a);
  send_input_key_up(direct_, ctrl_a);
  send_input_tap(direct_, ctrl_a);
  // calls() also records scan code lookups, so an empty list means that the sender gives up before
  // it works out any message.
  EXPECT_TRUE(injector_->calls().empty());
  EXPECT_TRUE(logs.records().empty());
}

// A failed post does not end the chord. If it did, the key-up messages after it would be missing
// and a key could stay held in the game.
TEST_F(SenderTest, FailedPostIsLoggedAndTheNextStillPosted) {
  testing_support::LogCapture logs;
  injector_->fail_posts_of(0xA2);
  send_input_tap(direct_, {{K::ControlLeft}, K::KeyA});
  // The fake records failed posts as well, so all four messages of the tap are here; the two for
  // 0xA2 are the ones that failed, one down and one up.
  EXPECT_EQ(injector_->posted().size(), 4u);
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "PostMessage WM_KEYDOWN failed");
  EXPECT_EQ(records[1].message, "PostMessage WM_KEYUP failed");
  EXPECT_EQ(records[0].level, logging::Level::Warn);
  EXPECT_EQ(records[0].target, "input_keyboard");
  // Fields are logged in decimal: 162 is 0xA2.
  EXPECT_EQ(records[0].field("vk"), "162");
  EXPECT_EQ(records[0].field("hwnd"), std::to_string(kWindow));
}

// Comparing the dumped text fixes key names and order. A sender without a target is ready at once
// but needs focus, while the window sender reports the handle it would post to.
TEST_F(SenderTest, HealthOfEachKindOfSender) {
  EXPECT_EQ(
      to_json(keyboard_output_health(focused_)).dump(),
      R"({"backend_id":"fake_send_input","platform":"fake","status":"ready","usable":true,)"
      R"("target_window_detected":false,"current_window_handle":null,"capabilities":)"
      R"({"focus_required":true,"background_delivery":false,"target_window_detection":false,)"
      R"("supports_modifiers":true,"supports_scan_codes":false,"requires_user_permission":false},)"
      R"("message":"SendInput is ready; the target game must have focus."})");
  EXPECT_EQ(
      to_json(keyboard_output_health(direct_)).dump(),
      R"({"backend_id":"fake_post_message","platform":"fake","status":"ready","usable":true,)"
      R"("target_window_detected":true,"current_window_handle":4660,"capabilities":)"
      R"({"focus_required":false,"background_delivery":true,"target_window_detection":true,)"
      R"("supports_modifiers":true,"supports_scan_codes":true,"requires_user_permission":false},)"
      R"("message":"PostMessage direct game-window output is ready."})");
  // Health is worked out from the window at the time of the call: the same sender goes from ready
  // to waiting as soon as the handle is 0, and keeps its backend id.
  tracked_->exchange(0);
  const auto waiting = keyboard_output_health(direct_);
  EXPECT_EQ(waiting.status, "waiting_for_window");
  EXPECT_FALSE(waiting.usable);
  EXPECT_FALSE(waiting.target_window_detected);
  EXPECT_FALSE(waiting.current_window_handle);
  EXPECT_EQ(waiting.backend_id, "fake_post_message");
  EXPECT_EQ(waiting.message,
            "Waiting for a supported game window before direct output can send keys.");
}

// Absent and empty are different: no message is written as null, an empty one as "". The brace at
// the start of each expected ending closes the capabilities object, so message has to follow it
// directly.
TEST(KeyboardOutputHealthJson, MessageIsTheLastKeyNullWhenAbsentAndEmptyTextStaysText) {
  KeyboardOutputHealth h;
  EXPECT_TRUE(to_json(h).dump().ends_with(R"(},"message":null})"));
  h.message = "";
  EXPECT_TRUE(to_json(h).dump().ends_with(R"(},"message":""})"));
}

// The match is exact in case and blanks, and anything else, empty text included, falls back to the
// focused route without an error.
TEST(InjectionMode, OnlyExactlyPostMessageSelectsWindowMessages) {
  EXPECT_EQ(injection_mode_from_setting("post_message"), InjectionMode::DirectProcess);
  for (const char* other : {"Post_Message", "POST_MESSAGE", "send_input", "", " post_message"}) {
    EXPECT_EQ(injection_mode_from_setting(other), InjectionMode::FocusRequired) << other;
  }
}

// With the focused route there is no tracked window, and the sender's target is null, which
// selects system input.
TEST(StartKeyInjection, FocusRequiredStartsNoTracker) {
  testing_support::LogCapture logs;
  auto windows = std::make_shared<platform::fake::FakeWindowSystem>();
  auto injection = start_key_injection(
      "Post_Message", std::make_shared<platform::fake::FakeKeyInjector>(), windows);
  ASSERT_TRUE(injection);
  EXPECT_EQ(injection->mode, InjectionMode::FocusRequired);
  EXPECT_FALSE(injection->tracked_window);
  EXPECT_FALSE(injection->sender->target);
  EXPECT_TRUE(logs.contains("keyboard injection: FocusRequired (SendInput)"));
}

TEST(StartKeyInjection, DirectProcessTracksTheGameWindow) {
  testing_support::LogCapture logs;
  auto windows = std::make_shared<platform::fake::FakeWindowSystem>();
  // Added before the start so that the tracker's first pass can already find it.
  windows->add({.handle = 77, .class_name = "UnityWndClass", .title = "SimRail"});
  auto injection = start_key_injection(
      "post_message", std::make_shared<platform::fake::FakeKeyInjector>(), windows);
  ASSERT_TRUE(injection) << injection.error().message();
  EXPECT_EQ(injection->mode, InjectionMode::DirectProcess);
  ASSERT_TRUE(injection->tracked_window);
  // The sender and the result hold the same object, so a window found by the tracker is seen by
  // the sender without any further call.
  EXPECT_EQ(injection->sender->target, injection->tracked_window);
  EXPECT_TRUE(logs.contains("keyboard injection: DirectProcess (PostMessage)"));
  // The tracker's first pass runs as soon as its thread starts.
  EXPECT_TRUE(testing_support::eventually([&] { return injection->tracked_window->load() != 0; }));
  EXPECT_EQ(injection->tracked_window->load(), 77u);
  EXPECT_EQ(detected_game().load(),
            static_cast<std::uint8_t>(games::detected(games::Game::SimRail)));
}

}  // namespace
