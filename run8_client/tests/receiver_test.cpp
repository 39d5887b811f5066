/*
 * Checks how a received datagram becomes a record, and how a running receiver publishes, filters
 * and drops datagrams on real loopback sockets. The record test needs no network; the others use a
 * fixture with a two-thread runtime and a plain UDP socket that plays the other side. Tests that
 * read records subscribe before they send, because a subscriber gets only what is published after
 * it joined. Reads have a time limit, so a lost datagram fails the test instead of holding it.
 */
#include "run8_client/receiver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "run8_client/sender.hpp"
#include "testing/log_capture.hpp"

namespace run8_client {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Binding to port 0 makes the system choose a free port.
udp::endpoint loopback(std::uint16_t port) {
  return udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
}

TEST(Run8Record, HoldsSourceHexAndTheDecodedContentWhenValid) {
  struct Case {
    Bytes bytes;
    const char* hex;
    bool decodes;
  };
  // The 0x61 row has a fitting checksum (61 ^ 00 ^ 10 ^ 04 = 75), so only its header can refuse
  // it. The six-byte row starts with a valid datagram, which shows that the length must be exact.
  for (const Case& c : std::vector<Case>{{{0xE0, 0, 0x10, 4, 0xF4}, "e0001004f4", true},
                                         {{0xE0, 0, 0x10, 4, 0}, "e000100400", false},
                                         {{0x61, 0, 0x10, 4, 0x75}, "6100100475", false},
                                         {{0xE0, 0, 0x10, 4}, "e0001004", false},
                                         {{0xE0, 0, 0x10, 4, 0xF4, 0}, "e0001004f400", false},
                                         {{}, "", false}}) {
    const Run8Datagram record = receiver::make_record(loopback(50000), c.bytes);
    EXPECT_EQ(record.source, "127.0.0.1:50000");
    EXPECT_EQ(record.raw_hex, c.hex);
    EXPECT_EQ(record.decoded.has_value(), c.decodes) << c.hex;
  }
  const Run8Datagram valid = receiver::make_record(loopback(50000), Bytes{0xE0, 0, 0x10, 4, 0xF4});
  // nlohmann's default object keeps its keys sorted, so the dump has one fixed order and can be
  // compared as text.
  EXPECT_EQ(to_json(valid).dump(),
            R"({"decoded":{"audio":true,"function_id":16,"packet_type":"control_echo_or_state",)"
            R"("value":4},"raw_hex":"e0001004f4","source":"127.0.0.1:50000"})");
  const Run8Datagram invalid =
      receiver::make_record(udp::endpoint(asio::ip::make_address("::1"), 7), Bytes{0x60});
  EXPECT_EQ(invalid.source, "[::1]:7");
  EXPECT_EQ(to_json(invalid)["decoded"], nullptr);
  EXPECT_EQ(receiver::make_record(loopback(1), Bytes(2048, 0xAB)).raw_hex.size(), 4096u);
}

class Run8ReceiverTest : public ::testing::Test {
 protected:
  Run8ReceiverTest() {
    peer.open(udp::v4());
    peer.bind(loopback(0));
  }

  // Blocks the test thread until the receiver is bound or has failed. A failure is recorded and
  // gives null, so callers assert on the pointer before using it.
  std::unique_ptr<Run8Receiver> spawn(std::string host, std::uint16_t port,
                                      std::optional<udp::endpoint> own = std::nullopt) {
    auto result = rt->spawn(Run8Receiver::spawn(*rt, std::move(host), port, own)).wait();
    EXPECT_TRUE(result);
    if (!result || !*result) return nullptr;
    // The outer result is the task's and the inner one the bind's, hence two dereferences after
    // both were tested.
    return std::move(**result);
  }

  void send(const Bytes& bytes, udp::endpoint to) { peer.send_to(asio::buffer(bytes), to); }

  // Five seconds is an upper limit, not a delay. Any receive error becomes nullopt, so a test that
  // cares which error it was calls blocking_recv itself.
  static std::optional<Run8Datagram> next(runtime::broadcast::Receiver<Run8Datagram>& rx) {
    auto r = rx.blocking_recv(5s);
    if (!r) return std::nullopt;
    return std::move(*r);
  }

