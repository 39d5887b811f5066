// Adding, replacing and removing a profile's bindings on a started engine, and the mode
// suggested for an input and its calibration.
#include "engine/commands/bindings/binding_edits.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/commands/bindings/tests/fixture.hpp"
#include "engine/commands/devices/devices.hpp"
#include "engine/core/events.hpp"
#include "profiles/library.hpp"

namespace engine::commands::bindings {
namespace {

using namespace test;

// Drives the add, update, delete and suggest commands of a running engine and checks both their
// answers and what was stored. A test builds a profile with make_profile, sends a command
// addressed by profile id, and reads the document back through the library, so the assertions see
// the saved state. Deletion is also followed into the running mapper and onto the event bus.
// Suggestions need their calibration captured beforehand, because the reason text, and for some
// controls the mode, depends on it.
class BindingEdits : public BindingEngineTest {};

TEST_F(BindingEdits, AddAndUpdateNumberBindingsAndRefuseLegacyTargets) {
  const std::string empty = make_profile("Empty", json::array());
  // With no binding present the largest id counts as 0, so the first one added gets 1.
  EXPECT_EQ(ok(add_binding(engine(), uuid(empty), binding(button_binding(0, "horn")))), 1);

  json listed = json::array();
  // The largest id, 9, is neither the last nor equal to the count, so the expected 10 needs a
  // search for the maximum: the last id would give 5 and the count 6. The null entry is stored
  // without an id, and the repeated 4 serves the update below.
  for (json id : {json(2), json(9), json(), json(4), json(4)}) {
    json b = button_binding(static_cast<int>(listed.size()), "horn");
    if (!id.is_null()) b["id"] = id;
    listed.push_back(b);
  }
  const std::string id = make_profile("Numbered", listed);
  json sent = button_binding(7, "sander");
  sent["id"] = 77;
  EXPECT_EQ(ok(add_binding(engine(), uuid(id), binding(sent))), 10)
      << "one more than the largest present, whatever the sent id";

  json replacement = button_binding(8, "emergency_brake");
  // The body says 6 while the call addresses 4. The call's id picks the binding and is the id
  // stored, so the 6 is dropped.
  replacement["id"] = 6;
  EXPECT_TRUE(ok(update_binding(engine(), uuid(id), 4, binding(replacement))).is_null());
  auto stored = bindings_of(id);
  // Five listed and one added make six. An update replaces in place, so the positions checked next
  // are still those of the list above.
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored[3]["id"], 4) << "the binding keeps the id it replaced";
  EXPECT_EQ(stored[3]["target"], "emergency_brake");
  EXPECT_EQ(stored[4]["target"], "horn") << "only the first of two with one id";
  EXPECT_EQ(stored[5]["id"], 10);
  EXPECT_EQ(error_of(update_binding(engine(), uuid(id), 5, binding(replacement))),
            "binding 5 not found");

  // No 32-bit id is left after the largest: refused, the file as it was.
  json last = button_binding(0, "horn");
  // This is 2^32 - 1, where one more would wrap to 0 in an unsigned 32-bit id.
  last["id"] = 4294967295LL;
  const std::string full = make_profile("Full", json::array({last}));
  // Kept as the text of an ordered document, so a change of key order would show as well as a
  // change of value.
  const std::string before = document_of(full).dump();
  EXPECT_EQ(error_of(add_binding(engine(), uuid(full), binding(button_binding(1, "horn")))),
            "no binding id is left in profile " + full + ": the largest id present is 4294967295");
  EXPECT_EQ(document_of(full).dump(), before);

  // A binding the validation refuses leaves the file as it was.
  json loose = button_binding(2, "horn");
  loose["deadzone_center"] = 0.9;
  const std::string text = error_of(add_binding(engine(), uuid(id), binding(loose)));
  EXPECT_TRUE(text.starts_with("Schema validation failed: ")) << text;
  EXPECT_EQ(bindings_of(id).size(), 6u);

