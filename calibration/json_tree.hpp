// The JSON plumbing of the calibration records: a parsed tree that keeps every member in order
// (so that a member given twice can be refused) with the text offset where each value ends (for
// the line and column of an error), the readers of its scalar kinds, and a writer that gives the
// stored forms: two-space indentation or none, 32-bit floats in their shortest form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/timestamp.hpp"

namespace calibration::detail {

struct JsonMember;

struct JsonValue {
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Int: negative integers
  std::uint64_t uint_value = 0;  // Uint: integers from 0
  double float_value = 0.0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;  // in document order, repeats kept
  std::size_t end = 0;  // offset just past the value in its text; 0 when not read from text
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// A reading failure: the message and where in the text the reader stopped.
struct DecodeError {
  std::string message;
  std::size_t offset = 0;
};

// Parses one JSON value with nothing but JSON whitespace around it; the error text carries the
// line and column.
common::Result<JsonValue, std::string> parse_json_text(std::string_view text);
// The same tree from a parsed JSON value (offsets 0).
JsonValue from_json_value(const nlohmann::json& value);
// " at line L column C" for an offset into text.
std::string position_suffix(std::string_view text, std::size_t offset);
bool is_valid_utf8(std::string_view text);

// What a value is, as the readers' messages name it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const JsonValue& v);
DecodeError invalid_type(const JsonValue& v, std::string_view expected);

common::Result<float, DecodeError> read_f32(const JsonValue& v);
common::Result<bool, DecodeError> read_bool(const JsonValue& v);
common::Result<std::string, DecodeError> read_string(const JsonValue& v);
// Integers from 0 to max; `name` is the type named in messages ("u16", "u32").
common::Result<std::uint64_t, DecodeError> read_unsigned(const JsonValue& v, std::uint64_t max,
                                                         std::string_view name);
// An RFC 3339 date-time with any offset, as UTC.
common::Result<common::UtcTime, DecodeError> read_timestamp(const JsonValue& v);

// The shortest decimal that reads back as the same 32-bit float, whole values with ".0"
// (finite values only; the writer puts null for the others).
std::string f32_text(float v);
// The 64-bit value of that text, so that a JSON value tree writes the short form too.
double f32_as_double(float v);

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty) : pretty_(pretty) { out_.reserve(128); }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);
  void string(std::string_view s);
  void boolean(bool b);
  void unsigned_number(std::uint64_t n);
  // A value that is not finite has no JSON number form and is written as null.
  void f32(float v);
  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void newline_indent();

  bool pretty_;
  std::string out_;
  std::vector<std::size_t> counts_;  // values written so far in each open container
  bool after_key_ = false;
};

}  // namespace calibration::detail
