// The binding, learn mode, device and output commands through the command table, with the live
// device tables written as the input tick loop writes them.
#include <filesystem>
#include <fstream>

#include "calibration/calibration.hpp"
#include "command_fixture.hpp"
#include "common/timestamp.hpp"
#include "engine/commands/bindings/binding_edits.hpp"
#include "engine/core/events.hpp"
#include "engine/core/live_weather_status.hpp"
#include "engine/settings/settings.hpp"
#include "mapper/curve_presets.hpp"
#include "profiles/library.hpp"

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

class DeviceCommands : public app_test::CommandTest {
 protected:
  template <class F>
  static void on_runtime(F f) {
    auto done = app_test::shared_engine().rt->spawn(f()).wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(done) << "the runtime ran the step";
  }
  static void set_axis(const std::string& device, std::uint16_t index, float value) {
    on_runtime([&]() -> runtime::Task<bool> {
      auto guard = co_await engine().monitor_axes->lock.write();
      engine().monitor_axes->value.values[{device, index}] = value;
      co_return true;
    });
  }
  // A press as the tick loop records it: pressed, and one more in the count.
  static void set_button(const std::string& device, std::uint16_t index, bool pressed) {
    on_runtime([&]() -> runtime::Task<bool> {
      {
        auto guard = co_await engine().monitor_buttons->lock.write();
        engine().monitor_buttons->value.pressed[{device, index}] = pressed;
      }
      if (pressed) {
        auto guard = co_await engine().monitor_press_counts->lock.write();
        ++engine().monitor_press_counts->value.counts[{device, index}];
      }
      co_return true;
    });
  }
  static std::filesystem::path calibration_file(const std::string& guid) {
    return engine().calibrations->folder() / (calibration::file_stem(guid) + ".json");
  }
  static json axis_source(const std::string& device, int index) {
    return {{"kind", "axis"}, {"device", device}, {"index", index}};
  }
  static ojson suggest(const std::string& control, json source) {
    return ok("suggest_binding_mode", {{"controlId", control}, {"source", std::move(source)}});
  }
};

// The table reads each argument before the operation runs: one that does not read is the answer.
TEST_F(DeviceCommands, ArgumentsThatDoNotReadAreRefused) {
  const std::pair<const char*, json> calls[] = {
      // An axis outside 16 bits.
      {"capture_device_axis_calibration",
       {{"guid", "sdl:capture"}, {"axis", 70000}, {"step", "capture_min"}}},
      {"capture_device_axis_calibration",
       {{"guid", "sdl:capture"}, {"axis", 1}, {"step", "capture_middle"}}},
      {"set_device_monitor_streaming", {{"enabled", "yes"}}},
      {"save_curve_preset", {{"name", "x"}, {"def", {{"q", 1}}}}},
      {"get_virtual_accumulator", {{"bindingId", -1}}},
  };
  for (const auto& [name, args] : calls) EXPECT_NE(error_of(name, args), "") << args.dump();
  for (json bad : {json(3), json{{"q", 1}}}) {
    EXPECT_NE(error_of("preview_curve", json{{"def", bad}, {"x", 0.5}})
                  .find("data did not match any variant of untagged enum CurveDef"),
              std::string::npos)
        << bad.dump();
  }
}

