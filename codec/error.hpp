// The one error type of the codec: what went wrong (kind), the message in the reading
// framework's fixed wording, and where (YAML path, line and column) when the road knows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/value.hpp"
#include "common/result.hpp"

namespace codec {

enum class ErrorKind : std::uint8_t {
  Syntax,          // the YAML or JSON text is not well-formed
  Limit,           // nesting depth or alias expansion beyond the reader's limits
  InvalidType,     // "invalid type: {}, expected {}"
  InvalidValue,    // "invalid value: {}, expected {}"
  InvalidLength,   // "invalid length {}, expected {}"
  MissingField,    // "missing field `{}`"
  DuplicateField,  // "duplicate field `{}`"
  UnknownVariant,  // "unknown variant `{}`, expected {}"
  Message,         // any other reader text ("data did not match any variant of ...")
  Emit,            // the YAML emitter refused the output
};

// The fixed text of each kind, for logs and tests.
std::string_view kind_text(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::Message;
  // The reader's message without position, e.g. "missing field `id`".
  std::string message;
  // YAML only: the path of keys and list positions, e.g. "bindings[0].mode"; "" at the root.
  std::string path;
  // Line and column of the failure; line 0 when the road carries no positions (JSON values).
  Mark mark;
  // A libyaml error's context part, e.g. ", while parsing a block mapping at line 1 column 1".
  std::string context;

  // The full text as the user sees it: "bindings[0].mode: missing field `type` at line 3
  // column 5", "invalid type: null, expected a string at line 1 column 12", or the bare message.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

using Status = common::Result<void, Error>;

inline Error make_error(ErrorKind kind, std::string message) {
  Error e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

// The failure of every road at kMaxDepth, in the readers' wording.
inline Error depth_error() { return make_error(ErrorKind::Limit, "recursion limit exceeded"); }

}  // namespace codec
