/*
 * Checks how an output becomes an HTTP request to Open Rails and what is reported afterwards. Most
 * tests run the write coroutine directly on a channel of their own, wait for its end and then look
 * at the server's requests, the event and the log. The last one goes through the dispatcher, where
 * the write runs in the background and has to be waited for.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dispatcher/tests/fixture.hpp"
#include "testing/fake_open_rails/fake_open_rails.hpp"
#include "testing/log_capture.hpp"

namespace dispatcher_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fields are tried from the most specific to the least: direct_control, then
// canonical_control, then the action id.
TEST(NativeTargetName, TakesTheFirstPresentFieldTrimmed) {
  auto a = act("brake_increase", 1.0);
  EXPECT_EQ(native_target_name(a), "brake_increase");
  a.canonical_control = " brake#1 ";
  EXPECT_EQ(native_target_name(a), "brake#1");
  a.direct_control = "TRAIN_BRAKE:0";
  EXPECT_EQ(native_target_name(a), "TRAIN_BRAKE:0");
  // A blank one is still chosen, and names nothing.
  a.direct_control = " \t";
  // There is no falling back to " brake#1 " here: the choice is made by presence, before trimming.
  EXPECT_EQ(native_target_name(a), std::nullopt);
}

class OpenRailsWriteTest : public DispatcherTest {
 protected:
  // The port is a parameter so that a test can also aim at one where nobody listens.
  std::shared_ptr<const OpenRailsClient> client_for(std::uint16_t port) {
    return OpenRailsClient::create(rt->executor(), {"127.0.0.1", port, 750}).value();
  }

  // Returns once the write has ended, so a try_recv() afterwards gives a final answer and needs no
  // retry.
  void write(const std::string& endpoint, double value, std::uint16_t port) {
    auto done =
        rt->spawn(open_rails_write_controls(endpoint, client_for(port), channel.first, value));
    ASSERT_TRUE(done.wait_for(10s));
  }

  fake_open_rails::Server server;
  // The write task reports on a channel of the test's own.
  std::pair<runtime::broadcast::Sender<DispatcherEvent>,
            runtime::broadcast::Receiver<DispatcherEvent>>
      channel = runtime::broadcast::channel<DispatcherEvent>(16);
  // A reference into the channel pair, which therefore has to be declared first.
  runtime::broadcast::Receiver<DispatcherEvent>& own_rx = channel.second;
};

// The name is split at the # into an upper-case type and an index. 1.7 is limited to 1.0 in the
// request, but the event carries 1.7.
TEST_F(OpenRailsWriteTest, AnAcceptedWritePostsOneCabControlAndReportsTheValueAsReceived) {
  write("brake#1", 1.7, server.port());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/API/CABCONTROLS");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].body, R"([{"TypeName":"BRAKE","ControlIndex":1,"Value":1.0}])");
  auto event = own_rx.try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (DispatcherEvent{"brake#1", 1.7}));
}

TEST_F(OpenRailsWriteTest, StatusDecidesBetweenEventAndWarning) {
  for (unsigned status : {200u, 204u, 302u, 404u, 500u}) {
    // A new capture for each status keeps the previous round's warning out of this one.
    testing_support::LogCapture logs;
    server.set_status(status);
    write("lever#2", 0.5, server.port());
    const bool failed = status >= 300;  // a redirect is not followed: the write did not land
    EXPECT_EQ(own_rx.try_recv().has_value(), !failed) << status;
    EXPECT_EQ(logs.contains("Open Rails native write failed"), failed) << status;
    if (failed) {
      const auto r = logs.records().back();
      EXPECT_EQ(r.target, "dispatcher");
      EXPECT_EQ(r.field("error"), "http error: status " + std::to_string(status));
      EXPECT_EQ(r.field("endpoint"), "lever#2");
    }
  }
}

TEST_F(OpenRailsWriteTest, FailuresBeforeAndOfTheRequestAreWarnings) {
  std::uint16_t closed_port = 0;
  {
    // The inner server lives just long enough to learn a port that was free; once it is gone,
    // connecting there fails.
    fake_open_rails::Server gone;
    closed_port = gone.port();
  }
  struct Case {
    const char* endpoint;
    std::uint16_t port;
    const char* error_prefix;
  };
  // The first case fails while the name is parsed, since the blank before the 1 is not accepted,
  // so no request is made. The second fails in the connection and therefore has no status to
  // report.
  for (const Case& c : {Case{"brake: 1", server.port(),
                             "invalid Open Rails client configuration: invalid control index ' 1'"},
                        Case{"brake", closed_port, "http error: "}}) {
    testing_support::LogCapture logs;
    write(c.endpoint, 0.5, c.port);
    ASSERT_TRUE(logs.contains("Open Rails native write failed")) << c.endpoint;
    EXPECT_THAT(logs.records().back().field("error"), ::testing::StartsWith(c.error_prefix));
    EXPECT_FALSE(own_rx.try_recv());
  }
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(OpenRailsWriteTest, TheDispatcherHandsOpenRailsOutputsToAWriteAndSendsNoKey) {
  d->set_open_rails_client(client_for(server.port()));
  d->set_output_target(OutputTarget::OpenRailsHttp);
  // A name without an index stands for index 0, as the body below shows.
  auto a = act("open_rails_horn", 1.0);
  a.direct_control = "horn";
  d->dispatch_output(a);
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  EXPECT_EQ(server.requests()[0].body, R"([{"TypeName":"HORN","ControlIndex":0,"Value":1.0}])");
  // The event follows the answer, so at this point the write is complete and a key would have been
  // a second action for the same output.
  ASSERT_TRUE(eventually([&] { return !drain_events().empty(); }));
  EXPECT_THAT(presses(), IsEmpty());

  // Without a client the key is used.
  d->set_open_rails_client(nullptr);
  // The horn is a hold key and goes down inside the call, so no waiting is needed.
  d->dispatch_output(a);
  EXPECT_FALSE(presses().empty());
}

}  // namespace
}  // namespace dispatcher_test