TEST_F(DeviceCommands, SuggestsModesFromTheInputAndItsCalibration) {
  // One device whose axis 0 is calibrated sprung and axis 1 absolute; axis 2 has no entry.
  const std::string desk = "sdl:suggest";
  set_axis(desk, 0, 0.0f);
  set_axis(desk, 1, -0.5f);
  ok("capture_device_axis_calibration", {{"guid", desk}, {"axis", 0}, {"step", "capture_center"}});
  ok("capture_device_axis_calibration", {{"guid", desk}, {"axis", 1}, {"step", "capture_center"}});
  const std::string sprung = "axis input detected \u2014 calibrated as sprung";
  const std::string absolute = "axis input detected \u2014 calibrated as absolute";
  const std::string none = "axis input detected \u2014 no calibration available";
  const json button = {{"kind", "button"}, {"device", desk}, {"index", 3}};
  const json hat = {{"kind", "hat"}, {"device", desk}, {"index", 0}, {"direction", "Center"}};
  const json rate_power = {{"clamp_max", 1.0},  {"clamp_min", 0.0},
                           {"curve", "linear"}, {"deadzone_center", 0.01},
                           {"max_rate", 0.5},   {"zero_snap_threshold", 0.02}};
  struct Case {
    const char* control;
    json source;
    const char* mode;
    std::string reason;
    json parameters;
  } cases[] = {
      {"power", axis_source(desk, 0), "rate_control", sprung, rate_power},
      {"power", axis_source(desk, 1), "direct_absolute", absolute, json::object()},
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
    EXPECT_EQ(json(got["parameters"]), c.parameters);
    std::vector<std::string> keys;
    for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"mode", "reason", "parameters"}));
    EXPECT_EQ(codec::shape_mismatch(
                  &codec::shape_of<engine::commands::bindings::ModeSuggestionForm>, json(got)),
              std::nullopt);
  }
  // The reverser's rate control may go backwards; the numbers keep their decimal point.
  auto [success, text] =
      call("suggest_binding_mode",
           json{{"controlId", "reverser"},
                {"source", {{"kind", "hat"}, {"device", desk}, {"index", 0}, {"direction", "N"}}}});
  EXPECT_TRUE(success) << text;
  EXPECT_EQ(engine::commands::bindings::suggestion_parameters("reverser", "rate_control").dump(),
            R"({"clamp_max":1.0,"clamp_min":-1.0,"curve":"linear","deadzone_center":0.01,)"
            R"("max_rate":0.5,"zero_snap_threshold":0.02})");
}

TEST_F(DeviceCommands, DeleteBindingSavesAndRebuildsOnlyTheActiveLayout) {
  auto profile = json{{"schema_version", 4}, {"name", "Deletions"}, {"bindings", json::array()}};
  for (int id : {7, 8, 7}) {
    profile["bindings"].push_back({{"id", id},
                                   {"source", {{"device", "sdl:del"}, {"button", id}}},
                                   {"target", "horn"},
                                   {"mode", {{"type", "momentary"}}}});
  }
  profile["bindings"].push_back({{"source", {{"device", "sdl:del"}, {"button", 9}}},
                                 {"target", "horn"},
                                 {"mode", {{"type", "momentary"}}}});
  const std::string id = ok("create_profile", {{"name", "Deletions"}})["id"];
  ASSERT_TRUE(ok("update_profile", {{"id", id}, {"profile", profile}}).is_null());
  const auto mapper_before = mapper_bindings();
  auto log = bus();
  ASSERT_TRUE(ok("delete_binding", {{"profileId", id}, {"bindingId", 7}}).is_null());
  auto doc = ok("get_profile", {{"id", id}});
  ASSERT_EQ(doc["bindings"].size(), 2u) << "both bindings of id 7 go";
  EXPECT_EQ(doc["bindings"][0]["id"], 8);
  EXPECT_FALSE(doc["bindings"][1].contains("id"));
  EXPECT_EQ(mapper_bindings(), mapper_before) << "not the active hardware layout";
  EXPECT_TRUE(app_test::eventually(
      [&] { return !log.published<engine::core::events::ProfileModified>().empty(); }));

  // An id no binding has still saves, and the library announces it.
  const auto saves = log.published<engine::core::events::ProfileModified>().size();
  ASSERT_TRUE(ok("delete_binding", {{"profileId", id}, {"bindingId", 4242}}).is_null());
  EXPECT_TRUE(app_test::eventually(
      [&] { return log.published<engine::core::events::ProfileModified>().size() > saves; }));
  EXPECT_EQ(ok("get_profile", {{"id", id}})["bindings"].size(), 2u);

  ASSERT_TRUE(
      engine().profile_library->set_active_hardware_layout(common::Uuid::parse(id).value()));
  ASSERT_TRUE(ok("delete_binding", {{"profileId", id}, {"bindingId", 8}}).is_null());
  EXPECT_EQ(mapper_bindings(), 1u) << "the layout's mapper is rebuilt before the answer";
  ASSERT_TRUE(ok("delete_profile", {{"id", id}}).is_null());

  EXPECT_EQ(error_of("delete_binding", json{{"profileId", id}, {"bindingId", 1}}),
            "Profile " + id + " not found in library");
  for (json bad : {json(-1), json(4294967296LL), json(1.5)}) {
    EXPECT_NE(error_of("delete_binding", json{{"profileId", id}, {"bindingId", bad}}), "")
        << bad.dump();
  }
}

