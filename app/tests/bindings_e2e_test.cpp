// Bindings of the stock Train Sim World session made in the real window, as a user would: the
// virtual joystick's axis learned on the throttle writes the game's throttle through its API,
// and one button bound to two controls drives both of them, which the mapping view says.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/tests/mapping_view_fixture.hpp"
#include "platform/x11/tests/xvfb.hpp"

// Named, as the suites share one translation unit.
namespace bindings_e2e {
namespace {

using namespace std::chrono_literals;
using app_e2e::kTswSession;
using nlohmann::json;

using app_e2e::kMapping;
using app_e2e::mapping_row;

const std::string kThrottleValue = "DriverInput/Throttle.InputValue";

class BindingsInTheWindowTest : public app_e2e::MappingViewFixture {
 protected:
  // The running stock session's mapping view, with the joystick plugged in and the game's
  // window open; the joystick's device id.
  std::string open_mapping() {
    const std::string session = card(kTswSession);
    if (!element(session)) return "";
    const std::string device = attach_joystick();
    if (device.empty()) return "";
    game_ = train_sim_world_window();
    if (!game_ || !launch(session)) return "";
    if (session_reaches("active").value("state", "") != "active") return "";
    if (!click("[data-softkey-action='session.mapping']")) return "";
    if (!element(kMapping + " [role='tab']")) return "";
    return device;
  }

  // Learn mode on the control: `move` once it listens, `back` once the view shows the input as
  // a candidate; then the proposal with its suggested mode. A learn run can end unseen on a
  // loaded machine: tried again then.
  bool learn(std::string_view control, std::string_view move, std::string_view back) {
    return program_->until(
        [&] {
          if (!click(mapping_row(control) + " [data-mapping-action='learn']")) return false;
          if (!element(mapping_row(control) + " .tessaly-mapping-learn[role='status']", 3s))
            return false;
          const bool seen =
              program_->joystick(move).value_or("") == "ok" &&
              element(mapping_row(control) + " .tessaly-candidates li", 3s).has_value();
          (void)program_->joystick(back);
          return seen && element(mapping_row(control) + " [data-suggested-mode]", 6s).has_value();
        },
        60s);
  }

  // Saves the proposal shown for the control and waits until the store has it.
  bool save(std::string_view control) {
    return click(mapping_row(control) + " [data-mapping-action='save']") &&
           element(mapping_row(control) + " .tessaly-mapping-bindings li") &&
           element(kMapping + " [data-saving='false']");
  }

  json stored_bindings() {
    const std::string profile = attribute(kMapping, "data-profile-id").value_or("");
    auto listed = program_->invoke("list_game_profiles", {{"sessionId", kTswSession}});
    if (!listed) return json();
    for (const auto& p : *listed)
      if (p.value("id", "") == profile) return p.at("bindings");
    return json();
  }

  // The key presses the game's window has seen since the last call.
  std::vector<std::string> presses() {
    std::vector<std::string> out;
    while (auto line = game_->process->read_line(std::chrono::milliseconds(0)))
      if (line->starts_with("press ")) out.push_back(*line);
    return out;
  }

  bool throttle_reaches(double wanted) {
    return program_->until([&] {
      auto value = program_->tsw().value(kThrottleValue);
      return value && value->is_number() && std::fabs(value->get<double>() - wanted) < 0.02;
    });
  }

