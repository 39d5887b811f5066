/*
 * Turns an error into readable text: a fixed label for each kind, and a full sentence that joins
 * path, message, position and context, leaving out the parts that are unset.
 */
#include "codec/error.hpp"

namespace codec {

std::string_view kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Syntax:
      return "syntax error";
    case ErrorKind::Limit:
      return "limit exceeded";
    case ErrorKind::InvalidType:
      return "invalid type";
    case ErrorKind::InvalidValue:
      return "invalid value";
    case ErrorKind::InvalidLength:
      return "invalid length";
    case ErrorKind::MissingField:
      return "missing field";
    case ErrorKind::DuplicateField:
      return "duplicate field";
    case ErrorKind::UnknownVariant:
      return "unknown variant";
    case ErrorKind::Message:
      return "reader error";
    case ErrorKind::Emit:
      return "emitter error";
  }
  return "reader error";
}

std::string Error::to_string() const {
  std::string out;
  // An empty path and a bare "." both get no prefix, so the text then starts with the message.
  if (!path.empty() && path != ".") {
    out += path;
    out += ": ";
  }
  out += message;
  if (mark.line != 0) {
    out += " at line ";
    out += std::to_string(mark.line);
    out += " column ";
    out += std::to_string(mark.column);
  }
  out += context;
  return out;
}

}  // namespace codec
