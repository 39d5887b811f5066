// The emergency brake and the Train Simulator Classic controls on a started engine: a layout whose
// brake binding writes the "EmergencyBrake" controls directly, with and without a running Train
// Sim World session whose train has two such controls.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dispatcher/direct_input.hpp"
#include "dispatcher/dispatcher.hpp"
#include "engine/commands/bindings/active_profile.hpp"
#include "engine/commands/bindings/tests/fixture.hpp"
#include "engine/commands/connection/connection.hpp"
#include "engine/commands/connection/emergency_brake.hpp"
#include "engine/commands/game/sessions.hpp"
#include "testing/log_capture.hpp"

namespace engine::commands::connection {
namespace {

using bindings::test::button_binding;
using bindings::test::json;
using bindings::test::uuid;

class BrakeOnTheEngine : public bindings::test::BindingEngineTest {
 protected:
  ConnectionCommandParts connection() const { return engine(); }
  // A layout whose emergency brake binding writes the "EmergencyBrake" controls directly, made
  // the active hardware layout.
  void direct_brake_layout(const std::string& name = "Direct brake") {
    json binding = button_binding(0, "emergency_brake");
    binding["output_mode"] = "direct";
    const std::string id = make_profile(name, json::array({binding}),
                                        json::array({{{"id", "emergency_brake"},
                                                      {"name", "Emergency brake"},
                                                      {"type", "button"},
                                                      {"endpoint", "EmergencyBrake"}}}));
    ASSERT_TRUE(ok(bindings::set_active_hardware_layout(engine(), uuid(id))).is_null());
  }
  EmergencyBrakeOutcome brake() const { return run(apply_emergency_brake(engine())); }
};

// A running Train Sim World session against the fake game, whose train gets two driver-input
// controls that implement "EmergencyBrake".
class BrakeInASession : public BrakeOnTheEngine {
 protected:
  void SetUp() override {
    driver_input("DriverInput/EB_A", 1.0);
    driver_input("DriverInput/EB_B", 0.8);
    BrakeOnTheEngine::SetUp();
    if (HasFatalFailure()) return;
    (void)ok(
        game::start_game_session(engine(), "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", std::nullopt));
    windows().add({0x77, "UnrealWindow", "Train Sim World 6"});
    ASSERT_TRUE(engine_test::eventually(
        [&] { return ok(game::get_active_game_session(engine()))["state"] == "active"; },
        std::chrono::seconds(20)));
    ASSERT_TRUE(
        engine_test::eventually([&] { return brake_controls() == 2; }, std::chrono::seconds(20)))
        << "the train's map holds both brake controls";
  }
  void TearDown() override {
    game().clear_faults();
    (void)call(game::stop_game_session(engine()));
    BrakeOnTheEngine::TearDown();
  }
  void driver_input(const std::string& node, double max) {
    game().add_endpoint(node,
                        {"Property.InputIdentifier", "EmergencyBrake", std::nullopt, false, {}});
    game().add_endpoint(node, {"InputValue", 0.0, std::nullopt, true, {}});
    game().add_endpoint(node, {"Interacting", 0, std::nullopt, true, {}});
    game().add_endpoint(node, {"Function.GetMinimumInputValue", 0.0, std::nullopt, false, {}});
    game().add_endpoint(node, {"Function.GetMaximumInputValue", max, std::nullopt, false, {}});
  }
  // The brake's controls in the map's order, which is the order their reads completed.
  std::vector<std::string> brake_nodes() const {
    return run([](core::AsyncLock<dispatcher::DirectInputMap> map)
                   -> runtime::Task<std::vector<std::string>> {
      auto guard = co_await map->lock.read();
      std::vector<std::string> paths;
      if (auto it = map->value.find("EmergencyBrake"); it != map->value.end()) {
        for (const auto& node : it->second) paths.push_back(node.path);
      }
      co_return paths;
    }(connection().direct_input_map));
  }
  std::size_t brake_controls() const { return brake_nodes().size(); }
  // The writes of the brake's controls as they reached the game, in order.
  struct Write {
    std::string path;
    double value = 0.0;
    friend bool operator==(const Write&, const Write&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Write& w) {
      return o << w.path << "=" << w.value;
    }
  };
  std::vector<Write> brake_writes() {
    std::vector<Write> out;
    for (const auto& r : game().requests()) {
      if (r.method == "PATCH" && r.path.starts_with("/set/DriverInput/EB_")) {
        // Floats go out widened to doubles: 0.8f reads back as 0.800000011920929.
        const double v = std::stod(r.query_value("Value").value_or("nan"));
        out.push_back({r.path.substr(5), static_cast<double>(static_cast<float>(v))});
      }
    }
    return out;
  }
  static double f(float v) { return static_cast<double>(v); }
};

TEST_F(BrakeInASession, TheEmergencyBrakeHoldsEachControlAtItsOwnMaximum) {
  direct_brake_layout();
  game().clear_requests();
  EXPECT_TRUE(ok(trigger_emergency_brake(engine())).is_null());
  // One control after the other (in the map's order, which a rebuild may change), each held,
  // then at its own maximum. A rebuild of the train's map may let go of every control at any
  // time; its writes of 0 are not the brake's.
  auto writes = brake_writes();
  std::erase_if(writes,
                [](const Write& w) { return w.path.ends_with(".Interacting") && w.value == 0.0; });
  ASSERT_EQ(writes.size(), 4u) << ::testing::PrintToString(writes);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < writes.size(); i += 2) {
    const std::string node = writes[i].path.substr(0, writes[i].path.rfind('.'));
    seen.insert(node);
    EXPECT_EQ(writes[i], (Write{node + ".Interacting", 1.0}));
    EXPECT_EQ(writes[i + 1], (Write{node + ".InputValue", node.ends_with("EB_A") ? 1.0 : f(0.8f)}));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"DriverInput/EB_A", "DriverInput/EB_B"}));

  // Again: each control's value goes out again. (Whether ".Interacting" goes too depends on
  // whether a rebuild of the train's map let go of the control meanwhile.)
  game().clear_requests();
  EXPECT_EQ(brake(),
            (EmergencyBrakeOutcome{BrakeRoute::Direct, "", "EmergencyBrake", 2, std::nullopt}));
  std::vector<Write> values;
  for (const auto* node : {"DriverInput/EB_A", "DriverInput/EB_B"}) {
    for (const auto& w : brake_writes()) {
      if (w.path == std::string(node) + ".InputValue") values.push_back(w);
    }
  }
  EXPECT_EQ(values, (std::vector<Write>{{"DriverInput/EB_A.InputValue", 1.0},
                                        {"DriverInput/EB_B.InputValue", f(0.8f)}}))
      << "each control's own maximum";
}

