// The blueprint of the stock Train Sim World profile edited in the real window, as a user would:
// a control added to a group stays in that group through a restart of the program, and one with
// the longest name the engine takes is stored under an id of the view's making.
#include <gtest/gtest.h>

#include <string>

#include "app/tests/real_program_fixture.hpp"

namespace {

using app_e2e::kTswSession;
using nlohmann::json;

const std::string kMappingView = "[data-view='GameProfileMappingView']";
const std::string kBlueprintView = "[data-view='GameProfileBlueprintView']";
const std::string kHornAndBell =
    kBlueprintView + " [data-section-id='train'] [data-group-id='horn_bell']";

class BlueprintInTheWindowTest : public app_e2e::RealProgramFixture {
 protected:
  // From the home view: the session's card, its Open, the mapping softkey, Edit controls.
  bool open_blueprint() {
    const std::string session = card(kTswSession);
    if (!element(session)) return false;
    if (!press_until(session + " .tessaly-button-square", session + " [role='menuitem']") ||
        !click(session + " [role='menuitem']") ||
        !click("[data-softkey-action='session.mapping']") ||
        !element(kMappingView + " [role='tab']") || !click(kMappingView + " a[href$='/blueprint']"))
      return false;
    return element(kHornAndBell + " [data-blueprint-action='add-control']").has_value();
  }

  // The store's copy of the profile; null when it is not listed.
  json stored_profile(const std::string& profile) {
    auto listed = program_->invoke("list_game_profiles", {{"sessionId", kTswSession}});
    if (listed)
      for (const auto& p : *listed)
        if (p.value("id", "") == profile) return p;
    return nullptr;
  }

  // The id of the profile the blueprint view shows.
  std::string shown_profile() {
    return program_->page()
        .execute("return document.querySelector(arguments[0]).getAttribute('data-profile-id');",
                 json::array({kBlueprintView}))
        .value_or(json(""))
        .get<std::string>();
  }

  // Adds a button control named `name` on key J to the horn and bell group, as a user does, and
  // waits until the store holds it or the window reports a failure: its id, or "" after one.
  std::string add_control(const std::string& profile, const std::string& name) {
    if (!click(kHornAndBell + " [data-blueprint-action='add-control']")) return "";
    auto field = element(".tessaly-dialog input");
    if (!field || !program_->page().send_keys(*field, name) ||
        !click(".tessaly-dialog [data-chord-field] select option[value='KeyJ']") ||
        !click(".tessaly-dialog-footer .tessaly-button-primary"))  // Save
      return "";
    std::string id;
    std::string failure;
    program_->until([&] {
      const json p = stored_profile(profile);
      if (p.is_object())
        for (const auto& c : p.at("controls"))
          if (c.value("name", "") == name) id = c.value("id", "");
      if (auto toast = program_->page().find(".kestrelink-toast[data-type='error']"))
        failure = program_->page().text(*toast).value_or("an error toast");
      return !id.empty() || !failure.empty();
    });
    if (id.empty()) ADD_FAILURE() << "not stored: " << failure << "\n" << program_->output_tail();
    return id;
  }

  // Where the store's blueprint holds the control: "section/group", or "nowhere".
  std::string place_in_store(const std::string& profile, const std::string& id) {
    const json p = stored_profile(profile);
    if (!p.is_object()) return "no profile";
    for (const auto& section : p.at("mapping_blueprint").at("tabs"))
      for (const auto& group : section.at("groups"))
        for (const auto& control : group.at("controls"))
          if (control.value("id", "") == id)
            return section.value("id", "") + "/" + group.value("id", "");
    return "nowhere";
  }
};

TEST_F(BlueprintInTheWindowTest, AControlAddedToAGroupIsThereAfterARestart) {
  ASSERT_TRUE(open_blueprint()) << program_->output_tail();
  const std::string profile = shown_profile();
  ASSERT_FALSE(profile.empty());

  // The store holds the new control in the group it was added to.
  const std::string id = add_control(profile, "Second Whistle");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(place_in_store(profile, id), "train/horn_bell");
  const std::string entry = kHornAndBell + " [data-control-id='" + id + "']";
  ASSERT_TRUE(element(entry));
  show(entry);
  program_->screenshot("control-added");

  // The next start seeds the stock profiles again; the control stays where it was added.
  std::string why;
  ASSERT_TRUE(program_->restart(&why)) << why << "\n" << program_->output_tail();
  EXPECT_EQ(place_in_store(profile, id), "train/horn_bell");
  ASSERT_TRUE(open_blueprint()) << program_->output_tail();
  ASSERT_TRUE(element(entry)) << program_->output_tail();
  EXPECT_NE(program_->page().text(*element(entry)).value_or("").find("Second Whistle"),
            std::string::npos);
  show(entry);
  program_->screenshot("control-after-restart");
}

// The view makes the new control's id from its name: with the longest name the engine takes, the
// id still keeps within the engine's bound on an id (256 characters).
TEST_F(BlueprintInTheWindowTest, AControlWithTheLongestNameIsStored) {
  ASSERT_TRUE(open_blueprint()) << program_->output_tail();
  const std::string profile = shown_profile();
  ASSERT_FALSE(profile.empty());

  const std::string name(256, 'W');
  const std::string id = add_control(profile, name);
  ASSERT_FALSE(id.empty());
  EXPECT_LE(id.size(), 256u) << id;
  EXPECT_EQ(place_in_store(profile, id), "train/horn_bell");
  const std::string entry = kHornAndBell + " [data-control-id='" + id + "']";
  ASSERT_TRUE(element(entry)) << program_->output_tail();
  show(entry);
  program_->screenshot("control-longest-name");
}

}  // namespace