  // Receivers are locals of the tests, so they are destroyed before the runtime that their loops
  // run on.
  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(2).value();
  // Never run, as the peer makes only synchronous calls. It is declared before the peer because
  // the socket must be destroyed first.
  asio::io_context io;
  udp::socket peer{io};
};

TEST_F(Run8ReceiverTest, PublishesAPeersDatagramsButNotThoseOfItsOwnSender) {
  // The sender needs the receiver's port and the receiver the sender's: a first receiver finds
  // a free port, and the real one binds it again once the first has let it go.
  auto probe = spawn("127.0.0.1", 0);
  ASSERT_TRUE(probe);
  const std::uint16_t port = probe->local_endpoint().port();
  auto sender = Run8Sender::connect(rt->executor(), {"127.0.0.1", port, true}).value();
  probe.reset();
  std::unique_ptr<Run8Receiver> receiver;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The probe's socket may close a little after the reset, so an early bind can fail; it is tried
  // again every 5 ms until the deadline.
  while (!receiver && std::chrono::steady_clock::now() < deadline) {
    auto r =
        rt->spawn(Run8Receiver::spawn(*rt, "127.0.0.1", port, sender->local_endpoint())).wait();
    if (r && *r) receiver = std::move(**r);
    if (!receiver) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(receiver);
  auto rx = receiver->subscribe();

  // Sent first on purpose: if the filter let it through, the first record would be the horn's
  // e00008ff17 and the comparison below would fail.
  ASSERT_TRUE(sender->send_control("Horn", 1.0));
  send({0xE0, 0, 0x10, 4, 0xF4}, loopback(port));
  auto record = next(rx);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->raw_hex, "e0001004f4");
  EXPECT_EQ(record->source, "127.0.0.1:" + std::to_string(peer.local_endpoint().port()));
  EXPECT_EQ((*record->decoded)["function_id"], 16);
  // The horn datagram sent first was skipped, and nothing else is waiting.
  EXPECT_FALSE(rx.try_recv());
}

TEST_F(Run8ReceiverTest, InvalidDatagramsArePublishedUndecodedAndOverlongOnesDropped) {
  auto receiver = spawn("127.0.0.1", 0);
  ASSERT_TRUE(receiver);
  auto rx = receiver->subscribe();
  const udp::endpoint to = receiver->local_endpoint();
  send({0xE0, 0, 0x10, 4, 0}, to);
  // One byte more than the buffer holds. Its absence shows in the order of records: the empty
  // datagram follows directly on the bad checksum.
  send(Bytes(kDatagramBufferSize + 1, 0xE0), to);
  // An empty datagram is legal in UDP and must not end the receive loop; the two sent after it
  // prove that it goes on.
  send({}, to);
  // Fills the buffer exactly and still counts as whole, giving 4096 hex digits.
  send(Bytes(kDatagramBufferSize, 0x60), to);
  send({0x60, 0, 0x10, 4, 0x74}, to);

  auto bad_checksum = next(rx);
  ASSERT_TRUE(bad_checksum);
  EXPECT_EQ(bad_checksum->raw_hex, "e000100400");
  EXPECT_FALSE(bad_checksum->decoded);
  auto empty = next(rx);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->raw_hex, "");
  auto largest = next(rx);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->raw_hex.size(), 2 * kDatagramBufferSize);
  auto valid = next(rx);
  ASSERT_TRUE(valid);
  EXPECT_EQ((*valid->decoded)["audio"], false);
}

TEST_F(Run8ReceiverTest, APortInUseIsAnIoErrorThatIsLogged) {
  testing_support::LogCapture logs;
  auto result =
      rt->spawn(Run8Receiver::spawn(*rt, "127.0.0.1", peer.local_endpoint().port())).wait();
  // The task itself finishes normally; the failed bind is in the inner result.
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, Run8ErrorKind::Io);
  EXPECT_THAT(result->error().message(), ::testing::StartsWith("io error: "));
  ASSERT_TRUE(logs.contains("Run 8 receiver could not bind"));
  // The logged field is the bare detail, without the "io error: " that message() puts in front.
  EXPECT_EQ(logs.records().back().field("error"), result->error().detail);
}

TEST_F(Run8ReceiverTest, DroppingTheReceiverClosesTheChannel) {
  auto receiver = spawn("127.0.0.1", 0);
  ASSERT_TRUE(receiver);
  auto rx = receiver->subscribe();
  send({0x60, 0, 0x10, 4, 0x74}, receiver->local_endpoint());
  // Takes out the one record first, so the receive after the reset can meet only the closed
  // channel.
  ASSERT_TRUE(next(rx));
  receiver.reset();
  auto closed = rx.blocking_recv(5s);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, runtime::ErrorKind::Closed);
}

}  // namespace
}  // namespace run8_client
