// The emergency brake's road when the direct one cannot serve, and the action it hands on.
#include "engine/commands/connection/emergency_brake.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "dispatcher/dispatcher.hpp"
#include "engine/session_status/status.hpp"
#include "testing/log_capture.hpp"

namespace engine::commands::connection {
namespace {

TEST(EmergencyBrake, ADirectTargetWithoutASessionFallsBackToTheKeyboardAction) {
  auto rt = runtime::Runtime::create(1).value();
  Engine engine(core::EventBus::create());
  // The manager is new and no session is started on it, so the direct target finds no endpoint to
  // write.
  engine.sessions.session_manager = std::make_shared<session_status::GameSessionManager>();
  engine.input.dispatcher = dispatcher::Dispatcher::create(*rt);
  testing_support::LogCapture log;
  // The wait is bounded, so a command that hangs leaves the outcome empty and fails the assertion
  // below instead of blocking the run.
  const auto outcome =
      rt->spawn(apply_emergency_brake_to(engine, {"emergency_brake", "EmergencyBrake", true}))
          .wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(outcome);
  // No session and no key sender: the keys are asked for, and nothing serves them.
  EXPECT_EQ(*outcome,
            (EmergencyBrakeOutcome{BrakeRoute::Keyboard, "emergency_brake", "EmergencyBrake", 0,
                                   dispatcher::DispatchRoute::NoKeySender}));
  // Other parts may log during the call as well. Keeping the brake's own target lets the
  // comparison cover the exact messages and their order: first the fallback, then the keyboard
  // action.
  std::vector<std::string> messages;
  for (const auto& r : log.records()) {
    if (r.target == kBrakeLogTarget) messages.push_back(r.message);
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "mapped emergency brake endpoint unavailable; falling back to keyboard action",
                "ETCS intervention triggered mapped emergency brake keyboard action"}));
}

TEST(EmergencyBrake, TheKeyboardActionComesFromTheSupervisionAtEmergencyPriority) {
  // The id passed in, "brake_keys", ends up as the action id alone; the canonical control is still
  // "emergency_brake".
  const mapper::OutputAction out = emergency_brake_output("brake_keys");
  EXPECT_EQ(out.action_id, "brake_keys");
  EXPECT_EQ(out.source_device, "dmi:etcs-supervision");
  ASSERT_TRUE(out.canonical_control);
  EXPECT_EQ(*out.canonical_control, "emergency_brake");
  EXPECT_EQ(out.value, nlohmann::json(1.0));
  EXPECT_EQ(out.priority, profiles::DispatchPriorityYaml::Emergency);
  EXPECT_FALSE(out.momentary);
}

}  // namespace
}  // namespace engine::commands::connection
