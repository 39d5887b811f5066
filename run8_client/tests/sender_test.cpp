/*
 * Checks the sending side from its pure parts up to a real socket: catalogue, lookup, scaling,
 * encoding and address parsing, then whole sends read back by a peer on loopback. Encoded
 * datagrams are also fed to the receiver's decoder, which holds both sides to one format. Expected
 * bytes are written out and not computed, so a change in scaling or checksum shows up as a
 * difference. The socket tests use synchronous calls on the test's own thread and need no running
 * io_context.
 */
#include "run8_client/sender.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <cmath>
#include <set>

#include "run8_client/receiver.hpp"
#include "testing/log_capture.hpp"

namespace run8_client {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using sender::lookup_control;
using sender::value_byte;

TEST(Run8Catalogue, HasTwentyNineRowsWithDistinctFunctionIds) {
  std::set<std::uint16_t> ids;
  for (const Run8Control& row : kRun8Controls) ids.insert(row.function_id);
  // Two rows with one id would make the set smaller than 29. It matters because find_control stops
  // at the first match and would never reach the second row.
  EXPECT_EQ(ids.size(), 29u);
  EXPECT_EQ(kRun8Controls.front().id, "run8_alerter");
  EXPECT_EQ(kRun8Controls.back().function_id, 100);
}

TEST(Run8LookupControl, NumbersIdsAndLabels) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> id;
  };
  // "17" and "0" pass without a row because numbers are not checked against the catalogue.
  // "Throttle" fails because a label must match as a whole, and 65535 and 65536 stand on both
  // sides of the 16-bit limit.
  for (const Case& c : std::vector<Case>{{"16", 16},
                                         {"+16", 16},
                                         {"run8_throttle", 16},
                                         {"RUN8_Throttle", 16},
                                         {"tHROTTLE lEVER", 16},
                                         {"Combined Throttle/Dynamic Brake", 100},
                                         {"17", 17},
                                         {"65535", 65535},
                                         {"0", 0},
                                         {" 16", std::nullopt},
                                         {"16 ", std::nullopt},
                                         {"-16", std::nullopt},
                                         {"+", std::nullopt},
                                         {"65536", std::nullopt},
                                         {"Throttle", std::nullopt},
                                         {"", std::nullopt}}) {
    auto id = lookup_control(c.text);
    if (c.id) {
      ASSERT_TRUE(id) << c.text;
      EXPECT_EQ(*id, *c.id) << c.text;
    } else {
      ASSERT_FALSE(id) << c.text;
      EXPECT_EQ(id.error().kind, Run8ErrorKind::UnknownControl);
      // The message repeats the text as given, including the spaces in " 16" and "16 ".
      EXPECT_EQ(id.error().message(), "unknown Run 8 function id/control: " + std::string(c.text));
    }
  }
}

TEST(Run8ValueByte, EveryKindMapsAsItsTableSays) {
  const double nan = std::nan("");
  struct Case {
    std::uint16_t function_id;
    double value;
    std::uint8_t byte;
  };
  // The halves used here are exact in binary, so rounding is really tested: 0.0625 x 8 = 0.5 gives
  // 1, and with three positions 0.25 x 2 = 0.5 gives 1 and 0.75 x 2 = 1.5 gives 2. The reverser's
  // limits 0.25 and 0.75 both belong to the middle.
  for (const Case& c : std::vector<Case>{
           // Momentary (horn 8) and Toggle (bell 2): strictly above one half.
           {8, 0.5, 0},
           {8, 0.6, 255},
           {8, 1.4, 255},
           {8, nan, 0},
           {2, 0.51, 255},
           {2, 0.5, 0},
           // Lever (train brake 18): 127.5 rounds away from zero; clamped; NaN is 0.
           {18, 0.5, 128},
           {18, 1.0, 255},
           {18, 1.4, 255},
           {18, -3, 0},
           {18, nan, 0},
           // Outside the catalogue: as a lever.
           {17, 0.5, 128},
           {65535, 1.0, 255},
           // ThrottleNotch (16).
           {16, 0.5, 4},
           {16, 1.0, 8},
           {16, 0.0625, 1},
           {16, 0.06, 0},
           {16, nan, 0},
           // Reverser (14): NaN stays neutral.
           {14, 0.2, 0},
           {14, 0.25, 127},
           {14, 0.75, 127},
           {14, 0.8, 255},
           {14, nan, 127},
           // MultiPosition with 3 (distance counter 3), 5 (MU headlight 7), 4 (wiper 19).
           {3, 0.0, 0},
           {3, 0.25, 1},
           {3, 0.5, 1},
           {3, 0.75, 2},
           {3, 1.0, 2},
           {3, nan, 0},
           {7, 0.5, 2},
           {7, 1.0, 4},
           {19, 1.0, 3},
           {19, 0.5, 2}}) {
    EXPECT_EQ(value_byte(c.function_id, c.value), c.byte) << c.function_id << " at " << c.value;
  }
}

