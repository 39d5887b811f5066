/*
 * Publishes watchdog statuses and dispatcher outputs by hand and checks what the bridges make of
 * them: the shared connection record, the events on the bus and the releases that a lost
 * connection brings. The bridges run as tasks on the fixture's runtime, so the cases wait with
 * eventually() until the expected number of events or writes is there, and lock the record to read
 * it. The mapping from a status to the connection info is a plain function and is checked without
 * a bridge, row by row. Each bridge is spawned before anything is published to it and aborted at
 * the end of its case.
 */
#include "engine/bridge_tasks/event_bridges.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace bridge_test {
namespace {

namespace wd = tsw_client::watchdog;
using engine::core::ConnectionStatus;

// Adds what the connection bridge needs beyond the common fixture: a watchdog to publish statuses
// on and a record for the bridge to update.
class EventBridgesTest : public BridgeTest {
 protected:
  // Shared with the running bridge, so a case takes its mutex before reading the value. Holding
  // the mutex also stops the bridge at the point where it updates the record.
  engine::core::AsyncMutex<engine::core::ConnectionInfo> record =
      engine::core::make_async_mutex<engine::core::ConnectionInfo>();
  std::shared_ptr<wd::Watchdog> watchdog = wd::Watchdog::create(client);
};

TEST_F(EventBridgesTest, ConnectionStatusesUpdateTheRecordAndLostReleasesFirst) {
  constexpr const char* kThrottle = "DriverInput/Throttle";
  // The endpoint lets both the mark and the later release arrive at the server as writes, which
  // set_values() then lists in order.
  server.add_endpoint(kThrottle, fake_tsw::EndpointSpec{"Interacting", 0, std::nullopt, true, {}});
  // The loss must empty this map. Without an entry here the check for an empty map further down
  // would pass without the bridge having done anything.
  direct_map->value["Throttle"] = {node_at(kThrottle)};
  // A held key and a control held in interaction, both of which the loss must let go.
  mapper::OutputAction horn;
  horn.action_id = "horn";
  horn.value = 1.0;
  dispatcher->dispatch_output(horn);
  ASSERT_TRUE(dispatcher->is_held("horn"));
  run(writer->begin_interaction(kThrottle));
  const std::string interacting = std::string(kThrottle) + ".Interacting";
  // One write so far, the 1 that begins the interaction. The release at the loss has to be the
  // second, which is why the wait below looks for a size of 2.
  ASSERT_EQ(set_values(interacting), std::vector<double>{1.0});

  // The bridge has to be running before the first status, since the case counts one event for
  // each. The empty braces stand where the key file goes; no status in this case carries a key
  // failure that would name it.
  auto task = engine::bridge_tasks::spawn_connection_bridge(
      *rt, *watchdog, {bus, record, "10.0.0.2", 31271, {}, dispatcher, direct_map, writer});
  watchdog->publish(wd::Connecting{});
  watchdog->publish(wd::Connected{});
  // Repeated on purpose: equal statuses are not folded into one, so three statuses give three
  // events.
  watchdog->publish(wd::Connected{});
  ASSERT_TRUE(
      eventually([&] { return published<engine::core::events::Connection>().size() == 3; }));
  EXPECT_TRUE(dispatcher->is_held("horn")) << "only a loss releases";

  // Holding the record keeps the bridge from updating it: whatever the loss does before the
  // record is done while it waits, and what comes after has not happened yet.
  std::optional<runtime::MutexGuard> held = record->mutex.try_lock();
  ASSERT_TRUE(held);
  watchdog->publish(wd::Lost{"ping failed"});
  const auto map_is_empty = [&] {
    // The bridge may have the map locked at this moment. A refused lock counts as not yet, and
    // eventually() asks again instead of blocking the test.
    auto guard = direct_map->lock.try_read();
    return guard && direct_map->value.empty();
  };
  // The three effects are awaited together because their order among themselves is not part of the
  // check; what matters is that all of them come while the record is still held.
  ASSERT_TRUE(eventually([&] {
    return !dispatcher->is_held("horn") && set_values(interacting).size() == 2 && map_is_empty();
  })) << "the loss lets go of everything before it updates the record";
  EXPECT_EQ(set_values(interacting).back(), 0.0);
  EXPECT_FALSE(writer->is_interacting(kThrottle));
  EXPECT_EQ(published<engine::core::events::Connection>().size(), 3u)
      << "no event before the record";
  // Reading the value is sound here because the test itself holds the mutex. The record still
  // shows the status from before the loss.
  EXPECT_EQ(record->value.status, ConnectionStatus::Connected);
  // Lets the bridge go on: it can now store the loss in the record and publish the fourth event.
  held.reset();

  watchdog->publish(wd::Reconnecting{1, 500, std::nullopt});
  // Three events from before, one for the loss and one for the new attempt make five.
  ASSERT_TRUE(
      eventually([&] { return published<engine::core::events::Connection>().size() == 5; }));
  const auto events = published<engine::core::events::Connection>();
  const ConnectionStatus expected[] = {ConnectionStatus::Connecting, ConnectionStatus::Connected,
                                       ConnectionStatus::Connected, ConnectionStatus::Disconnected,
                                       ConnectionStatus::Reconnecting};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(events[i].info.status, expected[i]) << i;
    EXPECT_EQ(events[i].info.host, "10.0.0.2");
    EXPECT_EQ(events[i].info.port, 31271);
    // Index 3 is the loss. The attempt after it was published without a failure, so its event must
    // not repeat the loss's text.
    EXPECT_EQ(events[i].info.error.has_value(), i == 3) << i;
  }
  EXPECT_EQ(events[3].info.error, "ping failed");
  // The lock is tried, not awaited, so the bridge must have let go of the record by the time its
  // fifth event can be seen.
  held = record->mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_EQ(record->value.status, ConnectionStatus::Reconnecting);
  EXPECT_FALSE(record->value.error) << "a later status drops the loss's error";
  task.abort();
}

