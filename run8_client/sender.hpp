// Run 8 is driven by 5-byte UDP datagrams on the local machine, each setting one cab function
// to one byte: header (0xE0 with audio, 0x60 without), function id big-endian, value byte, and
// the XOR of those four. This file holds the datagram, the built-in control catalogue with the
// way a value from 0 to 1 becomes a function's byte, the lookup of a control by number, id or
// label, and the sender.
//
//   auto sender = run8_client::Run8Sender::connect(executor, {"127.0.0.1", 18888, true});
//   sender.value()->send_control("Throttle Lever", 0.5);  // E0 00 10 04 F4
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "run8_client/error.hpp"

namespace run8_client {

enum class Run8ControlKind : std::uint8_t {
  Momentary = 0,      // 255 above 0.5, else 0
  Toggle = 1,         // 255 above 0.5, else 0
  Lever = 2,          // v x 255
  ThrottleNotch = 3,  // v x 8
  Reverser = 4,       // 0 below 0.25, 255 above 0.75, else 127
  MultiPosition = 5,  // v x (positions - 1, at least 1)
};

struct Run8Control {
  std::string_view id;
  std::string_view label;
  std::uint16_t function_id = 0;
  Run8ControlKind kind = Run8ControlKind::Lever;
  std::uint8_t positions = 0;  // MultiPosition only
};

inline constexpr std::size_t kRun8ControlCount = 29;
// In the order the lookup searches it.
extern const std::array<Run8Control, kRun8ControlCount> kRun8Controls;

using Datagram = std::array<std::uint8_t, 5>;

struct Run8Config {
  std::string host;  // an IP address; no name is resolved
  std::uint16_t port = 0;
  bool audio = true;  // selects the header byte
};

class Run8Sender {
 public:
  // Binds a blocking UDP socket to 127.0.0.1 on a port the system chooses, for datagrams to
  // "{host}:{port}". Io when the socket cannot be bound or the target is no IP address and port.
  static common::Result<std::shared_ptr<const Run8Sender>, Run8Error> connect(
      boost::asio::any_io_executor executor, const Run8Config& config);

  // Sends one datagram for the control (number, id or label) at `value` (0 to 1).
  // UnknownControl before anything is sent; Io when the system refuses the datagram.
  common::Result<void, Run8Error> send_control(std::string_view control, double value) const;

  const boost::asio::ip::udp::endpoint& target() const { return target_; }
  // Where the datagrams come from, so that the receiver can tell them from the simulator's.
  boost::asio::ip::udp::endpoint local_endpoint() const;
  bool audio() const { return audio_; }

  Run8Sender(boost::asio::ip::udp::socket socket, boost::asio::ip::udp::endpoint target,
             bool audio);

 private:
  boost::asio::ip::udp::endpoint target_;
  // Synchronous sends on one socket may come from several threads at once.
  mutable boost::asio::ip::udp::socket socket_;
  bool audio_;
};

namespace sender {

// A decimal function id (one optional "+", at most 65535), else the first row whose id or
// label equals the text, ASCII case ignored; UnknownControl otherwise.
common::Result<std::uint16_t, Run8Error> lookup_control(std::string_view text);

// The catalogue row of a function id, or null.
const Run8Control* find_control(std::uint16_t function_id);

// The byte for `value` (clamped to 0..1) by the kind of the function's row (Lever without one).
// Halves round away from zero; NaN gives 0, or 127 for the reverser.
std::uint8_t value_byte(std::uint16_t function_id, double value);

Datagram encode_datagram(bool audio, std::uint16_t function_id, std::uint8_t value);

// "IPv4:port" or "[IPv6]:port"; the parser's message otherwise.
common::Result<boost::asio::ip::udp::endpoint, std::string> parse_socket_address(
    std::string_view text);

// A UDP socket of `executor` bound to `local`, or the system's error.
common::Result<boost::asio::ip::udp::socket, boost::system::error_code> bind_socket(
    boost::asio::any_io_executor executor, const boost::asio::ip::udp::endpoint& local);

// "127.0.0.1:50000", "[::1]:50000"
std::string endpoint_text(const boost::asio::ip::udp::endpoint& endpoint);

}  // namespace sender
}  // namespace run8_client
