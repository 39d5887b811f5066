// The one error type of the Run 8 link, with the texts that callers log and show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace boost::system {
class error_code;
}

namespace run8_client {

enum class Run8ErrorKind : std::uint8_t {
  Io,               // a socket or address error; `detail` is its text
  InvalidLength,    // a received datagram is not 5 bytes long
  InvalidChecksum,  // byte 4 is not the XOR of bytes 0 to 3
  InvalidHeader,    // byte 0 is neither 0xE0 nor 0x60
  UnknownControl,   // the looked-up text names no control; `detail` is that text
};

struct Run8Error {
  Run8ErrorKind kind = Run8ErrorKind::Io;
  std::string detail = {};
  std::size_t length = 0;     // InvalidLength
  std::uint8_t expected = 0;  // InvalidChecksum
  std::uint8_t received = 0;  // InvalidChecksum, InvalidHeader

  // "io error: ...", "invalid Run 8 packet length: expected 5 bytes, got 4", ...
  std::string message() const;
  friend bool operator==(const Run8Error&, const Run8Error&) = default;
};

// The log target of the Run 8 link.
inline constexpr std::string_view kLogTarget = "run8_client";

// A socket or address error.
Run8Error io_error(const boost::system::error_code& ec);

}  // namespace run8_client