  // The target test runs before the profile is looked up.
  const std::string missing = "00000000-0000-4000-8000-000000000001";
  struct Case {
    const char* target;
    bool refused;
  } cases[] = {
      {"  VirtualRailDriver.Throttle", true},
      {"VirtualRailDriver.", true},
      {"CurrentDrivableActor/Throttle", true},
      {"VirtualRailDriverThrottle", false},
      {"virtualraildriver.throttle", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // An accepted target still ends in an error because no such profile exists, and that message
    // is the proof that the target got through. In these rows the refused targets have the name in
    // its exact case followed by a dot or slash; leading blanks do not hide it, while a missing
    // separator or lower case passes. The refusal quotes the target as sent, blanks included.
    const std::string expected =
        c.refused ? std::string("binding target '") + c.target +
                        "' looks like a legacy HTTP endpoint; joystick bindings must target "
                        "standard Kestrelink controls or keyboard actions"
                  : "Profile " + missing + " not found in library";
    const auto sent_binding = binding(button_binding(0, c.target));
    EXPECT_EQ(error_of(add_binding(engine(), uuid(missing), sent_binding)), expected)
        << "add_binding";
    EXPECT_EQ(error_of(update_binding(engine(), uuid(missing), 1, sent_binding)), expected)
        << "update_binding";
  }
}

TEST_F(BindingEdits, DeleteBindingSavesAndRebuildsOnlyTheActiveLayout) {
  json bindings = json::array();
  // Id 7 stands on both sides of 8, so removing only the first match would leave three bindings
  // instead of two. The binding appended after the loop has button 9 but no id, and must survive
  // every delete by id.
  for (int id : {7, 8, 7}) {
    json b = button_binding(id, "horn", "sdl:del");
    b["id"] = id;
    bindings.push_back(b);
  }
  bindings.push_back(button_binding(9, "horn", "sdl:del"));
  const std::string id = make_profile("Deletions", bindings);
  // Taken after the profile is made and before the delete, so that a difference could come only
  // from the delete.
  const auto mapper_before = mapper_bindings();
  auto log = bus();
  ASSERT_TRUE(ok(delete_binding(engine(), uuid(id), 7)).is_null());
  auto doc = document_of(id);
  ASSERT_EQ(doc["bindings"].size(), 2u) << "both bindings of id 7 go";
  EXPECT_EQ(doc["bindings"][0]["id"], 8);
  EXPECT_FALSE(doc["bindings"][1].contains("id"));
  EXPECT_EQ(mapper_bindings(), mapper_before) << "not the active hardware layout";
  // The event may reach the log after the command has answered, so it is awaited rather than
  // checked once.
  EXPECT_TRUE(engine_test::eventually(
      [&] { return !log.published<core::events::ProfileModified>().empty(); }));

  // An id no binding has still saves, and the library announces it.
  const auto saves = log.published<core::events::ProfileModified>().size();
  ASSERT_TRUE(ok(delete_binding(engine(), uuid(id), 4242)).is_null());
  // The log already holds the first delete's event, so only a count above the earlier one shows
  // that this delete was announced too.
  EXPECT_TRUE(engine_test::eventually(
      [&] { return log.published<core::events::ProfileModified>().size() > saves; }));
  EXPECT_EQ(bindings_of(id).size(), 2u);

  // From here the same command must also reach the mapper. Two bindings are left, id 8 and the one
  // without an id, so deleting 8 leaves exactly one. That count is checked without waiting, which
  // holds only while the rebuild finishes before the command returns.
  ASSERT_TRUE(parts().profile_library->set_active_hardware_layout(uuid(id)));
  ASSERT_TRUE(ok(delete_binding(engine(), uuid(id), 8)).is_null());
  EXPECT_EQ(mapper_bindings(), 1u) << "the layout's mapper is rebuilt before the answer";
  ASSERT_TRUE(ok(game::delete_profile(engine(), uuid(id))).is_null());

  // An unknown binding id is a success, but an unknown profile is an error, even for the same
  // command.
  EXPECT_EQ(error_of(delete_binding(engine(), uuid(id), 1)),
            "Profile " + id + " not found in library");
}

TEST_F(BindingEdits, SuggestsModesFromTheInputAndItsCalibration) {
  // One device whose axis 0 is calibrated sprung and axis 1 absolute; axis 2 has no entry;
  // axis 3 is a throttle calibrated by its ends alone.
  const std::string desk = "sdl:suggest";
  // A capture works on the axis's current reading, so each position has to be set before its
  // capture step. Resting at 0.0 makes axis 0 sprung; a centre taken at -0.5 makes axis 1
  // absolute.
  set_axis(desk, 0, 0.0f);
  set_axis(desk, 1, -0.5f);
  for (std::uint16_t axis : {0, 1}) {
    ok(devices::capture_device_axis_calibration(engine(), desk, axis,
                                                devices::CalibrationStep::CaptureCenter));
  }
  for (auto [raw, step] : {std::pair{-1.0f, devices::CalibrationStep::CaptureMin},
                           std::pair{1.0f, devices::CalibrationStep::CaptureMax}}) {
    set_axis(desk, 3, raw);
    ok(devices::capture_device_axis_calibration(engine(), desk, 3, step));
  }
  auto axis_source = [](const std::string& device, int index) {
    return json{{"kind", "axis"}, {"device", device}, {"index", index}};
  };
  auto suggest = [&](const std::string& control, const json& source) {
    return ok(suggest_binding_mode(engine(), control,
                                   engine_test::argument<live_devices::DetectedInput>(source)));
  };
  const std::string sprung = "axis input detected \u2014 calibrated as sprung";
  const std::string absolute = "axis input detected \u2014 calibrated as absolute";
  const std::string none = "axis input detected \u2014 no calibration available";
  const json button = {{"kind", "button"}, {"device", desk}, {"index", 3}};
  const json hat = {{"kind", "hat"}, {"device", desk}, {"index", 0}, {"direction", "Center"}};
  // The lower clamp of 0.0 keeps power from going negative; the reverser's parameters at the end
  // of the test differ from these only in that clamp, -1.0.
  const json rate_power = {{"clamp_max", 1.0},  {"clamp_min", 0.0},
                           {"curve", "linear"}, {"deadzone_center", 0.01},
                           {"max_rate", 0.5},   {"zero_snap_threshold", 0.02}};
  // Calibration changes the mode only for some controls. Power goes from rate_control on a sprung
  // axis to direct_absolute on an absolute one, while master_controller stays direct_bipolar on
  // both and only the reason differs. The hat row sends Center yet expects "increase", so the step
  // direction is not copied from the input.
  struct Case {
    const char* control;
    json source;
    const char* mode;
    std::string reason;
    json parameters;
  } cases[] = {
      {"power", axis_source(desk, 0), "rate_control", sprung, rate_power},
      {"power", axis_source(desk, 1), "direct_absolute", absolute, json::object()},
      {"power", axis_source(desk, 3), "direct_absolute", absolute, json::object()},
      {"master_controller", axis_source(desk, 0), "direct_bipolar", sprung, json::object()},
      {"master_controller", axis_source(desk, 1), "direct_bipolar", absolute, json::object()},
      {"reverser", axis_source(desk, 2), "snap_positions", none, {{"positions", {-1.0, 0.0, 1.0}}}},
      {"reverser",
       axis_source(desk, 1),
       "snap_positions",
       absolute,
       {{"positions", {-1.0, 0.0, 1.0}}}},
      {"horn", button, "momentary", "button input detected", json::object()},
      {"horn", axis_source("sdl:uncalibrated", 0), "momentary", none, json::object()},
      {"pantograph", button, "toggle", "button input detected", json::object()},
      {"wipers",
       hat,
       "incremental",
       "hat input detected",
       {{"direction", "increase"},
        {"repeat_delay_ms", 400},
        {"repeat_rate_hz", 10},
        {"step", 0.1}}},
      // A control outside the catalog is taken as direct_absolute.
      {"not_a_control", button, "momentary", "button input detected", json::object()},
      {"not_a_control", hat, "momentary", "hat input detected", json::object()},
      {"not_a_control", axis_source(desk, 2), "direct_absolute", none, json::object()},
      {"not_a_control", axis_source(desk, 0), "rate_control", sprung, rate_power},
      {"not_a_control", axis_source(desk, 1), "direct_absolute", absolute, json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " " + c.source.dump());
    auto got = suggest(c.control, c.source);
    EXPECT_EQ(got["mode"], c.mode);
    EXPECT_EQ(got["reason"], c.reason);
    // Converted to plain json, which sorts its keys, so the order of the parameters does not
    // matter here.
    EXPECT_EQ(json(got["parameters"]), c.parameters);
    std::vector<std::string> keys;
    for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
    // Order does matter for the outer keys. A sorting json would give mode, parameters, reason, so
    // the answer has to be an ordered document.
    EXPECT_EQ(keys, (std::vector<std::string>{"mode", "reason", "parameters"}));
    EXPECT_EQ(codec::shape_mismatch(&codec::shape_of<ModeSuggestionForm>, json(got)), std::nullopt);
  }
  // The reverser's rate control may go backwards; the numbers keep their decimal point.
  auto answer = call(suggest_binding_mode(
      engine(), "reverser",
      engine_test::argument<live_devices::DetectedInput>(
          {{"kind", "hat"}, {"device", desk}, {"index", 0}, {"direction", "N"}})));
  EXPECT_TRUE(answer) << answer.error();
  // Asked for directly, since the reverser rows above get snap_positions and never reach these
  // parameters. The text is compared because json equality treats 1 and 1.0 as the same number.
  EXPECT_EQ(suggestion_parameters("reverser", "rate_control").dump(),
            R"({"clamp_max":1.0,"clamp_min":-1.0,"curve":"linear","deadzone_center":0.01,)"
            R"("max_rate":0.5,"zero_snap_threshold":0.02})");
}

}  // namespace
}  // namespace engine::commands::bindings