TEST(Run8Datagram, EncodesTheExamplesAndDecodesThemBack) {
  struct Case {
    bool audio;
    const char* control;
    double value;
    Datagram bytes;
  };
  // The checksums can be followed by hand: for "14" at 1.0, E0 ^ 00 ^ 0E ^ FF = 11. With id 65535
  // the two FF bytes cancel out and the checksum equals the header.
  for (const Case& c :
       std::vector<Case>{{true, "run8_throttle", 0.5, {0xE0, 0, 0x10, 4, 0xF4}},
                         {true, "14", 1.0, {0xE0, 0, 0x0E, 0xFF, 0x11}},
                         {true, "Train Brake Lever", 0.5, {0xE0, 0, 0x12, 0x80, 0x72}},
                         {true, "horn", 0.6, {0xE0, 0, 8, 0xFF, 0x17}},
                         {false, "16", 0.5, {0x60, 0, 0x10, 4, 0x74}},
                         {true, "65535", 0.0, {0xE0, 0xFF, 0xFF, 0, 0xE0}}}) {
    const std::uint16_t id = lookup_control(c.control).value();
    const Datagram d = sender::encode_datagram(c.audio, id, value_byte(id, c.value));
    EXPECT_EQ(d, c.bytes) << c.control;
    auto decoded = receiver::decode_datagram(d);
    ASSERT_TRUE(decoded) << c.control;
    // d[3] is the scaled byte, so decoding gives back 4 for the throttle at 0.5 and not the
    // fraction.
    EXPECT_EQ(*decoded, (DecodedDatagram{c.audio, id, d[3]}));
  }
}

TEST(Run8Datagram, DecodingChecksLengthThenHeaderThenChecksum) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    Bytes bytes;
    const char* text;
  };
  // Some rows break two rules at once to fix the order of the checks. The five-byte 0x61 row also
  // has a wrong checksum but reports its header, and the six-byte row has the same bad header but
  // reports its length. 0x0A shows that hex is padded to two digits.
  for (const Case& c : std::vector<Case>{
           {{}, "invalid Run 8 packet length: expected 5 bytes, got 0"},
           {{0xE0, 0, 0x10, 4}, "invalid Run 8 packet length: expected 5 bytes, got 4"},
           {{0x61, 0, 0x10, 4, 0}, "invalid Run 8 packet header: 0x61"},
           {{0x0A, 0, 0x10, 4, 0}, "invalid Run 8 packet header: 0x0a"},
           {{0xE0, 0, 0x10, 4, 0}, "invalid Run 8 packet checksum: expected 0xf4, got 0x00"},
           {{0x61, 0, 0x10, 4, 0, 0}, "invalid Run 8 packet length: expected 5 bytes, got 6"}}) {
    auto decoded = receiver::decode_datagram(c.bytes);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().message(), c.text);
  }
}

TEST(Run8SocketAddress, TakesIpAddressesWithAPortOnly) {
  for (const char* good : {"127.0.0.1:18888", "[::1]:0"}) {
    EXPECT_TRUE(sender::parse_socket_address(good)) << good;
  }
  // Each text fails for its own reason: "::1:18888" lacks brackets, "[::1]" has no "]:", "1.2.3:5"
  // has too few parts and ":5" has an empty host. "+1" is refused as a port although
  // lookup_control accepts such a sign.
  for (const char* bad : {"localhost:18888", "::1:18888", "127.0.0.1", "127.0.0.1:65536",
                          "127.0.0.1:", "127.0.0.1:+1", "[::1]", "1.2.3:5", ":5"}) {
    auto parsed = sender::parse_socket_address(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), "invalid socket address syntax");
  }
}

