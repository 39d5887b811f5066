/*
 * Builds the texts of Run 8 link errors, each from the fields its kind fills.
 */
#include "run8_client/error.hpp"

#include <fmt/format.h>

#include <boost/system/error_code.hpp>

namespace run8_client {

std::string Run8Error::message() const {
  switch (kind) {
    case Run8ErrorKind::Io:
      return "io error: " + detail;
    case Run8ErrorKind::InvalidLength:
      return fmt::format("invalid Run 8 packet length: expected 5 bytes, got {}", length);
    // The width 4 includes the "0x", so 5 prints as 0x05.
    case Run8ErrorKind::InvalidChecksum:
      return fmt::format("invalid Run 8 packet checksum: expected {:#04x}, got {:#04x}", expected,
                         received);
    case Run8ErrorKind::InvalidHeader:
      return fmt::format("invalid Run 8 packet header: {:#04x}", received);
    case Run8ErrorKind::UnknownControl:
      return "unknown Run 8 function id/control: " + detail;
  }
  // Reached only by a value outside the enum; without a default, compilers can warn about an
  // unhandled kind.
  return {};
}

Run8Error io_error(const boost::system::error_code& ec) {
  return Run8Error{Run8ErrorKind::Io, ec.message()};
}

}  // namespace run8_client
