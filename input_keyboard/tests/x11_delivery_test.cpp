// Keys through the X11 back end to a real window, and the tracker finding that window, on a
// private Xvfb.
#include <gtest/gtest.h>

#include "input_keyboard/action_map.hpp"
#include "input_keyboard/sender.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "platform/x11/tests/x11_test_fixture.hpp"
#include "platform/x11/x11_platform.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace input_keyboard::sender;
namespace xt = platform::x11::testing;

using X11DeliveryTest = xt::X11DisplayTest;

// The state in an X key event holds the modifiers as they were before it: Shift is 0x1 and Control
// 0x4. So Control goes down with 0x0, Shift with 0x4 and the letter with 0x5, and releasing in
// reverse order gives 0x5, 0x5 and 0x4. Both modes must produce this sequence and differ just in
// the synthetic flag.
TEST_F(X11DeliveryTest, ChordArrivesDownThenUpInBothModes) {
  auto game = recorder({.title = "SimRail"});
  ASSERT_NE(game.window, 0u);
  const auto map = input_keyboard::action_map::ensure_loaded();
  // "Ctrl+Shift+H"
  const auto* chord =
      input_keyboard::action_map::find_catalog_control(map, "headlights_back_decrease");
  ASSERT_NE(chord, nullptr);

  auto tracked = std::make_shared<TrackedWindow>();
  // Stores the handle as a tracker pass would, so that the sender has a target.
  tracked->exchange(game.window);
  const KeySender direct{x11_, tracked};
  send_input_key_down(direct, chord->chord);
  send_input_key_up(direct, chord->chord);
  EXPECT_EQ(
      events(game, 6),
      (std::vector<std::string>{
          "press Control_L state=0x0 synthetic=1", "press Shift_L state=0x4 synthetic=1",
          "press h state=0x5 synthetic=1", "release h state=0x5 synthetic=1",
          "release Shift_L state=0x5 synthetic=1", "release Control_L state=0x4 synthetic=1"}));

  // Checked this late so that delivery to the tracked window is tested even on a server without
  // XTest.
  if (!x11_->has_xtest()) GTEST_SKIP() << "the X server has no XTest";
  // With no tracked window given, the keys do not go to a chosen window and arrive as ordinary,
  // not synthetic, events.
  const KeySender focused{x11_, nullptr};
  send_input_tap(focused, chord->chord);
  EXPECT_EQ(
      events(game, 6),
      (std::vector<std::string>{
          "press Control_L state=0x0 synthetic=0", "press Shift_L state=0x4 synthetic=0",
          "press h state=0x5 synthetic=0", "release h state=0x5 synthetic=0",
          "release Shift_L state=0x5 synthetic=0", "release Control_L state=0x4 synthetic=0"}));
}

TEST_F(X11DeliveryTest, TrackerFindsTheGameByTitleAndProcessNotTheBrowserTab) {
  testing_support::TempDir dir;
  // The program's name makes the process check rule this window out, although its title contains
  // the game's.
  auto browser = recorder({.title = "SimRail - Mozilla Firefox", .executable = dir / "firefox"});
  auto game = recorder({.title = "SimRail"});
  auto untold = recorder({.title = "Derail Valley", .without_pid = true});
  ASSERT_NE(browser.window, 0u);
  ASSERT_NE(game.window, 0u);
  ASSERT_NE(untold.window, 0u);
  ASSERT_TRUE(xt::publish_client_list(*xvfb_, {browser.window, game.window, untold.window}));

  testing_support::LogCapture logs;
  GameDetection detection;
  // Derail Valley is found as well, so the result is multiple. Without this preference no window
  // would be tracked.
  detection.target_game = static_cast<std::uint8_t>(games::detected(games::Game::SimRail));
  TrackedWindow tracked;
  const auto r = window_tracker_pass(*x11_, detection, tracked);
  EXPECT_EQ(r.candidates[games::Game::SimRail].handle, game.window);
  ASSERT_TRUE(r.candidates[games::Game::SimRail].process);
  EXPECT_EQ(r.candidates[games::Game::SimRail].process->pid, game.process->pid());
  // The window whose owner cannot be told keeps the plain title match.
  EXPECT_EQ(r.candidates[games::Game::DerailValley].handle, untold.window);
  EXPECT_EQ(r.detected, games::Detected::Multiple);
  EXPECT_EQ(tracked.load(), game.window);
  const auto records = logs.records();
  auto acquired = std::find_if(records.begin(), records.end(), [](const auto& rec) {
    return rec.message == "game window acquired for DirectProcess injection";
  });
  ASSERT_NE(acquired, records.end());
  EXPECT_EQ(acquired->field("pid"), std::to_string(game.process->pid()));

  // Keys for the tracked window go to the game, not to the browser.
  const KeySender sender{x11_, std::make_shared<TrackedWindow>()};
  // The sender gets the handle that the pass found, which joins detection and delivery in one
  // test.
  sender.target->exchange(tracked.load());
  send_input_tap(sender, {{}, input_keyboard::KeyCode::Space});
  EXPECT_EQ(events(game, 2), (std::vector<std::string>{"press space state=0x0 synthetic=1",
                                                       "release space state=0x0 synthetic=1"}));
  // An absence can be shown just by waiting a while. The game has both its events by now, so a
  // stray copy to the browser would have been sent as well.
  EXPECT_FALSE(browser.process->read_line(std::chrono::milliseconds(200)));
}

}  // namespace
