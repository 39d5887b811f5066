#include "dispatcher/error.hpp"

namespace dispatcher {

std::string_view message(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::TscNotActive:
      return "TSC RailDriver connector is not active";
    case ErrorKind::Tsc:
      return "";
    case ErrorKind::InvalidConfig:
      return "invalid Open Rails client configuration: ";
    case ErrorKind::Http:
      return "http error: ";
    case ErrorKind::Url:
      return "url error: ";
    case ErrorKind::UnknownEndpoint:
      return "unknown Open Rails control endpoint: ";
  }
  return "";
}

std::string Error::message() const {
  std::string text(dispatcher::message(kind));
  text += detail;
  return text;
}

}  // namespace dispatcher
