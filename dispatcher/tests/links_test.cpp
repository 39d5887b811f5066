/*
 * Runs the dispatcher against its two native links for real: a plug-in library loaded from disk
 * and a UDP socket on the loopback address. Each test first dispatches an output whose control
 * exists and checks what the other side received and which event was reported. It then dispatches
 * one whose control is unknown and checks the warning and the fallback to a key.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dispatcher/tests/fixture.hpp"
#include "testing/fake_tsc_plugin/fake_plugin.hpp"
#include "testing/log_capture.hpp"

namespace dispatcher_test {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using ::testing::Contains;
using ::testing::ElementsAre;

TEST_F(DispatcherTest, TheTscTargetWritesThroughThePluginLibrary) {
  testing_support::FakePlugin plugin;
  // The library hands over its controls as one text with :: between the names, and a name's place
  // in it becomes its index.
  plugin.set_controller_list("Brake::TrainBrakeControl::Regulator");
  auto client = tsc_client::connect(testing_support::FakePlugin::path());
  ASSERT_TRUE(client) << client.error().message();
  d->set_tsc_connector(tsc_connector(*client));
  d->set_output_target(OutputTarget::TscRailDriverDll);
  // Set before the listing, which reads them: the value stored under 0 comes back as the last
  // field, 0.25, and the one under 2 as the 1.0 before it.
  plugin.set_value(1, 0, 0.25f);
  plugin.set_value(1, 2, 1.0f);
  auto listed = d->tsc_controls();
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 3u);
  for (std::size_t i = 0; i < listed->size(); ++i)
    EXPECT_EQ((*listed)[i].index, static_cast<int>(i));
  EXPECT_EQ((*listed)[2].name, "Regulator");
  EXPECT_EQ((*listed)[1], (tsc_client::TscController{1, "TrainBrakeControl", 0.0f, 1.0f, 0.25f}));

  plugin.clear_calls();
  auto brake = act("tsc_train_brake", 0.5);
  brake.output_mode = mapper::BindingOutputMode::Direct;
  // The spaced name still finds TrainBrakeControl at index 1, while the event keeps the name given
  // here.
  brake.direct_control = "Train Brake";
  d->dispatch_output(brake);
  EXPECT_THAT(plugin.calls(), Contains("SetControllerValue(1,0.5)"));
  EXPECT_THAT(drain_events(), ElementsAre(DispatcherEvent{"Train Brake", 0.5}));

  // A name the locomotive lacks falls back to the keys.
  testing_support::LogCapture logs;
  // No native name is set, so the action's own id is looked up.
  auto horn = act("tsc_horn", 1.0);
  horn.output_mode = mapper::BindingOutputMode::Direct;
  d->dispatch_output(horn);
  ASSERT_TRUE(logs.contains("TSC native write failed; keyboard fallback"));
  EXPECT_THAT(logs.records().back().field("error"),
              ::testing::StartsWith("TSC control not found: tsc_horn (available: "));
  // The tap runs as a pulse on the runtime, so its key may arrive after dispatch_output has
  // returned.
  EXPECT_TRUE(eventually([&] { return !presses().empty(); }));
}

TEST_F(DispatcherTest, TheRun8TargetSendsDatagramsAndFallsBackOnUnknownControls) {
  asio::io_context io;
  // Port 0 lets the system pick a free one, and binding before the sender connects means no
  // datagram is missed.
  udp::socket peer(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  auto sender = run8_client::Run8Sender::connect(rt->executor(),
                                                 {"127.0.0.1", peer.local_endpoint().port(), true});
  ASSERT_TRUE(sender);
  d->set_run8_sender(run8_link(*sender));
  d->set_output_target(OutputTarget::Run8Udp);

  auto throttle = act("run8_throttle", 0.5);
  throttle.direct_control = "Throttle Lever";
  d->dispatch_output(throttle);
  std::array<std::uint8_t, 16> buffer{};
  udp::endpoint from;
  // The receive blocks until the datagram is there, and the buffer is larger than needed so that
  // surplus bytes would show in the count.
  const std::size_t n = peer.receive_from(asio::buffer(buffer), from);
  EXPECT_EQ(n, 5u);
  EXPECT_THAT(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 5),
              ElementsAre(0xE0, 0x00, 0x10, 0x04, 0xF4));
  EXPECT_THAT(drain_events(), ElementsAre(DispatcherEvent{"Throttle Lever", 0.5}));

  testing_support::LogCapture logs;
  auto bell = act("run8_bell", 1.0);
  bell.direct_control = "Bells";
  d->dispatch_output(bell);
  ASSERT_TRUE(logs.contains("Run 8 native write failed; keyboard fallback"));
  EXPECT_EQ(logs.records().back().field("error"), "unknown Run 8 function id/control: Bells");
  EXPECT_TRUE(eventually([&] { return !presses().empty(); }));
}

}  // namespace
}  // namespace dispatcher_test
