/*
 * Turns JSON text into a tree of JsonValue nodes, reads typed values out of such a tree, and
 * writes JSON text. parse_json_text runs the nlohmann SAX parser over a CountingIterator, and the
 * parser's events go to TreeBuilder, which stamps each node with the number of bytes consumed so
 * far, read through a cursor the two share. The read functions then check a node's kind and return
 * either the C++ value or a DecodeError carrying that node's end, a form of offset that
 * position_suffix turns into a line and column. JsonWriter works without the tree and places
 * commas and indentation from a stack of counts.
 */
#include "calibration/json_tree.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>

#include "codec/numbers.hpp"

namespace calibration::detail {
namespace {

// Walks the text for the JSON library and records how far it has read, so that each parsed
// value knows where it ends.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Points at the position shared with TreeBuilder, so the copies the parser makes of this
  // iterator still advance one and the same cursor.
  const char** cursor = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    *cursor = p;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
};

// Receives the parser's events in document order. A container is added to its parent when it opens
// and stays on stack_ until it closes, so the top of stack_ is where the next value belongs, and
// an empty stack means the value is the root. A callback that returns false stops the parse.
class TreeBuilder {
 public:
  using number_integer_t = std::int64_t;
  using number_unsigned_t = std::uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  TreeBuilder(const char* begin, const char* const* cursor) : begin_(begin), cursor_(cursor) {}

  bool null() { return add(JsonValue{}); }
  bool boolean(bool b) {
    JsonValue v;
    v.kind = JsonValue::Kind::Bool;
    v.boolean = b;
    return add(std::move(v));
  }
  // The library reports numbers with a minus sign here, so "-0" arrives as 0 and becomes Uint 0.
  // This keeps the rule that Kind::Int holds negative numbers only.
  bool number_integer(std::int64_t n) {
    JsonValue v;
    if (n >= 0) {
      v.kind = JsonValue::Kind::Uint;
      v.uint_value = static_cast<std::uint64_t>(n);
    } else {
      v.kind = JsonValue::Kind::Int;
      v.int_value = n;
    }
    return add(std::move(v));
  }
  bool number_unsigned(std::uint64_t n) {
    JsonValue v;
    v.kind = JsonValue::Kind::Uint;
    v.uint_value = n;
    return add(std::move(v));
  }
  // Also gets integers that do not fit in 64 bits, such as 18446744073709551616, which
  // read_unsigned then refuses as a wrong type.
  bool number_float(double d, const std::string&) {
    JsonValue v;
    v.kind = JsonValue::Kind::Float;
    v.float_value = d;
    return add(std::move(v));
  }
  bool string(std::string& s) {
    JsonValue v;
    v.kind = JsonValue::Kind::String;
    v.text = std::move(s);
    return add(std::move(v));
  }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(JsonValue::Kind::Object); }
  // Held only until the member's value arrives. add moves it out even when that value is an
  // object, so the keys inside a nested object can reuse the same field.
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonValue::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto pos = what.find("] "); !what.empty() && what[0] == '[' && pos != std::string::npos) {
      what.erase(0, pos + 2);
    }
    error_ = what;
    return false;
  }

  JsonValue root;
  std::string error_;

 private:
  std::size_t offset() const { return static_cast<std::size_t>(*cursor_ - begin_); }

  // Returns the node's address inside the tree so that open can push it on the stack. For a
  // container the end set here is only that of the opening bracket, and close overwrites it.
  JsonValue* add(JsonValue v) {
    v.end = offset();
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    JsonValue* parent = stack_.back();
    if (parent->kind == JsonValue::Kind::Array) {
      parent->items.push_back(std::move(v));
      return &parent->items.back();
    }
    // No search for an equal key is made, so {"a":1,"a":2} gives two members and the caller can
    // detect the repeat.
    parent->members.push_back(JsonMember{std::move(key_), std::move(v)});
    return &parent->members.back().value;
  }
  bool open(JsonValue::Kind kind) {
    JsonValue v;
    v.kind = kind;
    // Only the innermost open container grows, so the pointers on the stack stay valid.
    stack_.push_back(add(std::move(v)));
    return true;
  }
  bool close() {
    stack_.back()->end = offset();
    stack_.pop_back();
    return true;
  }

  const char* begin_;
  const char* const* cursor_;
  std::vector<JsonValue*> stack_;
  std::string key_;
};

// Appends s as a quoted JSON string. Quotes, backslashes and control characters are escaped; other
// bytes, UTF-8 sequences included, are copied unchanged.
void append_escaped(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

common::Result<JsonValue, std::string> parse_json_text(std::string_view text) {
  // The library would skip a byte-order mark; a stored file must not start with one.
  if (text.starts_with("\xEF\xBB\xBF"))
    return common::unexpected(std::string("expected value at line 1 column 1"));
  // Must outlive the parse, because the builder and both iterators keep its address.
  const char* cursor = text.data();
  TreeBuilder builder(text.data(), &cursor);
  CountingIterator first{text.data(), &cursor};
  CountingIterator last{text.data() + text.size(), &cursor};
  bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true);
  if (!ok)
    return common::unexpected(builder.error_.empty() ? std::string("invalid JSON")
                                                     : builder.error_);
  return std::move(builder.root);
}

