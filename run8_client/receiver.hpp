// Listens for UDP datagrams on a local address and hands each one, with its source, its bytes
// in hexadecimal and, when it is a valid Run 8 datagram, its decoded content, to every
// subscriber through a broadcast channel of 128 records. Datagrams from the program's own
// sender socket are not handed on, so that the simulator's state is not confused with what the
// program itself just sent.
//
//   auto receiver = co_await run8_client::Run8Receiver::spawn(rt, "127.0.0.1", 18888,
//                                                             sender->local_endpoint());
//   auto rx = (*receiver)->subscribe();
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"
#include "run8_client/error.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/runtime.hpp"

namespace run8_client {

inline constexpr std::size_t kDatagramBufferSize = 2048;
inline constexpr std::size_t kReceiverCapacity = 128;

struct Run8Datagram {
  std::string source;   // "127.0.0.1:50000"
  std::string raw_hex;  // lowercase, no separator
  // {"audio","function_id","packet_type":"control_echo_or_state","value"} when it decodes.
  std::optional<nlohmann::json> decoded;

  friend bool operator==(const Run8Datagram&, const Run8Datagram&) = default;
};

// {"source":..,"raw_hex":..,"decoded":.. or null}
nlohmann::json to_json(const Run8Datagram& datagram);

struct DecodedDatagram {
  bool audio = false;
  std::uint16_t function_id = 0;
  std::uint8_t value = 0;

  friend bool operator==(const DecodedDatagram&, const DecodedDatagram&) = default;
};

class Run8Receiver {
 public:
  // Binds a UDP socket to the first address that "{host}:{port}" resolves to and starts the
  // receive loop on `rt`. Io when nothing binds or the text resolves to no address.
  // Datagrams whose source is `own_sender` are not published.
  static runtime::Task<common::Result<std::unique_ptr<Run8Receiver>, Run8Error>> spawn(
      runtime::Runtime& rt, std::string host, std::uint16_t port,
      std::optional<boost::asio::ip::udp::endpoint> own_sender = std::nullopt);

  // Aborts the receive loop, which closes the socket.
  ~Run8Receiver();
  Run8Receiver(const Run8Receiver&) = delete;
  Run8Receiver& operator=(const Run8Receiver&) = delete;

  // A receiver of every record sent from now on.
  runtime::broadcast::Receiver<Run8Datagram> subscribe() const;
  const boost::asio::ip::udp::endpoint& local_endpoint() const { return local_; }

  Run8Receiver(runtime::broadcast::Sender<Run8Datagram> sender, runtime::JoinHandle<void> task,
               boost::asio::ip::udp::endpoint local);

 private:
  runtime::broadcast::Sender<Run8Datagram> sender_;
  runtime::JoinHandle<void> task_;
  boost::asio::ip::udp::endpoint local_;
};

namespace receiver {

// Length 5, then header 0xE0 or 0x60, then the checksum, in this order.
common::Result<DecodedDatagram, Run8Error> decode_datagram(std::span<const std::uint8_t> bytes);

// The record of one datagram as received from `source`.
Run8Datagram make_record(const boost::asio::ip::udp::endpoint& source,
                         std::span<const std::uint8_t> bytes);

}  // namespace receiver
}  // namespace run8_client