class Run8SenderTest : public ::testing::Test {
 protected:
  // The peer is bound before a test sends, so the system queues datagrams until receive_one reads
  // them.
  Run8SenderTest() {
    peer.open(udp::v4());
    peer.bind(udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  }

  // The next datagram; a datagram that never comes fails the test instead of holding it.
  std::vector<std::uint8_t> receive_one() {
    pollfd ready{peer.native_handle(), POLLIN, 0};
    // poll gives 1 when the socket can be read, 0 after the 10,000 ms and -1 on error.
    // receive_from has no time limit of its own, so it must run only after a 1.
    if (::poll(&ready, 1, 10'000) != 1) {
      ADD_FAILURE() << "no datagram within 10 s";
      return {};
    }
    // Larger than the five bytes expected, so an overlong datagram would show its extra bytes
    // instead of being cut to a length that looks right.
    std::vector<std::uint8_t> buffer(64);
    udp::endpoint from;
    const std::size_t n = peer.receive_from(asio::buffer(buffer), from);
    buffer.resize(n);
    // Kept in the fixture because the return value holds only the bytes; it is valid only after a
    // successful receive.
    last_source = from;
    return buffer;
  }

  asio::io_context io;
  udp::socket peer{io};
  udp::endpoint last_source;
};

TEST_F(Run8SenderTest, SendsOneDatagramPerControlFromItsLoopbackPort) {
  testing_support::LogCapture logs;
  auto sender =
      Run8Sender::connect(io.get_executor(), {"127.0.0.1", peer.local_endpoint().port(), true});
  ASSERT_TRUE(sender) << sender.error().message();
  ASSERT_TRUE(logs.contains("Run 8 UDP client connected"));
  // back() relies on the connect message being the last one logged, so these checks come before
  // the sends.
  EXPECT_EQ(logs.records().back().field("target"),
            "127.0.0.1:" + std::to_string(peer.local_endpoint().port()));
  EXPECT_EQ(logs.records().back().target, "run8_client");

  ASSERT_TRUE((*sender)->send_control("Throttle Lever", 0.5));
  EXPECT_THAT(receive_one(), ::testing::ElementsAre(0xE0, 0x00, 0x10, 0x04, 0xF4));
  // The receiver leaves out datagrams by comparing their source with this endpoint, so the two
  // must be equal.
  EXPECT_EQ(last_source, (*sender)->local_endpoint());
  EXPECT_EQ(last_source.address(), asio::ip::make_address("127.0.0.1"));

  // An unknown control sends nothing; the sender stays usable.
  auto unknown = (*sender)->send_control("Throttle", 0.5);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, Run8ErrorKind::UnknownControl);
  ASSERT_TRUE((*sender)->send_control("18", 0.5));
  // A datagram sent for "Throttle" would be first in the queue and fail this comparison. Here 0.5
  // x 255 = 127.5 rounds to 128, which is 0x80.
  EXPECT_THAT(receive_one(), ::testing::ElementsAre(0xE0, 0x00, 0x12, 0x80, 0x72));
}

TEST_F(Run8SenderTest, ATargetThatIsNoAddressFailsTheConnection) {
  // connect joins host, colon and port before parsing, so "::1" becomes "::1:18888" and is refused
  // as IPv4, and the empty host becomes ":18888".
  for (const char* host : {"localhost", "::1", "", "999.1.1.1"}) {
    auto sender = Run8Sender::connect(io.get_executor(), {host, 18888, true});
    ASSERT_FALSE(sender) << host;
    EXPECT_EQ(sender.error().message(), "io error: invalid socket address syntax");
  }
  // The brackets have to be part of the host text, since connect adds none. Nothing is sent, so no
  // listener is needed on that port.
  EXPECT_TRUE(Run8Sender::connect(io.get_executor(), {"[::1]", 18888, false}));
}

}  // namespace
}  // namespace run8_client
