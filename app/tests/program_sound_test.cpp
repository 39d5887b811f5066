// The real window plays its sounds: a press on an audible softkey plays the click to its end in
// the desktop's own web view, which takes sounds only from the page's own schemes.
#include <gtest/gtest.h>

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

  ASSERT_TRUE(click(key));
  json sounds;
  const bool played = program_->until([&] {
    auto seen = program_->page().execute("return window.__sounds;");
    if (seen) sounds = *seen;
    if (!sounds.is_array() || sounds.empty()) return false;
    for (const auto& s : sounds)
      if (!s.value("ended", false)) return false;
    return true;
  });
  program_->screenshot("click-sound-played");
  ASSERT_TRUE(played) << sounds.dump() << "\n" << program_->output_tail();
  EXPECT_EQ(sounds[0].value("src", ""), "/sounds/S_click.wav") << sounds.dump();
}

}  // namespace
