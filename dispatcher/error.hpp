// The dispatcher's one error type: the Train Simulator Classic controller list. Each kind has a
// fixed text, followed by what it carries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dispatcher {

enum class ErrorKind : std::uint8_t {
  TscNotActive,  // no RailDriver connector is installed
  Tsc,           // the connector's own error; its text is the detail
};

struct Error {
  ErrorKind kind = ErrorKind::Tsc;
  std::string detail = {};

  // The fixed text of the kind followed by the detail.
  std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

std::string_view message(ErrorKind kind) noexcept;

}  // namespace dispatcher
