// The real window plays its sounds: a press on an audible softkey plays the click to its end in
// the desktop's own web view, which takes sounds only from the page's own schemes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "app/tests/real_program_fixture.hpp"

namespace {

using nlohmann::json;

std::string recorder_script() {
  std::ifstream in(KESTRELINK_SOUND_RECORDER);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using RealProgramSound = app_e2e::RealProgramFixture;

TEST_F(RealProgramSound, AClickOnAnAudibleSoftkeyPlaysToItsEnd) {
  const std::string key = "[data-softkey-action='nav.settings'][data-audible-click='true']";
  ASSERT_TRUE(element(key)) << program_->output_tail();
  const std::string recorder = recorder_script();
  ASSERT_FALSE(recorder.empty()) << KESTRELINK_SOUND_RECORDER;
  ASSERT_TRUE(program_->page().execute(recorder)) << program_->output_tail();

  // The page listens for presses on audible controls once it has the user's settings, which can
  // come a moment after the softkey is drawn: a press before that is silent, so it is made again
  // while no sound has started.
  ASSERT_TRUE(click(key));
  auto pressed = std::chrono::steady_clock::now();
  json sounds;
  const bool played = program_->until([&] {
    auto seen = program_->page().execute("return window.__sounds;");
    if (seen) sounds = *seen;
    if (!sounds.is_array() || sounds.empty()) {
      if (std::chrono::steady_clock::now() - pressed > std::chrono::seconds(1)) {
        (void)click(key);
        pressed = std::chrono::steady_clock::now();
      }
      return false;
    }
    for (const auto& s : sounds)
      if (!s.value("ended", false)) return false;
    return true;
  });
  program_->screenshot("click-sound-played");
  ASSERT_TRUE(played) << sounds.dump() << "\n" << program_->output_tail();
  EXPECT_EQ(sounds[0].value("src", ""), "/sounds/S_click.wav") << sounds.dump();
}

}  // namespace
