/*
 * Turns a control, given by number, id or label, and a value from 0 to 1 into a five-byte datagram
 * and sends it from a UDP socket bound to loopback. The text is resolved to a function id, the id
 * picks the catalogue row whose kind scales the value to a byte, and the packed bytes go to the
 * socket. The catalogue is constant, and the target and audio flag are set at construction, so
 * sends share only the socket. Connecting binds first and parses the target second, so a bad
 * target is reported only after a port was taken and released.
 */
#include "run8_client/sender.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>
#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>

#include "logging/logging.hpp"
#include "runtime/sockets.hpp"

namespace run8_client {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

using K = Run8ControlKind;

// Folds only A to Z, by adding 32, so the result does not depend on the locale and other bytes
// must match exactly. The length test also keeps b[i] in range.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Digits after one optional "+", as a number up to `max`; nothing else is trimmed or allowed.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  // A lone "+" becomes empty here and is refused by the next test. In "++1" the second sign stays,
  // and from_chars accepts no plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit: "16 " yields 16 but leaves end short
  // of the text, while "65536" sets ec for a 16-bit T. Without both tests a prefix would pass as a
  // whole number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Clamping after rounding gives the cast a whole number from 0 to top, so top must not exceed 255.
// The caller has to deal with NaN first, since the clamp does not remove it.
std::uint8_t round_into(double scaled, double top) {
  return static_cast<std::uint8_t>(std::clamp(std::round(scaled), 0.0, top));
}

}  // namespace

// Function ids have gaps (16 is followed by 18, 57 by 100), so rows are found by search and not by
// index. kRun8ControlCount must match the rows: set too high, the spare rows would have empty
// names and function id 0, and an empty text would match them.
const std::array<Run8Control, kRun8ControlCount> kRun8Controls = {{
    {"run8_alerter", "Alerter", 1, K::Momentary, 0},
    {"run8_bell", "Bell", 2, K::Toggle, 0},
    {"run8_distance_counter", "Distance Counter", 3, K::MultiPosition, 3},
    {"run8_dynamic_brake", "Dynamic Brake Lever", 4, K::Lever, 0},
    {"run8_headlight_front", "Headlight Front", 5, K::MultiPosition, 3},
    {"run8_headlight_rear", "Headlight Rear", 6, K::MultiPosition, 3},
    {"run8_mu_headlight", "MU Headlight Switch", 7, K::MultiPosition, 5},
    {"run8_horn", "Horn", 8, K::Momentary, 0},
    {"run8_independent_brake", "Independent Brake Lever", 9, K::Lever, 0},
    {"run8_bailoff", "Independent Bailoff", 10, K::Momentary, 0},
    {"run8_isolation_switch", "Isolation Switch", 11, K::MultiPosition, 3},
    {"run8_park_brake_set", "Park-Brake Set", 12, K::Momentary, 0},
    {"run8_park_brake_release", "Park-Brake Release", 13, K::Momentary, 0},
    {"run8_reverser", "Reverser Lever", 14, K::Reverser, 0},
    {"run8_sander", "Sander", 15, K::Momentary, 0},
    {"run8_throttle", "Throttle Lever", 16, K::ThrottleNotch, 0},
    {"run8_train_brake", "Train Brake Lever", 18, K::Lever, 0},
    {"run8_wiper", "Wiper Switch", 19, K::MultiPosition, 4},
    {"run8_cab_light", "Cab Light Switch", 41, K::Toggle, 0},
    {"run8_step_light", "Step Light Switch", 42, K::Toggle, 0},
    {"run8_gauge_light", "Gauge Light Switch", 43, K::Toggle, 0},
    {"run8_eot_emergency_stop", "EOT Emergency Stop", 44, K::Momentary, 0},
    {"run8_engine_start", "Engine Start", 50, K::Momentary, 0},
    {"run8_engine_stop", "Engine Stop", 51, K::Momentary, 0},
    {"run8_hep_switch", "HEP Switch", 52, K::Toggle, 0},
    {"run8_slow_speed_toggle", "Slow Speed Toggle", 55, K::Toggle, 0},
    {"run8_slow_speed_increase", "Slow Speed Increase", 56, K::Momentary, 0},
    {"run8_slow_speed_decrease", "Slow Speed Decrease", 57, K::Momentary, 0},
    {"run8_combined_throttle_dynamic", "Combined Throttle/Dynamic Brake", 100, K::Lever, 0},
}};

