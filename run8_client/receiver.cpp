/*
 * Listens on a UDP socket for Run 8 datagrams and broadcasts them as records holding the source,
 * the bytes in hex and, where they pass the checks, the decoded fields. spawn resolves the host,
 * binds the first address that works and hands the socket to receive_loop, which runs as a task of
 * its own. The Run8Receiver keeps a sender of the same channel for subscribe, and its destructor
 * aborts the task. A datagram that fails decoding is still broadcast, so subscribers must expect
 * an empty decoded part.
 */
#include "run8_client/receiver.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "logging/logging.hpp"
#include "run8_client/sender.hpp"
#include "runtime/timer.hpp"

namespace run8_client {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Makes an awaited operation return its error code in a tuple instead of throwing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// After a failed receive, so that a lasting fault neither spins nor floods the log.
constexpr std::chrono::milliseconds kReceiveRetryPause{200};

runtime::Task<std::vector<udp::endpoint>> resolve(const std::string& host, std::uint16_t port) {
  // An IP address is used as it is; only a name is looked up.
  if (auto direct = sender::parse_socket_address(host + ":" + std::to_string(port))) {
    co_return std::vector<udp::endpoint>{*direct};
  }
  udp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port), kTuple);
  std::vector<udp::endpoint> out;
  // A failed lookup gives an empty list, which spawn reports as resolving to no address.
  if (ec) co_return out;
  for (const auto& entry : results) out.push_back(entry.endpoint());
  co_return out;
}

runtime::Task<void> receive_loop(udp::socket socket,
                                 runtime::broadcast::Sender<Run8Datagram> records,
                                 std::optional<udp::endpoint> own_sender) {
  // One byte more than the largest datagram taken: a longer one fills it and is known as such.
  std::vector<std::uint8_t> buffer(kDatagramBufferSize + 1);
  udp::endpoint source;
  for (;;) {
    auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), source, kTuple);
    // An aborted operation means the wait was cancelled or the socket closed, so the loop ends;
    // other errors are retried after a pause.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      LOG_WARN(kLogTarget, "Run 8 receive failed; retrying", {{"error", ec.message()}});
      co_await runtime::sleep(kReceiveRetryPause);
      continue;
    }
    if (n > kDatagramBufferSize) {
      LOG_DEBUG(kLogTarget, "Run 8 datagram too long; dropped",
                {{"source", sender::endpoint_text(source)}});
      continue;
    }
    // Skips datagrams from the program's own sending socket; both address and port must match.
    if (own_sender && source == *own_sender) continue;
    // Nobody subscribed is fine: the record is dropped.
    (void)records.send(receiver::make_record(source, {buffer.data(), n}));
  }
}

}  // namespace

nlohmann::json to_json(const Run8Datagram& datagram) {
  nlohmann::json out = nlohmann::json::object();
  out["source"] = datagram.source;
  out["raw_hex"] = datagram.raw_hex;
  // The key "decoded" is present either way, as null when decoding failed.
  out["decoded"] = datagram.decoded ? *datagram.decoded : nlohmann::json();
  return out;
}

namespace receiver {

common::Result<DecodedDatagram, Run8Error> decode_datagram(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 5) {
    Run8Error e{Run8ErrorKind::InvalidLength};
    e.length = bytes.size();
    return common::unexpected(std::move(e));
  }
  if (bytes[0] != 0xE0 && bytes[0] != 0x60) {
    Run8Error e{Run8ErrorKind::InvalidHeader};
    e.received = bytes[0];
    return common::unexpected(std::move(e));
  }
  const auto checksum = static_cast<std::uint8_t>(bytes[0] ^ bytes[1] ^ bytes[2] ^ bytes[3]);
  if (checksum != bytes[4]) {
    Run8Error e{Run8ErrorKind::InvalidChecksum};
    e.expected = checksum;
    e.received = bytes[4];
    return common::unexpected(std::move(e));
  }
  // The function id is sent high byte first. For E0 01 02 05 E6 the checksum is E0^01^02^05 = E6,
  // and the result is audio true, function id 0x0102 = 258 and value 5.
  return DecodedDatagram{bytes[0] == 0xE0, static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]),
                         bytes[3]};
}

Run8Datagram make_record(const udp::endpoint& source, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  Run8Datagram record{sender::endpoint_text(source), {}, std::nullopt};
  record.raw_hex.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    record.raw_hex.push_back(kDigits[b >> 4]);
    record.raw_hex.push_back(kDigits[b & 0x0F]);
  }
  // The reason for a failed decode is dropped here; raw_hex still shows the bytes.
  if (auto decoded = decode_datagram(bytes)) {
    record.decoded = nlohmann::json{{"packet_type", "control_echo_or_state"},
                                    {"audio", decoded->audio},
                                    {"function_id", decoded->function_id},
                                    {"value", decoded->value}};
  }
  return record;
}

}  // namespace receiver

Run8Receiver::Run8Receiver(runtime::broadcast::Sender<Run8Datagram> sender,
                           runtime::JoinHandle<void> task, udp::endpoint local)
    : sender_(std::move(sender)), task_(std::move(task)), local_(std::move(local)) {}

Run8Receiver::~Run8Receiver() { task_.abort(); }

runtime::broadcast::Receiver<Run8Datagram> Run8Receiver::subscribe() const {
  return sender_.subscribe();
}

runtime::Task<common::Result<std::unique_ptr<Run8Receiver>, Run8Error>> Run8Receiver::spawn(
    runtime::Runtime& rt, std::string host, std::uint16_t port,
    std::optional<udp::endpoint> own_sender) {
  const std::vector<udp::endpoint> addresses = co_await resolve(host, port);
  if (addresses.empty()) {
    co_return common::unexpected(Run8Error{
        Run8ErrorKind::Io,
        "invalid input: " + host + ":" + std::to_string(port) + " resolves to no address"});
  }
  boost::system::error_code ec;
  // The first address that binds ends the function, so own_sender is moved at most once. If none
  // binds, ec holds the error of the last one tried.
  for (const udp::endpoint& address : addresses) {
    auto bound = sender::bind_socket(rt.executor(), address);
    if (!bound) {
      ec = bound.error();
      continue;
    }
    udp::socket socket = std::move(*bound);
    // Read before the socket moves into the task. It gives the port really bound, which matters
    // when port 0 asks the system to choose.
    const udp::endpoint local = socket.local_endpoint(ec);
    // The first receiver goes at once; subscribers see what is sent after they subscribe.
    auto records = runtime::broadcast::channel<Run8Datagram>(kReceiverCapacity).first;
    // The loop gets a copy of the sender, and the original goes to the Run8Receiver below, so both
    // serve one channel.
    auto task = rt.spawn(receive_loop(std::move(socket), records, std::move(own_sender)));
    co_return std::make_unique<Run8Receiver>(std::move(records), std::move(task), local);
  }
  LOG_WARN(kLogTarget, "Run 8 receiver could not bind",
           {{"address", host + ":" + std::to_string(port)}, {"error", ec.message()}});
  co_return common::unexpected(io_error(ec));
}

}  // namespace run8_client
