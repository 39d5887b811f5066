#include "engine/session_runtime/backends.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dispatcher/dispatcher.hpp"

namespace engine::commands::game {
namespace {

using dispatcher::OutputTarget;
using game_sessions::GameSessionKind;
using game_sessions::OutputBackend;

TEST(OutputTargetTest, FollowsKindAndTrainSimWorldBackend) {
  struct Case {
    GameSessionKind kind;
    OutputBackend backend;
    OutputTarget target;
  };
  const Case cases[] = {
      {GameSessionKind::Tsw6, OutputBackend::SendInput, OutputTarget::Tsw6SendInput},
      {GameSessionKind::Tsw6, OutputBackend::PostMessage, OutputTarget::Tsw6PostMessage},
      {GameSessionKind::Tsw6, OutputBackend::Run8Udp, OutputTarget::Tsw6PostMessage},
      {GameSessionKind::Custom, OutputBackend::PostMessage, OutputTarget::CustomSendInput},
      {GameSessionKind::RunningTrain, OutputBackend::SendInput, OutputTarget::RunningTrain},
      {GameSessionKind::SimRail, OutputBackend::SendInput, OutputTarget::SimRail},
      {GameSessionKind::DerailValley, OutputBackend::SendInput, OutputTarget::DerailValley},
      {GameSessionKind::TrainSimulatorClassic, OutputBackend::PostMessage,
       OutputTarget::TscRailDriverDll},
      {GameSessionKind::Run8, OutputBackend::PostMessage, OutputTarget::Run8Udp},
      {GameSessionKind::OpenRails, OutputBackend::PostMessage, OutputTarget::OpenRailsHttp},
  };
  for (const auto& c : cases) {
    game_sessions::GameSession session;
    session.kind = c.kind;
    session.output_backend = c.backend;
    EXPECT_EQ(output_target_for(session), c.target) << static_cast<int>(c.kind);
  }
}

TEST(TelemetryValueTest, TscReadingWidensFloatsAndNullsWhatIsMissingOrNotFinite) {
  tsc_client::TscTelemetry t;
  t.latitude = 0.1f;
  t.heading = std::numeric_limits<float>::quiet_NaN();
  t.tunnel = true;
  EXPECT_EQ(tsc_telemetry_value(t).dump(),
            R"({"fuel_level":null,"gradient":null,"heading":null,"latitude":0.10000000149011612,)"
            R"("longitude":null,"time_hours":null,"time_minutes":null,"time_seconds":null,)"
            R"("tunnel":true})");
}

TEST(TelemetryValueTest, Run8DatagramHexIsUpperCaseAndDecodedMayBeNull) {
  run8_client::Run8Datagram d{"127.0.0.1:50123", "e0010203e0",
                              nlohmann::json{{"audio", true}, {"function_id", 258}}};
  EXPECT_EQ(run8_datagram_value(d).dump(),
            R"({"decoded":{"audio":true,"function_id":258},"raw_hex":"E0010203E0",)"
            R"("source":"127.0.0.1:50123"})");
  d.decoded.reset();
  EXPECT_TRUE(run8_datagram_value(d)["decoded"].is_null());
}

}  // namespace
}  // namespace engine::commands::game
