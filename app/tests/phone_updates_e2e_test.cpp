// A phone paired to the real program, built without a release key as the tests build it: its
// settings say that this build does not check for updates, as the desktop's window does, and
// not where updates would come from.
#include <gtest/gtest.h>

#include <string>

#include "app/tests/real_program_fixture.hpp"

namespace {

using namespace std::chrono_literals;

class PhoneUpdatesTest : public app_e2e::PairedPhoneFixture {};

TEST_F(PhoneUpdatesTest, APhonesSettingsSayThatABuildWithoutAReleaseKeyDoesNotCheck) {
  ASSERT_TRUE(phone_->execute("location.hash = '#/settings'; return true;"));
  const std::string note =
      "return document.querySelector('.settings-updates .settings-note')?.textContent ?? '';";
  std::string shown;
  EXPECT_TRUE(program_->until(
      [&] {
        auto text = phone_->execute(note);
        shown = text && text->is_string() ? text->get<std::string>() : std::string();
        return shown == "This build carries no release key, so it does not check for updates.";
      },
      60s))
      << shown << "\n"
      << program_->output_tail();
  auto row = phone_->execute(
      "const b = document.querySelector('[data-setting=\"check-updates\"]');"
      "return b ? [b.disabled, b.textContent] : null;");
  ASSERT_TRUE(row && row->is_array()) << (row ? row->dump() : row.error());
  EXPECT_EQ((*row)[0], true);
  EXPECT_NE((*row)[1].get<std::string>().find("Current version 3.3.6 - Desktop only"),
            std::string::npos)
      << row->dump();
  program_->phone_screenshot("phone-settings-updates-off");
}

}  // namespace
