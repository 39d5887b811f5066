// The blueprint of the stock Train Sim World profile edited in the real window, as a user would:
// a control added to a group stays in that group through a restart of the program.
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

  // Where the store's blueprint holds the control: "section/group", or "nowhere".
  std::string place_in_store(const std::string& profile, const std::string& id) {
    const json p = stored_profile(profile);
    if (!p.is_object()) return "no profile";
    for (const auto& section : p["mapping_blueprint"]["tabs"])
      for (const auto& group : section["groups"])
        for (const auto& control : group["controls"])
          if (control.value("id", "") == id)
            return section.value("id", "") + "/" + group.value("id", "");
    return "nowhere";
  }
};

TEST_F(BlueprintInTheWindowTest, AControlAddedToAGroupIsThereAfterARestart) {
  ASSERT_TRUE(open_blueprint()) << program_->output_tail();
  const std::string profile =
      program_->page()
          .execute("return document.querySelector(arguments[0]).getAttribute('data-profile-id');",
                   json::array({kBlueprintView}))
          .value_or(json(""))
          .get<std::string>();
  ASSERT_FALSE(profile.empty());

  ASSERT_TRUE(click(kHornAndBell + " [data-blueprint-action='add-control']"));
  auto name = element(".tessaly-dialog input");
  ASSERT_TRUE(name);
  ASSERT_TRUE(program_->page().send_keys(*name, "Second Whistle"));
  ASSERT_TRUE(click(".tessaly-dialog [data-chord-field] select option[value='KeyJ']"));
  ASSERT_TRUE(click(".tessaly-dialog-footer .tessaly-button-primary"));  // Save

  // The store holds the new control in the group it was added to.
  std::string id;
  ASSERT_TRUE(program_->until([&] {
    const json p = stored_profile(profile);
    if (p.is_object())
      for (const auto& c : p["controls"])
        if (c.value("name", "") == "Second Whistle") id = c.value("id", "");
    return !id.empty();
  })) << program_->output_tail();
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

}  // namespace
