// The real window plays its sounds: a press on an audible softkey plays the click to its end in
// the desktop's own web view, which takes sounds only from the page's own schemes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/tests/real_program.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string recorder_script() {
  std::ifstream in(KESTRELINK_SOUND_RECORDER);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RealProgramSound, AClickOnAnAudibleSoftkeyPlaysToItsEnd) {
  std::string why;
  auto program = app_e2e::RealProgram::start(&why);
  if (!program) GTEST_SKIP() << why;
  auto& page = program->page();

  std::optional<webdriver::Element> key;
  ASSERT_TRUE(program->until([&] {
    auto found = page.find("[data-softkey-action='nav.settings'][data-audible-click='true']");
    if (found) key = *found;
    return key.has_value();
  })) << program->output_tail();
  const std::string recorder = recorder_script();
  ASSERT_FALSE(recorder.empty()) << KESTRELINK_SOUND_RECORDER;
  ASSERT_TRUE(page.execute(recorder)) << program->output_tail();

  ASSERT_TRUE(page.click(*key));
  json sounds;
  const bool played = program->until(
      [&] {
        auto seen = page.execute("return window.__sounds;");
        if (seen) sounds = *seen;
        if (!sounds.is_array() || sounds.empty()) return false;
        for (const auto& s : sounds)
          if (!s.value("ended", false)) return false;
        return true;
      },
      20s);
  program->screenshot("click-sound-played");
  ASSERT_TRUE(played) << sounds.dump() << "\n" << program->output_tail();
  EXPECT_EQ(sounds[0].value("src", ""), "/sounds/S_click.wav") << sounds.dump();
}

}  // namespace
