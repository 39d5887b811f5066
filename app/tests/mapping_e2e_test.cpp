// The mapping of the stock Train Sim World session done in the real window, as a user would: the
// virtual joystick's button bound to a control by learn mode and its key reaching the game's
// window, a lever held away through learn mode's window told to come back, and a control added
// in the blueprint view showing in the mapping view with its key.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/tests/mapping_view_fixture.hpp"
#include "platform/x11/tests/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using app_e2e::kMapping;
using app_e2e::kTswSession;
using nlohmann::json;

const std::string kBlueprint = "[data-view='GameProfileBlueprintView']";

std::string row(std::string_view control) { return app_e2e::mapping_row(control); }

class MappingInTheWindowTest : public app_e2e::MappingViewFixture {
 protected:
  std::string text_of(std::string_view css) {
    auto value = program_->page().execute(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
        json::array({css}));
    return value && value->is_string() ? value->get<std::string>() : std::string();
  }

  // Starts learn mode on the control's row and, once the view listens, runs `input` (given the
  // number of the try), until it holds, within a minute. A run of learn mode lasts four seconds,
  // which a loaded machine can spend before the view shows it listening and the input is made:
  // such a run ends on its own, and the input is made again in the next one.
  bool learn_until(std::string_view control, const std::function<bool(int)>& input) {
    int tries = 0;
    return program_->until(
        [&] {
          if (!click(row(control) + " [data-mapping-action='learn']")) return false;
          if (!element(row(control) + " .tessaly-mapping-learn[role='status']", 3s)) return false;
          return input(tries++);
        },
        60s);
  }
};

TEST_F(MappingInTheWindowTest, LearnsTheJoysticksButtonForAControlAndTheKeyReachesTheGame) {
  const std::string session = card(kTswSession);
  ASSERT_TRUE(element(session)) << program_->output_tail();
  const std::string device = attach_joystick();
  ASSERT_FALSE(device.empty()) << program_->output_tail();
  auto game = train_sim_world_window();
  ASSERT_TRUE(game);

  // Launched, the session runs its stock profile; its mapping is a softkey away.
  ASSERT_TRUE(launch(session)) << program_->output_tail();
  ASSERT_EQ(session_reaches("active").value("state", ""), "active") << program_->output_tail();
  ASSERT_TRUE(click("[data-softkey-action='session.mapping']"));
  ASSERT_TRUE(element(kMapping + " [role='tab']")) << program_->output_tail();
  program_->screenshot("mapping-view");

  // The bell: learn mode listens, the button is pressed and let go, the suggestion shows.
  ASSERT_TRUE(open_tab_of("bell_1")) << program_->output_tail();
  ASSERT_TRUE(click(row("bell_1") + " [data-mapping-action='learn']"));
  ASSERT_TRUE(element(row("bell_1") + " .tessaly-mapping-learn[role='status']", 3s));
  program_->screenshot("learn-listening");
  // A picture can outlast the session's four seconds: this run ends without an input, and the
  // next one is pressed at once.
  const std::string note = row("bell_1") + " > p.tessaly-note";
  ASSERT_TRUE(element(note));
  // Held, the button is the candidate the view shows; let go, it is the learned input. A run
  // that ran out before the button was seen held and let go ends heard but not learned, and is
  // run again.
  const std::string learned = row("bell_1") + " [data-suggested-mode]";
  const auto press_and_let_go = [&](int) {
    if (program_->joystick("button 0 1").value_or("") != "ok") return false;
    const bool held =
        element(row("bell_1") + " .tessaly-candidates li[data-held='true']", 3s).has_value();
    if (program_->joystick("button 0 0").value_or("") != "ok") return false;
    return element(learned + ", " + note, 10s) && held && program_->page().find(learned);
  };
  ASSERT_TRUE(learn_until("bell_1", press_and_let_go))
      << program_->invoke("get_device_monitor_snapshot").value_or(json()).dump() << "\n"
      << text_of(row("bell_1")) << "\n"
      << program_->output_tail();
  EXPECT_EQ(attribute(row("bell_1") + " [data-suggested-mode]", "data-suggested-mode"),
            "momentary");
  program_->screenshot("learned-with-suggestion");

  // Saved: the stored bindings hold the button, and the running session takes them at once.
  ASSERT_TRUE(click(row("bell_1") + " [data-mapping-action='save']"));
  ASSERT_TRUE(element(row("bell_1") + " .tessaly-mapping-bindings li"));
  ASSERT_TRUE(element(kMapping + " [data-saving='false']"));
  const std::string profile = attribute(kMapping, "data-profile-id").value_or("");
  auto stored = program_->invoke("list_game_profiles", {{"sessionId", kTswSession}});
  ASSERT_TRUE(stored) << stored.error();
  json bindings;
  for (const auto& p : *stored)
    if (p.value("id", "") == profile) bindings = p.at("bindings");
  ASSERT_TRUE(bindings.is_array()) << stored->dump().substr(0, 2000);
  ASSERT_FALSE(bindings.empty());
  EXPECT_EQ(bindings.back()["source"], json({{"button", 0}, {"device", device}}));
  EXPECT_EQ(bindings.back()["target"], "bell_1");
  program_->screenshot("binding-saved");

  while (game->process->read_line(std::chrono::milliseconds(0))) {
  }
  ASSERT_EQ(program_->joystick("button 0 1").value_or(""), "ok");
  const auto key = key_pressed(*game);
  ASSERT_TRUE(key) << "no key reached the game window\n" << program_->output_tail();
  EXPECT_TRUE(key->starts_with("press b ")) << *key;
  ASSERT_EQ(program_->joystick("button 0 0").value_or(""), "ok");
  program_->screenshot("key-reached-the-game");

  // The stick's lever pushed and held there through the window's end: heard, never back where
  // it started, so nothing is learned and the view says what to do. A run that ends before the
  // lever is seen is tried again with the lever pushed the other way, away from where it rests.
  const auto push_and_hold = [&](int tries) {
    const std::string push = tries % 2 == 0 ? "axis 0 32767" : "axis 0 -32768";
    const bool heard = program_->joystick(push).value_or("") == "ok" &&
                       element(row("bell_1") + " .tessaly-candidates li", 3s).has_value();
    return element(note, 10s).has_value() && heard;
  };
  ASSERT_TRUE(learn_until("bell_1", push_and_hold)) << text_of(row("bell_1")) << "\n"
                                                    << program_->output_tail();
  show(row("bell_1"));
  program_->screenshot("learn-lever-held-away");
  EXPECT_EQ(text_of(note),
            "An input was heard but not learned, because it had not settled back in time. Learn "
            "again, bring the lever back to where it started and hold it still for a moment (or "
            "let go of the button).");
  EXPECT_EQ(text_of(row("bell_1")).find("No input was detected"), std::string::npos);
  EXPECT_EQ(text_of(row("bell_1") + " [data-proposal]"), "");
  ASSERT_EQ(program_->joystick("axis 0 0").value_or(""), "ok");
  auto stopped = program_->invoke("stop_game_session");
  EXPECT_TRUE(stopped) << stopped.error();
}