// While the attempts fail and when the link is lost, the record says why: the text, and the
// kind of the failure that the page words; for the key (missing or unreadable file, refused key)
// the client's key file too, for a game that answers with a failing status that status. A
// success carries no error.
TEST(ConnectionInfoOf, EveryFailureCarriesItsTextAndAKeyFailureItsKindAndFile) {
  using engine::core::ConnectionErrorKind;
  using tsw_client::TswError;
  // The same path is passed for nearly every row, so a row that expects no file shows that the
  // kind of failure left it out, not that there was none to name.
  const std::string file = "/home/u/Documents/My Games/TrainSimWorld6/CommAPIKey.txt";
  const TswError missing = TswError::api_key_missing(file);
  const TswError unreadable = TswError::api_key_unreadable("not UTF-8");
  const TswError refused = TswError::unauthorised();
  const TswError timeout = TswError::timeout(250);
  const TswError not_running = TswError::connection_refused("h", 1);
  const TswError network = TswError::network("invalid URL: invalid host");
  const TswError status = TswError::http_status(503);
  const TswError garbled = TswError::decode("expected an object");
  // The first two fields go into the function and the rest are what must come out. A field left at
  // its default is checked as well: a row that stops after the kind asserts that neither a file
  // nor a status number is given. The rows with 503 spell out the empty file to reach the last
  // field.
  const struct {
    wd::WatchdogStatus status;
    std::string key_file;
    ConnectionStatus expected;
    std::optional<std::string> error;
    std::optional<ConnectionErrorKind> kind;
    std::optional<std::string> file = std::nullopt;
    std::optional<std::uint16_t> http_status = std::nullopt;
  } cases[] = {
      {wd::Reconnecting{1, 500, missing}, file, ConnectionStatus::Reconnecting, missing.message(),
       ConnectionErrorKind::KeyFileMissing, file},
      {wd::Reconnecting{2, 1000, unreadable}, file, ConnectionStatus::Reconnecting,
       "API key file unreadable: not UTF-8", ConnectionErrorKind::KeyFileUnreadable, file},
      {wd::Reconnecting{3, 2000, refused}, file, ConnectionStatus::Reconnecting, refused.message(),
       ConnectionErrorKind::KeyRefused, file},
      // No Documents folder: the kind without a file.
      {wd::Reconnecting{1, 500, TswError::api_key_missing({})}, "", ConnectionStatus::Reconnecting,
       TswError::api_key_missing({}).message(), ConnectionErrorKind::KeyFileMissing},
      // The game's and the network's failures name no file, whatever file the key came from.
      {wd::Reconnecting{1, 500, not_running}, file, ConnectionStatus::Reconnecting,
       "Connection refused: TSW6 not running or wrong host/port (tried h:1)",
       ConnectionErrorKind::ConnectionRefused},
      {wd::Reconnecting{1, 500, timeout}, file, ConnectionStatus::Reconnecting,
       "Request timed out after 250 ms", ConnectionErrorKind::Timeout},
      {wd::Reconnecting{1, 500, network}, file, ConnectionStatus::Reconnecting,
       "Network error: invalid URL: invalid host", ConnectionErrorKind::Network},
      {wd::Reconnecting{1, 500, status}, file, ConnectionStatus::Reconnecting,
       "HTTP error: status 503", ConnectionErrorKind::HttpStatus, std::nullopt, 503},
      {wd::Reconnecting{1, 500, garbled}, file, ConnectionStatus::Reconnecting, garbled.message(),
       ConnectionErrorKind::UnexpectedAnswer},
      // Verdicts that a read of /info never gets are an answer that is not the game's.
      {wd::Reconnecting{1, 500, TswError::null_value()}, file, ConnectionStatus::Reconnecting,
       TswError::null_value().message(), ConnectionErrorKind::UnexpectedAnswer},
      {wd::Reconnecting{1, 500, TswError::no_such_subscription(7)}, file,
       ConnectionStatus::Reconnecting, TswError::no_such_subscription(7).message(),
       ConnectionErrorKind::UnexpectedAnswer},
      {wd::Reconnecting{1, 500, TswError::node_not_found("info")}, file,
       ConnectionStatus::Reconnecting, TswError::node_not_found("info").message(),
       ConnectionErrorKind::UnexpectedAnswer},
      {wd::Reconnecting{1, 500, std::nullopt}, file, ConnectionStatus::Reconnecting, std::nullopt,
       std::nullopt},
      {wd::Lost{refused.message(), refused}, file, ConnectionStatus::Disconnected,
       refused.message(), ConnectionErrorKind::KeyRefused, file},
      {wd::Lost{timeout.message(), timeout}, file, ConnectionStatus::Disconnected,
       timeout.message(), ConnectionErrorKind::Timeout},
      {wd::Lost{not_running.message(), not_running}, file, ConnectionStatus::Disconnected,
       not_running.message(), ConnectionErrorKind::ConnectionRefused},
      {wd::Lost{network.message(), network}, file, ConnectionStatus::Disconnected,
       network.message(), ConnectionErrorKind::Network},
      {wd::Lost{status.message(), status}, file, ConnectionStatus::Disconnected, status.message(),
       ConnectionErrorKind::HttpStatus, std::nullopt, 503},
      {wd::Lost{garbled.message(), garbled}, file, ConnectionStatus::Disconnected,
       garbled.message(), ConnectionErrorKind::UnexpectedAnswer},
      // A loss that does not carry its failure says only its text.
      {wd::Lost{"ping failed", std::nullopt}, file, ConnectionStatus::Disconnected, "ping failed",
       std::nullopt},
      {wd::Connected{1, 2}, file, ConnectionStatus::Connected, std::nullopt, std::nullopt},
      {wd::Connecting{}, file, ConnectionStatus::Connecting, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto info =
        engine::bridge_tasks::connection_info_of(c.status, "10.0.0.2", 31271, c.key_file);
    // Many rows share a status type, so the error text is joined to the variant's index to tell a
    // failing row from its neighbours; rows without an error show a dash.
    const std::string name = std::to_string(c.status.index()) + " " + c.error.value_or("-");
    EXPECT_EQ(info.status, c.expected) << name;
    EXPECT_EQ(info.error, c.error) << name;
    EXPECT_EQ(info.error_kind, c.kind) << name;
    EXPECT_EQ(info.key_file, c.file) << name;
    EXPECT_EQ(info.http_status, c.http_status) << name;
    EXPECT_EQ(info.host, "10.0.0.2");
    EXPECT_EQ(info.port, 31271);
    // A missing file or a refused key has no fault to report, so the field must be empty there.
    // The unreadable file is left out here because it does carry one, checked after the loop.
    if (c.kind != ConnectionErrorKind::KeyFileUnreadable) {
      EXPECT_FALSE(info.key_file_fault) << name;
    }
  }
  // Why an unreadable file fails travels beside the text, while the attempts last and after.
  const TswError large = TswError::api_key_unreadable("big", tsw_client::KeyFileFault::TooLarge);
  for (const wd::WatchdogStatus& status : {wd::WatchdogStatus(wd::Reconnecting{1, 500, large}),
                                           wd::WatchdogStatus(wd::Lost{large.message(), large})}) {
    // The client and the engine each have their own KeyFileFault, so this also checks that one is
    // translated to the other.
    EXPECT_EQ(engine::bridge_tasks::connection_info_of(status, "h", 1, file).key_file_fault,
              engine::core::KeyFileFault::TooLarge);
  }
  // This error was made from its text alone, without naming a fault. It is then reported as
  // ReadFailed, not left empty.
  EXPECT_EQ(
      engine::bridge_tasks::connection_info_of(wd::Reconnecting{2, 1000, unreadable}, "h", 1, file)
          .key_file_fault,
      engine::core::KeyFileFault::ReadFailed);
}

// The bridge names the client's key file in the record while the key fails, and a success
// clears the error with its kind and file.
TEST_F(EventBridgesTest, AKeyFailureNamesTheFileUntilConnected) {
  auto task = engine::bridge_tasks::spawn_connection_bridge(
      *rt, *watchdog,
      {bus, record, "10.0.0.2", 31271, "/k/CommAPIKey.txt", dispatcher, direct_map, writer});
  watchdog->publish(wd::Reconnecting{1, 500, tsw_client::TswError::unauthorised()});
  ASSERT_TRUE(
      eventually([&] { return published<engine::core::events::Connection>().size() == 1; }));
  {
    // The inner scope gives the record back before the next status. If the lock were still held,
    // the bridge could not store the success and the wait for the second event would fail.
    auto held = record->mutex.try_lock();
    ASSERT_TRUE(held);
    EXPECT_EQ(record->value.error_kind, engine::core::ConnectionErrorKind::KeyRefused);
    EXPECT_EQ(record->value.key_file, "/k/CommAPIKey.txt");
  }
  watchdog->publish(wd::Connected{1, 2});
  ASSERT_TRUE(
      eventually([&] { return published<engine::core::events::Connection>().size() == 2; }));
  // Each event carries the info of its own status, so the first still shows the refused key after
  // the record has moved on to the success.
  const auto events = published<engine::core::events::Connection>();
  EXPECT_EQ(events[0].info.error_kind, engine::core::ConnectionErrorKind::KeyRefused);
  EXPECT_EQ(events[0].info.key_file, "/k/CommAPIKey.txt");
  EXPECT_EQ(events[1].info.status, ConnectionStatus::Connected);
  EXPECT_FALSE(events[1].info.error);
  EXPECT_FALSE(events[1].info.error_kind);
  EXPECT_FALSE(events[1].info.key_file);
  // The record is checked apart from the event, since a kind or file left behind there would not
  // show in what was published.
  auto held = record->mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(record->value.error_kind);
  EXPECT_FALSE(record->value.key_file);
  task.abort();
}

TEST_F(EventBridgesTest, DispatcherReportsBecomeKeyActionSent) {
  // Spawned before the output is dispatched, so that the bridge is there to take the report.
  auto task = engine::bridge_tasks::spawn_dispatcher_bridge(*rt, *dispatcher, bus);
  mapper::OutputAction horn;
  horn.action_id = "horn";
  horn.value = 1.0;
  dispatcher->dispatch_output(horn);
  // Waits for a first event instead of an exact number, as the checks below look at the first one
  // alone: its action and value must be those of the dispatched output.
  ASSERT_TRUE(
      eventually([&] { return !published<engine::core::events::KeyActionSent>().empty(); }));
  const auto sent = published<engine::core::events::KeyActionSent>();
  EXPECT_EQ(sent[0].action, "horn");
  EXPECT_EQ(sent[0].value, 1.0);
  task.abort();
}

}  // namespace
}  // namespace bridge_test