TEST_F(BrakeInASession, TheEmergencyBrakeTakesTheKeysWhenEveryWriteFails) {
  direct_brake_layout();
  game().add_fault(fake_tsw::Fault::answer("/set/DriverInput/EB_", 500).only("PATCH"));
  game().clear_requests();
  testing_support::LogCapture log;
  EXPECT_EQ(brake(),
            (EmergencyBrakeOutcome{BrakeRoute::Keyboard, "emergency_brake", "EmergencyBrake", 0,
                                   dispatcher::DispatchRoute::Keyboard}));
  std::size_t input_writes = 0;
  for (const auto& w : brake_writes()) input_writes += w.path.ends_with(".InputValue");
  EXPECT_EQ(input_writes, 2u) << "every control was tried";
  EXPECT_TRUE(log.contains("mapped emergency brake endpoint wrote no control"));
  EXPECT_TRUE(log.contains("ETCS intervention triggered mapped emergency brake keyboard action"));
}

TEST_F(BrakeOnTheEngine, WithoutASessionTheBrakeTakesTheKeys) {
  direct_brake_layout("Direct brake offline");
  // Without a session no key sender serves the action, and the outcome says so.
  EXPECT_EQ(brake(),
            (EmergencyBrakeOutcome{BrakeRoute::Keyboard, "emergency_brake", "EmergencyBrake", 0,
                                   dispatcher::DispatchRoute::NoKeySender}));
}

TEST_F(BrakeOnTheEngine, WithoutASessionNoTscControlsAreListed) {
  EXPECT_EQ(error_of(get_tsc_controls(engine())),
            "Runtime session error: TSC RailDriver connector is not active");
}

}  // namespace
}  // namespace engine::commands::connection
