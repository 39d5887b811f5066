// The active hardware layout on a started engine: chosen, announced and driving the running
// mapper, left alone by a running session, and analysed.
#include "engine/commands/bindings/active_profile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dispatcher/dispatcher.hpp"
#include "engine/commands/bindings/binding_edits.hpp"
#include "engine/commands/bindings/tests/fixture.hpp"
#include "engine/commands/game/arguments.hpp"
#include "engine/commands/game/blueprints.hpp"
#include "engine/commands/game/session_profiles.hpp"
#include "engine/commands/game/sessions.hpp"
#include "engine/core/events.hpp"
#include "game_sessions/blueprint.hpp"

namespace engine::commands::bindings {
namespace {

using namespace test;

class ActiveLayout : public BindingEngineTest {};

// Edits to the chosen layout must act on the very next press, while edits to another profile and a
// refused choice must change nothing.
TEST_F(ActiveLayout, ABindingEditReachesTheRunningMapper) {
  json first = button_binding(0, "horn");
  first["id"] = 1;
  const std::string id = make_profile("Live layout", json::array({first}));
  // Both profiles start with the same binding under id 1, so an edit that reached the mapper from
  // the wrong one would show in the next press.
  const std::string other = make_profile("Not the layout", json::array({first}));
  auto log = bus();
  ASSERT_TRUE(ok(set_active_hardware_layout(engine(), uuid(id))).is_null());
  EXPECT_EQ(ok(get_active_hardware_layout_id(engine())), id);
  auto changed = log.published<core::events::ActiveHardwareLayoutChanged>();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].layout_id.to_string(), id);
  EXPECT_EQ(changed[0].name, "Live layout");
  EXPECT_EQ(press(0), std::vector<std::string>{"horn"});

  // The next press takes the edited binding, and a new one acts at once.
  ASSERT_TRUE(
      ok(update_binding(engine(), uuid(id), 1, binding(button_binding(0, "sander")))).is_null());
  EXPECT_EQ(press(0), std::vector<std::string>{"sander"});
  // The only id present is 1, so the new binding is answered as 2.
  EXPECT_EQ(ok(add_binding(engine(), uuid(id), binding(button_binding(1, "horn")))), 2);
  EXPECT_EQ(press(1), std::vector<std::string>{"horn"});

  // Another profile's edit leaves the running mapper alone.
  ASSERT_TRUE(
      ok(update_binding(engine(), uuid(other), 1, binding(button_binding(0, "emergency_brake"))))
          .is_null());
  EXPECT_EQ(press(0), std::vector<std::string>{"sander"});

  // The unknown id is well formed, so it is the library lookup that refuses it. The earlier choice
  // has to survive, and the event count staying at 1 shows that neither the refusal nor the
  // binding edits announced a layout change.
  EXPECT_EQ(
      error_of(set_active_hardware_layout(engine(), uuid("00000000-0000-4000-8000-000000000002"))),
      "Profile 00000000-0000-4000-8000-000000000002 not found in library");
  EXPECT_EQ(ok(get_active_hardware_layout_id(engine())), id);
  EXPECT_EQ(log.published<core::events::ActiveHardwareLayoutChanged>().size(), 1u);
}

