/*
 * Builds an error's text by appending its detail to the fixed text of its kind, which is empty for
 * Tsc.
 */
#include "dispatcher/error.hpp"

namespace dispatcher {

std::string_view message(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::TscNotActive:
      return "TSC RailDriver connector is not active";
    case ErrorKind::Tsc:
      return "";
  }
  return "";
}

std::string Error::message() const {
  std::string text(dispatcher::message(kind));
  text += detail;
  return text;
}

}  // namespace dispatcher
