// A pull reader of JSON text for the answer decoders: it reports faults the way the game's
// answers are described to users ("missing field `Result` at line 1 column 15"), keeps the
// order of object members so that records can refuse a key given twice, and limits nesting
// to 127 levels. Not part of the client's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsw_client::json_reader {

// A decoding fault with its full description. Thrown inside the decoders only; every
// public decoder turns it into TswError::decode.
struct Failure {
  std::string description;
};

inline constexpr int kMaxDepth = 127;

// How an unexpected value is named in "invalid type: {}, expected {}".
std::string describe(const nlohmann::json& value);
std::string describe_float(double value);

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The next byte after white space, without taking it.
  std::optional<unsigned char> peek_ws();
  void eat() { ++index_; }

  // A fault at the byte just looked at, or at the current position.
  [[noreturn]] void peek_error(const std::string& message) const;
  [[noreturn]] void error(const std::string& message) const;

  // Only white space may follow the document.
  void end();
  void enter();
  void leave() { --depth_; }

  // Any value, as a JSON value (members given twice keep the last value).
  nlohmann::json value();
  // A value that is expected to be of a record's type but is not: describes it (taking
  // scalars, leaving containers) and fails with "invalid type: {}, expected {}".
  [[noreturn]] void invalid_type(const std::string& expected);

  // Object members, after "{" was taken: the next key (false at "}", which stays), then
  // colon() before its value; object_end() takes the "}".
  bool next_key(bool& first, std::string& key);
  void colon();
  void object_end();
  // Array elements, after "[" was taken: false at "]", which stays.
  bool next_element(bool& first);
  void array_end();

  // Typed field values; a wrong JSON type fails with the expected part given.
  std::string string_value();                    // "a string"
  std::optional<std::string> optional_string();  // null: nothing
  bool bool_value();                             // "a boolean"
  std::uint32_t u32_value();                     // "u32"
  nlohmann::json::object_t object_map();         // "a map"

  bool at_null();  // true (and the null taken) when the next value is null

 private:
  std::string string_after_quote();
  nlohmann::json number();
  void ident(std::string_view rest);
  std::string position(std::size_t index) const;

  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = 0;
};

// One field of a record: its key, whether it must be present in the object form, and how
// its value is read (the same in both forms).
struct Field {
  std::string_view key;
  bool required = true;
  std::function<void(Reader&)> read;
};

// Reads a record named like "struct GetResponse" in its object form (unknown members are
// skipped, a field given twice and a missing required field fail) or its array form (the
// fields in order; at least `min_elements` of them).
void read_record(Reader& reader, std::string_view name, std::vector<Field>& fields,
                 std::size_t min_elements);

// Runs a decoder over a whole document: the value, then only white space.
template <class T, class F>
T read_document(std::string_view text, F&& decode) {
  Reader reader(text);
  T out = decode(reader);
  reader.end();
  return out;
}

}  // namespace tsw_client::json_reader