// A session drives the keyboard with its own profile's keys and bindings: choosing or editing
// the hardware layout while it runs keeps them, and the layout acts once no session runs.
TEST_F(ActiveLayout, TheRunningSessionKeepsItsOwnMapWhenTheLayoutChanges) {
  // The layout binds button 0 to the sander and the session profile binds it to the horn, so a
  // single press tells which of the two is driving the mapper.
  json sander = button_binding(0, "sander");
  sander["id"] = 1;
  const std::string layout = make_profile("Layout during a session", json::array({sander}));
  const std::string session =
      ok(game::create_game_session(engine(), "Own keys", "custom", std::nullopt))["id"];
  const std::string profile = ok(game::create_game_profile(engine(), session, "Own keys"))["id"];
  const std::string section =
      ok(game::add_blueprint_section(engine(), session, profile,
                                     engine_test::argument<game_sessions::BlueprintSectionDraft>(
                                         {{"name", "Cab"}})))["mapping_blueprint"]["tabs"][0]["id"];
  ok(game::add_blueprint_control(
      engine(), session, profile, section, std::nullopt,
      engine_test::argument<game_sessions::BlueprintControlDraft>({{"id", "horn"},
                                                                   {"name", "Horn"},
                                                                   {"control_type", "button"},
                                                                   {"key", {{"code", "KeyH"}}},
                                                                   {"behavior", "tap"}})));
  ok(game::update_game_profile_bindings(engine(), session, profile,
                                        json::array({button_binding(0, "horn")})));
  ASSERT_EQ(ok(game::start_game_session(engine(), session, profile))["state"], "active");
  // Taken once the session is active, as the map that each change below is compared with.
  const auto own = parts().dispatcher->keyboard_output_map();
  ASSERT_EQ(own->size(), 1u) << "the session profile's one control";
  ASSERT_EQ(press(0), std::vector<std::string>{"horn"});

  // Four ways of touching the layout, run in this order on one running session. They build on each
  // other: the second rebinds button 0 to the emergency brake, which the press after the session
  // stops relies on.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"choosing the layout",
       [&] { ASSERT_TRUE(ok(set_active_hardware_layout(engine(), uuid(layout))).is_null()); }},
      {"editing its binding",
       [&] {
         ASSERT_TRUE(ok(update_binding(engine(), uuid(layout), 1,
                                       binding(button_binding(0, "emergency_brake"))))
                         .is_null());
       }},
      {"adding a binding",
       [&] { ok(add_binding(engine(), uuid(layout), binding(button_binding(1, "horn")))); }},
      {"saving the document",
       [&] {
         const json doc = json::parse(document_of(layout).dump());
         ASSERT_TRUE(ok(game::update_profile(engine(), uuid(layout), read_profile(doc))).is_null());
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    // Compares the pointers, not the contents, so even a rebuilt map with equal keys would fail.
    EXPECT_EQ(parts().dispatcher->keyboard_output_map().get(), own.get());
    EXPECT_EQ(press(0), std::vector<std::string>{"horn"});
  }
  // The choice made during the session is kept although it did not act.
  EXPECT_EQ(ok(get_active_hardware_layout_id(engine())), layout) << "the choice is stored";

  ok(game::stop_game_session(engine()));
  // The layout is chosen again after the stop, and that is what the next press tests; the test
  // does not claim that stopping alone brings the layout back.
  ASSERT_TRUE(ok(set_active_hardware_layout(engine(), uuid(layout))).is_null());
  // The emergency brake, not the original sander, shows that the edit made during the session was
  // stored.
  EXPECT_EQ(press(0), std::vector<std::string>{"emergency_brake"});
  // The session's map held exactly one control, so a larger one proves it was replaced.
  EXPECT_GT(parts().dispatcher->keyboard_output_map()->size(), 1u) << "the catalog's keys";
}

TEST_F(ActiveLayout, AnalysisFindsSharedSources) {
  json bindings = json::array();
  // The six bindings use buttons 0, 1, 2, 3, 4 and 3, so only indexes 3 and 5 share a source.
  for (int i = 0; i < 6; ++i) bindings.push_back(button_binding(i == 5 ? 3 : i, "horn"));
  const std::string id = make_profile("Shared", bindings);
  const auto issues = ok(analyze_hardware_layout(engine(), uuid(id)));
  // Searched by code, so the test does not depend on which other issues are listed or in what
  // order.
  const auto shared = std::find_if(issues.begin(), issues.end(), [](const auto& i) {
    return i.at("code") == "duplicate_source";
  });
  ASSERT_NE(shared, issues.end()) << issues.dump();
  // The message names both bindings by index, the earlier first, and the path points at the later
  // one.
  EXPECT_EQ(
      (*shared).dump(),
      R"({"severity":"warning","code":"duplicate_source","message":"Bindings [3] and [5] share the same physical source","path":"/bindings/5"})");
  const std::string missing = "00000000-0000-4000-8000-000000000003";
  // A missing profile is not a failed command here: the answer succeeds and carries one error
  // issue with a null path.
  EXPECT_EQ(ok(analyze_hardware_layout(engine(), uuid(missing))).dump(),
            R"([{"severity":"error","code":"not_found","message":"Profile )" + missing +
                R"( not found","path":null}])");
}

}  // namespace
}  // namespace engine::commands::bindings