TEST_F(DeviceCommands, LearnModeFindsAPressedButtonOnce) {
  const std::string session = ok("start_learn_mode", {{"windowMs", 4000}});
  EXPECT_EQ(session.size(), 36u);
  EXPECT_EQ(session[14], '4') << "version 4";
  EXPECT_EQ(ok("poll_learn_commit", {{"session", session}}).dump(),
            R"({"status":"listening","candidates":[]})");
  set_button("sdl:learn", 2, true);
  EXPECT_EQ(
      ok("poll_learn_commit", {{"session", session}}).dump(),
      R"({"status":"listening","candidates":[{"input":{"kind":"button","device":"sdl:learn","index":2},"held":true}]})");
  set_button("sdl:learn", 2, false);
  EXPECT_EQ(
      ok("poll_learn_commit", {{"session", session}}).dump(),
      R"({"status":"committed","commit":{"kind":"plain","input":{"kind":"button","device":"sdl:learn","index":2}}})");
  EXPECT_EQ(ok("poll_learn_commit", {{"session", session}}).dump(), R"({"status":"expired"})");
  EXPECT_EQ(error_of("poll_learn_commit", json{{"session", "abc"}}), "unknown learn session: abc");
  EXPECT_NE(error_of("start_learn_mode", json{{"windowMs", -1}}), "");
}

TEST_F(DeviceCommands, LearnResultsReportTheInputUntilTheWindowEnds) {
  const std::string session = ok("start_learn_mode", {{"windowMs", 60000}});
  EXPECT_TRUE(ok("poll_learn_result", {{"session", session}}).is_null());
  set_button("sdl:result", 5, true);
  set_button("sdl:result", 5, false);
  const std::string button = R"({"kind":"button","device":"sdl:result","index":5})";
  EXPECT_EQ(ok("poll_learn_result", {{"session", session}}).dump(), button);
  EXPECT_EQ(ok("poll_learn_commit", {{"session", session}})["status"], "committed");
  EXPECT_EQ(ok("poll_learn_result", {{"session", session}}).dump(), button)
      << "a committed session still answers until its window is over";
  EXPECT_EQ(ok("poll_learn_result", {{"session", session}}).dump(), button) << "read-only";
  EXPECT_EQ(error_of("poll_learn_result", json{{"session", "abc"}}), "unknown learn session: abc");

  const std::string ended = ok("start_learn_mode", {{"windowMs", 0}});
  // Polled until the clock has moved past the window: then null, however much differs.
  EXPECT_TRUE(app_test::eventually(
      [&] {
        return ok("poll_learn_result", {{"session", ended}}).is_null();
      },
      std::chrono::seconds(10)));
}

TEST_F(DeviceCommands, KeyboardHealthAndTscControlsWithoutASession) {
  const auto health = ok("get_keyboard_output_health");
  std::vector<std::string> keys;
  for (auto it = health.begin(); it != health.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"backend_id", "platform", "status", "usable",
                                            "target_window_detected", "current_window_handle",
                                            "capabilities", "message"}));
  EXPECT_EQ(error_of("get_tsc_controls", json::object()),
            "Runtime session error: TSC RailDriver connector is not active");
}

}  // namespace