TEST_F(MappingInTheWindowTest, AControlAddedInTheBlueprintShowsInTheMappingWithItsKey) {
  auto profiles = program_->invoke("list_game_profiles", {{"sessionId", kTswSession}});
  ASSERT_TRUE(profiles && profiles->is_array() && !profiles->empty()) << program_->output_tail();
  const std::string profile = (*profiles)[0]["id"];
  const std::string session = card(kTswSession);
  ASSERT_TRUE(element(session)) << program_->output_tail();
  // The card's menu, then its Open.
  ASSERT_TRUE(press_until(session + " .tessaly-button-square", session + " [role='menuitem']"))
      << program_->output_tail();
  ASSERT_TRUE(click(session + " [role='menuitem']"));
  ASSERT_TRUE(click("[data-softkey-action='session.mapping']"));
  ASSERT_TRUE(element(kMapping + " [role='tab']")) << program_->output_tail();
  ASSERT_TRUE(click(kMapping + " a[href$='/blueprint']"));  // Edit controls
  ASSERT_TRUE(element(kBlueprint + " [data-blueprint-action='add-control']"))
      << program_->output_tail();
  program_->screenshot("blueprint-view");

  ASSERT_TRUE(click(kBlueprint + " [data-blueprint-action='add-control']"));
  auto name = element(".tessaly-dialog input");
  ASSERT_TRUE(name);
  ASSERT_TRUE(program_->page().send_keys(*name, "Guard whistle"));
  ASSERT_TRUE(click(".tessaly-dialog [data-chord-field] select option[value='KeyJ']"));
  program_->screenshot("blueprint-add-control");
  ASSERT_TRUE(click(".tessaly-dialog-footer .tessaly-button-primary"));  // Save

  // The store holds the new control with its key; the blueprint lists it.
  json added;
  ASSERT_TRUE(program_->until([&] {
    auto listed = program_->invoke("list_game_profiles", {{"sessionId", kTswSession}});
    if (!listed) return false;
    for (const auto& p : *listed)
      if (p.value("id", "") == profile)
        for (const auto& c : p.at("controls"))
          if (c.value("name", "") == "Guard whistle") added = c;
    return added.is_object();
  })) << program_->output_tail();
  EXPECT_EQ(added["key"], json({{"code", "KeyJ"}})) << added.dump();
  const std::string id = added["id"];
  ASSERT_TRUE(element(kBlueprint + " [data-control-id='" + id + "']"));
  show(kBlueprint + " [data-control-id='" + id + "']");
  program_->screenshot("blueprint-control-added");

  ASSERT_TRUE(click(kBlueprint + " a[href$='/mapping']"));  // Open mapping
  ASSERT_TRUE(element(kMapping + " [role='tab']")) << program_->output_tail();
  ASSERT_TRUE(open_tab_of(id)) << program_->output_tail();
  EXPECT_EQ(text_of(row(id) + " kbd"), "J");
  show(row(id));
  program_->screenshot("control-in-the-mapping");
}

}  // namespace