namespace sender {

common::Result<std::uint16_t, Run8Error> lookup_control(std::string_view text) {
  // A number wins over names and is returned without a look in the catalogue, so "17" gives 17
  // although no row has it. "65536" fails the parse, is then compared with the names, and ends as
  // UnknownControl.
  if (auto id = parse_unsigned<std::uint16_t>(text)) return *id;
  for (const Run8Control& row : kRun8Controls) {
    if (ascii_equal_ignoring_case(text, row.id) || ascii_equal_ignoring_case(text, row.label)) {
      return row.function_id;
    }
  }
  return common::unexpected(Run8Error{Run8ErrorKind::UnknownControl, std::string(text)});
}

// The pointer leads into the static table and is not the caller's to free. Null is an ordinary
// answer, because lookup_control lets through numbers that have no row.
const Run8Control* find_control(std::uint16_t function_id) {
  for (const Run8Control& row : kRun8Controls) {
    if (row.function_id == function_id) return &row;
  }
  return nullptr;
}

std::uint8_t value_byte(std::uint16_t function_id, double value) {
  const Run8Control* row = find_control(function_id);
  // Only a row can supply MultiPosition, which is why that case below reads row->positions without
  // a null test.
  const Run8ControlKind kind = row ? row->kind : K::Lever;
  // This has to come before the clamp, which would pass NaN on to the cast. For the reverser 0 is
  // one end of the range, so NaN gives the middle byte instead.
  if (std::isnan(value)) return kind == K::Reverser ? 127 : 0;
  const double v = std::clamp(value, 0.0, 1.0);
  switch (kind) {
    case K::Momentary:
    case K::Toggle:
      return v > 0.5 ? 255 : 0;
    case K::Lever:
      return round_into(v * 255.0, 255.0);
    case K::ThrottleNotch:
      // The first notch begins at 1/16: 0.0625 x 8 = 0.5 rounds up to 1, while 0.06 x 8 = 0.48
      // gives 0.
      return round_into(v * 8.0, 8.0);
    case K::Reverser:
      return v < 0.25 ? 0 : (v > 0.75 ? 255 : 127);
    case K::MultiPosition: {
      // Four positions give 3 steps, so 0.5 x 3 = 1.5 becomes 2. The minimum of 1 keeps a row with
      // 0 positions from handing the clamp an upper bound of -1.
      const double steps = std::max(1, static_cast<int>(row->positions) - 1);
      return round_into(v * steps, steps);
    }
  }
  return 0;
}

Datagram encode_datagram(bool audio, std::uint16_t function_id, std::uint8_t value) {
  Datagram d{static_cast<std::uint8_t>(audio ? 0xE0 : 0x60),
             static_cast<std::uint8_t>(function_id >> 8),
             static_cast<std::uint8_t>(function_id & 0xFF), value, 0};
  // Needs the first four bytes in place. For function 16 at byte 4 with audio, E0 ^ 00 ^ 10 ^ 04 =
  // F4; without audio the header 60 gives 74.
  d[4] = static_cast<std::uint8_t>(d[0] ^ d[1] ^ d[2] ^ d[3]);
  return d;
}

common::Result<udp::endpoint, std::string> parse_socket_address(std::string_view text) {
  constexpr std::string_view kInvalid = "invalid socket address syntax";
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return common::unexpected(std::string(kInvalid));
    // In "[::1]:0" the "]:" is found at 4, so the host is the 3 characters from 1, "::1", and the
    // port starts at 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon splits "::1:18888" into "::1" and "18888". The host then fails as IPv4 below,
    // so an IPv6 address passes only in brackets.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return common::unexpected(std::string(kInvalid));
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  const bool bracketed = !text.empty() && text.front() == '[';
  boost::system::error_code ec;
  asio::ip::address address;
  if (bracketed) {
    address = asio::ip::make_address_v6(std::string(host), ec);
  } else {
    address = asio::ip::make_address_v4(std::string(host), ec);
  }
  // Digits only: the "+" that the function id lookup allows is no part of an address.
  const bool digits = !port.empty() && port.front() != '+';
  auto number = digits ? parse_unsigned<std::uint16_t>(port) : std::nullopt;
  // Address and port errors are tested together and give the same message, so a caller cannot tell
  // which part was wrong.
  if (ec || !number) return common::unexpected(std::string(kInvalid));
  return udp::endpoint(address, *number);
}

common::Result<udp::socket, boost::system::error_code> bind_socket(asio::any_io_executor executor,
                                                                   const udp::endpoint& local) {
  udp::socket socket(std::move(executor));
  boost::system::error_code ec = runtime::open_cloexec(socket, local.protocol());
  // Binding only after a successful open keeps the first error in ec; a bind on an unopened socket
  // would overwrite it.
  if (!ec) socket.bind(local, ec);
  if (ec) return common::unexpected(ec);
  return socket;
}

std::string endpoint_text(const udp::endpoint& endpoint) {
  std::ostringstream text;
  text << endpoint;
  return text.str();
}

}  // namespace sender