// Recurses through the value and leaves every end at 0. The members come in the library's own key
// order, and a key repeated in the source text has already been merged there, so repeats cannot be
// detected on this path.
JsonValue from_json_value(const nlohmann::json& value) {
  JsonValue v;
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      v.kind = JsonValue::Kind::Bool;
      v.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer: {
      auto n = value.get<std::int64_t>();
      // Same rule as in TreeBuilder: a value built from a signed 5 becomes Uint, just as the text
      // "5" does.
      if (n >= 0) {
        v.kind = JsonValue::Kind::Uint;
        v.uint_value = static_cast<std::uint64_t>(n);
      } else {
        v.kind = JsonValue::Kind::Int;
        v.int_value = n;
      }
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      v.kind = JsonValue::Kind::Uint;
      v.uint_value = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      v.kind = JsonValue::Kind::Float;
      v.float_value = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      v.kind = JsonValue::Kind::String;
      v.text = value.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      v.kind = JsonValue::Kind::Array;
      for (const auto& item : value) v.items.push_back(from_json_value(item));
      break;
    case nlohmann::json::value_t::object:
      v.kind = JsonValue::Kind::Object;
      for (const auto& [k, item] : value.items())
        v.members.push_back(JsonMember{k, from_json_value(item)});
      break;
    default:
      break;  // null, binary, discarded
  }
  return v;
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  // serde-style: the line and column of the last character read.
  std::size_t last = offset == 0 ? 0 : std::min(offset, text.size()) - 1;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < last && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = offset == 0 ? 0 : last - line_start + 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Decodes each sequence to its code point, since the bit patterns alone do not rule out every
// invalid form. C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is accepted; C0 80 gives 0
// in two bytes and is refused as overlong.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string describe(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::Int:
      return "integer `" + std::to_string(v.int_value) + "`";
    case JsonValue::Kind::Uint:
      return "integer `" + std::to_string(v.uint_value) + "`";
    case JsonValue::Kind::Float: {
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, v.float_value);
      std::string s(buf, r.ptr);
      // Keeps a whole float distinct from an integer in messages: 5.0 prints as "5" and becomes
      // "5.0". The "n" in the set leaves "inf" and "nan" without a suffix.
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case JsonValue::Kind::String: {
      std::string s;
      append_escaped(s, v.text);
      return "string " + s;
    }
    case JsonValue::Kind::Array:
      return "sequence";
    case JsonValue::Kind::Object:
      return "map";
  }
  return "value";
}

DecodeError invalid_type(const JsonValue& v, std::string_view expected) {
  return {"invalid type: " + describe(v) + ", expected " + std::string(expected), v.end};
}

// Integers are accepted as well, so a file may hold 1 for 1.0. Null is refused, which means the
// null that JsonWriter::f32 puts for a value that is not finite does not read back.
common::Result<float, DecodeError> read_f32(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Int:
      return static_cast<float>(v.int_value);
    case JsonValue::Kind::Uint:
      return static_cast<float>(v.uint_value);
    case JsonValue::Kind::Float:
      return static_cast<float>(v.float_value);
    default:
      return common::unexpected(invalid_type(v, "f32"));
  }
}

common::Result<bool, DecodeError> read_bool(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::Bool) return common::unexpected(invalid_type(v, "a boolean"));
  return v.boolean;
}

common::Result<std::string, DecodeError> read_string(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::String) return common::unexpected(invalid_type(v, "a string"));
  return v.text;
}

// Separates a wrong range from a wrong type. With max 65535 and name "u16", 70000 gives "invalid
// value: integer `70000`, expected u16", while 5.0 gives "invalid type: floating point `5.0`,
// expected u16".
common::Result<std::uint64_t, DecodeError> read_unsigned(const JsonValue& v, std::uint64_t max,
                                                         std::string_view name) {
  if (v.kind == JsonValue::Kind::Uint && v.uint_value <= max) return v.uint_value;
  if (v.kind == JsonValue::Kind::Uint || v.kind == JsonValue::Kind::Int) {
    return common::unexpected(
        DecodeError{"invalid value: " + describe(v) + ", expected " + std::string(name), v.end});
  }
  return common::unexpected(invalid_type(v, name));
}

common::Result<common::UtcTime, DecodeError> read_timestamp(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::String) {
    return common::unexpected(invalid_type(v, "an RFC 3339 date and time string"));
  }
  auto t = common::parse_rfc3339(v.text);
  if (!t) return common::unexpected(DecodeError{t.error(), v.end});
  return *t;
}

std::string f32_text(float v) { return codec::format_f32_json(v); }

// Goes through the text because a direct cast keeps the float's rounding error: 0.1f would widen
// to 0.10000000149011612, whereas its text "0.1" reads back as the double 0.1.
double f32_as_double(float v) {
  auto text = codec::format_f32_json(v);
  double d = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

// The key takes the comma and indentation for the whole member; after_key_ then makes the value
// that must follow attach directly behind the colon.
void JsonWriter::key(std::string_view name) {
  before_value();
  append_escaped(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void JsonWriter::unsigned_number(std::uint64_t n) {
  before_value();
  out_ += std::to_string(n);
}

void JsonWriter::f32(float v) {
  before_value();
  out_ += std::isfinite(v) ? f32_text(v) : "null";
}

// before_value runs first so that the new container is counted in its parent; after the push it
// would count itself as its own first value.
void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  counts_.push_back(0);
}

// The count is popped before indenting, so the closing bracket lines up with the parent's level.
// An empty container stays on one line as {} or [].
void JsonWriter::close(char bracket) {
  bool had_values = counts_.back() > 0;
  counts_.pop_back();
  if (pretty_ && had_values) newline_indent();
  out_.push_back(bracket);
}

// Runs before each key and value. The count of the innermost container is tested before it is
// raised, so the first entry gets no comma and later ones do. A top-level value has no open
// container and gets neither comma nor line break.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) newline_indent();
}

void JsonWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(counts_.size() * 2, ' ');
}

}  // namespace calibration::detail
