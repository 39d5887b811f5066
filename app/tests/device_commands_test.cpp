// The device, binding, learn mode, output, settings and keyboard commands through the command
// table: the arguments it refuses before an operation runs, and the answers of commands without a
// session.
#include "command_fixture.hpp"

namespace {

using nlohmann::json;

class DeviceCommands : public app_test::CommandTest {};

constexpr const char* kMissing = "00000000-0000-4000-8000-000000000001";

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
      {"start_learn_mode", {{"windowMs", -1}}},
      {"delete_binding", {{"profileId", kMissing}, {"bindingId", -1}}},
      {"delete_binding", {{"profileId", kMissing}, {"bindingId", 4294967296LL}}},
      {"delete_binding", {{"profileId", kMissing}, {"bindingId", 1.5}}},
  };
  for (const auto& [name, args] : calls) EXPECT_NE(error_of(name, args), "") << args.dump();
  for (json bad : {json(3), json{{"q", 1}}}) {
    EXPECT_NE(error_of("preview_curve", json{{"def", bad}, {"x", 0.5}})
                  .find("data did not match any variant of untagged enum CurveDef"),
              std::string::npos)
        << bad.dump();
  }
  EXPECT_NE(error_of("update_settings", json{{"patch", "text"}}).find("patch"), std::string::npos);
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