// Takes over a socket that must already be open and bound, as connect provides it.
Run8Sender::Run8Sender(udp::socket socket, udp::endpoint target, bool audio)
    : target_(std::move(target)), socket_(std::move(socket)), audio_(audio) {}

// No datagram leaves here: success means a bound socket and a well-formed target, not that
// anything listens there.
common::Result<std::shared_ptr<const Run8Sender>, Run8Error> Run8Sender::connect(
    asio::any_io_executor executor, const Run8Config& config) {
  auto bound = sender::bind_socket(std::move(executor),
                                   udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  if (!bound) return common::unexpected(io_error(bound.error()));
  udp::socket socket = std::move(*bound);
  // Asio's synchronous sends already block; the socket is a plain blocking one.
  auto target = sender::parse_socket_address(config.host + ":" + std::to_string(config.port));
  if (!target) {
    boost::system::error_code ec;
    // The overload with ec does not throw, and its result is dropped so that the caller gets the
    // parse message.
    socket.close(ec);
    return common::unexpected(Run8Error{Run8ErrorKind::Io, std::move(target).error()});
  }
  LOG_INFO(kLogTarget, "Run 8 UDP client connected",
           {{"target", sender::endpoint_text(*target)}, {"audio", config.audio}});
  return std::make_shared<const Run8Sender>(std::move(socket), *target, config.audio);
}

common::Result<void, Run8Error> Run8Sender::send_control(std::string_view control,
                                                         double value) const {
  auto id = sender::lookup_control(control);
  if (!id) return common::unexpected(std::move(id).error());
  const Datagram datagram = sender::encode_datagram(audio_, *id, sender::value_byte(*id, value));
  boost::system::error_code ec;
  // The 0 is the flags argument, needed to reach the overload that reports failure in ec instead
  // of throwing. Success means only that the system took the datagram, not that it arrived.
  socket_.send_to(asio::buffer(datagram), target_, 0, ec);
  if (ec) return common::unexpected(io_error(ec));
  return {};
}

udp::endpoint Run8Sender::local_endpoint() const {
  boost::system::error_code ec;
  // On failure Asio returns a default endpoint, with port 0, instead of throwing.
  return socket_.local_endpoint(ec);
}

}  // namespace run8_client