  std::optional<platform::x11::testing::RecorderWindow> game_;
};

TEST_F(BindingsInTheWindowTest, ALearnedAxisOnTheThrottleWritesTheGamesThrottleThroughItsApi) {
  const std::string device = open_mapping();
  ASSERT_FALSE(device.empty()) << program_->output_tail();
  ASSERT_TRUE(open_tab_of("power")) << program_->output_tail();

  // Pushed and let back, the stick's axis is the learned input; its lever position goes to
  // the throttle's endpoint unless the user picks the key.
  ASSERT_TRUE(learn("power", "axis 0 32767", "axis 0 0")) << program_->output_tail();
  EXPECT_EQ(attribute(mapping_row("power") + " [data-suggested-mode]", "data-suggested-mode"),
            "direct_absolute");
  EXPECT_EQ(attribute(mapping_row("power") + " [data-output-choice]", "data-output-choice"),
            "direct");
  EXPECT_TRUE(element(mapping_row("power") + " [data-output-option='keyboard']", 1s));
  show(mapping_row("power"));
  program_->screenshot("axis-learned-with-output");
  ASSERT_TRUE(save("power")) << program_->output_tail();
  const json bindings = stored_bindings();
  ASSERT_TRUE(bindings.is_array() && !bindings.empty()) << bindings.dump();
  EXPECT_EQ(bindings.back().at("source"), json({{"axis", 0}, {"device", device}}));
  EXPECT_EQ(bindings.back().at("target"), "power");
  EXPECT_EQ(bindings.back().at("output_mode"), "direct");
  EXPECT_EQ(bindings.back().at("mode").at("type"), "direct_absolute");
  EXPECT_TRUE(element(mapping_row("power") + " [data-binding-output='direct']"));
  show(mapping_row("power"));
  program_->screenshot("axis-saved-as-api-write");

  // The throttle follows the stick across its travel, by writes and not by taps of A and D.
  (void)presses();
  for (const auto& [raw, wanted] :
       std::vector<std::pair<int, double>>{{32767, 1.0}, {0, 0.5}, {-32768, 0.0}, {16384, 0.75}}) {
    ASSERT_EQ(program_->joystick("axis 0 " + std::to_string(raw)).value_or(""), "ok");
    EXPECT_TRUE(throttle_reaches(wanted))
        << raw << " left the throttle at "
        << program_->tsw().value(kThrottleValue).value_or(json()).dump() << "\n"
        << program_->output_tail();
  }
  EXPECT_EQ(presses(), std::vector<std::string>{});
  auto stopped = program_->invoke("stop_game_session");
  EXPECT_TRUE(stopped) << stopped.error();
}

TEST_F(BindingsInTheWindowTest, OneButtonBoundToTwoControlsDrivesBothAndTheViewSaysSo) {
  const std::string device = open_mapping();
  ASSERT_FALSE(device.empty()) << program_->output_tail();
  for (const char* control : {"bell_1", "horn"}) {
    ASSERT_TRUE(open_tab_of(control)) << control << "\n" << program_->output_tail();
    ASSERT_TRUE(learn(control, "button 0 1", "button 0 0")) << control << "\n"
                                                            << program_->output_tail();
    ASSERT_TRUE(save(control)) << control << "\n" << program_->output_tail();
  }
  const json bindings = stored_bindings();
  ASSERT_TRUE(bindings.is_array() && bindings.size() >= 2) << bindings.dump();

  // Each control's binding names the other control the button drives too.
  auto also = [&](std::string_view control) {
    return attribute(mapping_row(control) + " [data-also-drives]", "data-also-drives").value_or("");
  };
  ASSERT_TRUE(element(mapping_row("horn") + " [data-also-drives]")) << program_->output_tail();
  EXPECT_EQ(also("horn"), "Bell 1");
  show(mapping_row("horn"));
  program_->screenshot("button-on-two-controls");
  ASSERT_TRUE(open_tab_of("bell_1"));
  EXPECT_EQ(also("bell_1"), "Horn 1");

  // One press: both controls' keys reach the game, the first binding's first.
  (void)presses();
  ASSERT_EQ(program_->joystick("button 0 1").value_or(""), "ok");
  std::vector<std::string> seen;
  program_->until([&] {
    for (auto& p : presses()) seen.push_back(p);
    return seen.size() >= 2;
  });
  ASSERT_EQ(program_->joystick("button 0 0").value_or(""), "ok");
  ASSERT_EQ(seen.size(), 2u) << program_->output_tail();
  EXPECT_TRUE(seen[0].starts_with("press b ")) << seen[0];
  EXPECT_TRUE(seen[1].starts_with("press space ")) << seen[1];
  auto stopped = program_->invoke("stop_game_session");
  EXPECT_TRUE(stopped) << stopped.error();
}

}  // namespace
}  // namespace bindings_e2e
