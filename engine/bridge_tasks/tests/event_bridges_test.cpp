#include "engine/bridge_tasks/event_bridges.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace bridge_test {
namespace {

namespace wd = tsw_client::watchdog;
using engine::ConnectionStatus;

class EventBridgesTest : public BridgeTest {
 protected:
  engine::AsyncMutex<engine::ConnectionInfo> record =
      engine::make_async_mutex<engine::ConnectionInfo>();
  std::shared_ptr<wd::Watchdog> watchdog = wd::Watchdog::create(client);
};

TEST_F(EventBridgesTest, ConnectionStatusesUpdateTheRecordAndLostReleasesFirst) {
  direct_map->value["Throttle"] = {node_at("DriverInput/Throttle")};
  auto task = engine::bridge_tasks::spawn_connection_bridge(
      *rt, *watchdog, {bus, record, "10.0.0.2", 31271, dispatcher, direct_map, writer});
  // A held key that the loss must let go.
  mapper::OutputAction horn;
  horn.action_id = "horn";
  horn.value = 1.0;
  dispatcher->dispatch_output(horn);
  ASSERT_TRUE(dispatcher->is_held("horn"));

  watchdog->publish(wd::Connecting{});
  watchdog->publish(wd::Connected{});
  watchdog->publish(wd::Connected{});
  watchdog->publish(wd::Lost{"ping failed"});
  watchdog->publish(wd::Reconnecting{1, 500});
  ASSERT_TRUE(eventually([&] { return published<engine::events::Connection>().size() == 5; }));

  const auto events = published<engine::events::Connection>();
  const ConnectionStatus expected[] = {ConnectionStatus::Connecting, ConnectionStatus::Connected,
                                       ConnectionStatus::Connected, ConnectionStatus::Disconnected,
                                       ConnectionStatus::Reconnecting};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(events[i].info.status, expected[i]) << i;
    EXPECT_EQ(events[i].info.host, "10.0.0.2");
    EXPECT_EQ(events[i].info.port, 31271);
    EXPECT_EQ(events[i].info.error.has_value(), i == 3) << i;
  }
  EXPECT_EQ(events[3].info.error, "ping failed");
  EXPECT_FALSE(dispatcher->is_held("horn"));
  EXPECT_TRUE(direct_map->value.empty());
  EXPECT_EQ(record->value.status, ConnectionStatus::Reconnecting);
  EXPECT_FALSE(record->value.error);
  task.abort();
}

TEST_F(EventBridgesTest, DispatcherReportsBecomeKeyActionSent) {
  auto task = engine::bridge_tasks::spawn_dispatcher_bridge(*rt, *dispatcher, bus);
  mapper::OutputAction horn;
  horn.action_id = "horn";
  horn.value = 1.0;
  dispatcher->dispatch_output(horn);
  ASSERT_TRUE(eventually([&] { return !published<engine::events::KeyActionSent>().empty(); }));
  const auto sent = published<engine::events::KeyActionSent>();
  EXPECT_EQ(sent[0].action, "horn");
  EXPECT_EQ(sent[0].value, 1.0);
  task.abort();
}

}  // namespace
}  // namespace bridge_test
