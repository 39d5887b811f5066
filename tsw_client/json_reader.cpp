/*
 * Reads JSON text from front to back in one pass, either into a generic json value or straight
 * into typed fields, and words each fault with its line and column. The methods share one cursor,
 * index_, and a nesting count, depth_. They look at the next byte with peek_ws() and consume it
 * only once they know it belongs to them. Faults are thrown as Failure, so no method returns a
 * partial result. Containers are read by a fixed sequence: enter, eat the bracket, loop over
 * next_key or next_element, then the matching end call and leave.
 */
#include "tsw_client/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tsw_client::json_reader {

namespace {

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Returns -1 for a byte that is no hex digit, which the escape reader turns into a fault.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; string_after_quote() sees to both.
// Example: 0xE9 takes the two-byte branch and gives 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A text in the quoted, escaped form used in fault descriptions.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Unsigned, because a plain char may be signed: bytes from 0x80 up would then be negative and
    // be escaped as control characters. As it is, UTF-8 sequences are copied whole.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

// Fixed notation never uses an exponent, so the largest double needs 309 digits, which the buffer
// holds. A whole number gets ".0" added, so that 1e3 reads as 1000.0 and cannot be mistaken for an
// integer.
std::string describe_float(double value) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out = ec == std::errc() ? std::string(buf, end) : std::to_string(value);
  if (out.find('.') == std::string::npos && std::isfinite(value)) out += ".0";
  return out;
}

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + describe_float(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + debug_quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Lines count from 1 and columns count bytes, not characters. The text is scanned again from its
// start, a cost paid only when a fault is reported.
std::string Reader::position(std::size_t index) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

// For faults in the byte that was looked at but not consumed, hence the +1. In "[1 2]" the cursor
// stands at index 3 when the "2" is refused, giving column 4. At the end of the text the position
// is held to its length.
void Reader::peek_error(const std::string& message) const {
  throw Failure{message + position(std::min(index_ + 1, text_.size()))};
}

// For faults found after consuming: index_ is already past the last byte read, so as a column it
// names that byte.
void Reader::error(const std::string& message) const { throw Failure{message + position(index_)}; }

// Consumes the white space but not the byte it returns, so calling it twice gives the same answer.
// An empty result means the end of the text; a zero byte is still a byte.
std::optional<unsigned char> Reader::peek_ws() {
  while (index_ < text_.size() && is_ws(static_cast<unsigned char>(text_[index_]))) ++index_;
  if (index_ >= text_.size()) return std::nullopt;
  return static_cast<unsigned char>(text_[index_]);
}

void Reader::end() {
  if (peek_ws()) peek_error("trailing characters");
}

// Bounds the recursion of value(), so deeply nested input ends in a fault rather than exhausting
// the stack. Callers enter before eating the bracket, which makes the fault point at that bracket.
void Reader::enter() {
  if (++depth_ > kMaxDepth) peek_error("recursion limit exceeded");
}

// Matches the rest of a literal whose first letter the caller has consumed. What follows the
// literal is not looked at: in "nullx" the "x" is left for the next reader.
void Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) error("EOF while parsing a value");
    if (text_[index_++] != expected) error("expected ident");
  }
}

// Starts after the opening quote and consumes the closing one. Escapes are decoded and everything
// else is copied, once its UTF-8 has been checked.
std::string Reader::string_after_quote() {
  std::string out;
  for (;;) {
    if (index_ >= text_.size()) error("EOF while parsing a string");
    auto c = static_cast<unsigned char>(text_[index_++]);
    if (c == '"') return out;
    if (c == '\\') {
      if (index_ >= text_.size()) error("EOF while parsing a string");
      auto e = static_cast<unsigned char>(text_[index_++]);
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // Exactly four digits are taken, so a fifth one is ordinary text.
          auto hex4 = [&]() -> char32_t {
            char32_t v = 0;
            for (int k = 0; k < 4; ++k) {
              if (index_ >= text_.size()) error("EOF while parsing a string");
              int d = hex_value(static_cast<unsigned char>(text_[index_++]));
              if (d < 0) error("invalid escape");
              v = v * 16 + static_cast<char32_t>(d);
            }
            return v;
          };
          char32_t cp = hex4();
          // A low surrogate may only come second in a pair, so meeting one first is a fault.
          if (cp >= 0xDC00 && cp <= 0xDFFF) error("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
              if (index_ >= text_.size()) error("EOF while parsing a string");
              error("unexpected end of hex escape");
            }
            index_ += 2;
            char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          error("invalid escape");
      }
      continue;
    }
    if (c < 0x20) error("control character (\\u0000-\\u001F) found while parsing a string");
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // One UTF-8 sequence, checked.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // Length 0 covers stray continuation bytes and 0xC0 and 0xC1, which could only begin overlong
    // forms; lead bytes above 0xF4 would pass 0x10FFFF. The lead byte is already consumed, so the
    // sequence starts at index_ - 1. The length check must precede the loop, which reads without
    // checking bounds.
    if (len == 0 || c > 0xF4 || index_ - 1 + len > text_.size())
      error("invalid unicode code point");
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto n = static_cast<unsigned char>(text_[index_ - 1 + k]);
      if ((n & 0xC0) != 0x80) error("invalid unicode code point");
      cp = (cp << 6) | (n & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode. Two-byte sequences need no
    // such test, as the smallest lead byte, 0xC2, already gives at least 0x80.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      error("invalid unicode code point");
    }
    out.append(text_.substr(index_ - 1, len));
    index_ += len - 1;
  }
}

// The cursor must stand on "-" or a digit, as the first byte is read without a bounds check. The
// grammar is checked by hand first, since from_chars accepts forms that JSON does not, such as
// leading zeros.
nlohmann::json Reader::number() {
  const std::size_t start = index_;
  bool negative = false;
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  // Gives -1 past the end, so the scan can look ahead freely and tell the end of the text from a
  // wrong byte.
  auto at = [&](std::size_t i) -> int {
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : -1;
  };
  if (at(index_) < 0) peek_error("EOF while parsing a value");
  if (!is_digit(static_cast<unsigned char>(at(index_)))) peek_error("invalid number");
  if (at(index_) == '0') {
    ++index_;
    if (at(index_) >= 0 && is_digit(static_cast<unsigned char>(at(index_))))
      peek_error("invalid number");
  } else {
    while (at(index_) >= 0 && is_digit(static_cast<unsigned char>(at(index_)))) ++index_;
  }
  bool is_float = false;
  if (at(index_) == '.') {
    is_float = true;
    ++index_;
    if (at(index_) < 0) peek_error("EOF while parsing a value");
    if (!is_digit(static_cast<unsigned char>(at(index_)))) peek_error("invalid number");
    while (at(index_) >= 0 && is_digit(static_cast<unsigned char>(at(index_)))) ++index_;
  }
  if (at(index_) == 'e' || at(index_) == 'E') {
    is_float = true;
    ++index_;
    if (at(index_) == '+' || at(index_) == '-') ++index_;
    if (at(index_) < 0) peek_error("EOF while parsing a value");
    if (!is_digit(static_cast<unsigned char>(at(index_)))) peek_error("invalid number");
    while (at(index_) >= 0 && is_digit(static_cast<unsigned char>(at(index_)))) ++index_;
  }
  std::string_view lexeme = text_.substr(start, index_ - start);
  // Negative integers are stored as signed and others as unsigned, a distinction u32_value()
  // relies on. One too large for 64 bits, such as 18446744073709551616, falls through and becomes
  // a double.
  if (!is_float) {
    if (negative) {
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
      (void)p;
      if (ec == std::errc()) return nlohmann::json(v);
    } else {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
      (void)p;
      if (ec == std::errc()) return nlohmann::json(v);
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
  (void)p;
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; only magnitudes too large are faults.
    bool tiny = false;
    // The error code does not say whether the number was too large or too small, so the exponent's
    // sign decides: 1e-400 gives zero, keeping the number's sign, while 1e400 is a fault.
    std::size_t e = lexeme.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < lexeme.size() && lexeme[e + 1] == '-') tiny = true;
    if (!tiny) error("number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || !std::isfinite(d)) {
    error("number out of range");
  }
  return nlohmann::json(d);
}

// Recurses for nested containers, each level counted by enter().
nlohmann::json Reader::value() {
  auto c = peek_ws();
  if (!c) peek_error("EOF while parsing a value");
  switch (*c) {
    case 'n':
      eat();
      ident("ull");
      return nullptr;
    case 't':
      eat();
      ident("rue");
      return true;
    case 'f':
      eat();
      ident("alse");
      return false;
    case '"':
      eat();
      return string_after_quote();
    case '[': {
      enter();
      eat();
      nlohmann::json array = nlohmann::json::array();
      bool first = true;
      while (next_element(first)) array.push_back(value());
      array_end();
      leave();
      return array;
    }
    case '{': {
      enter();
      eat();
      nlohmann::json object = nlohmann::json::object();
      bool first = true;
      std::string key;
      while (next_key(first, key)) {
        colon();
        // A repeated key replaces the earlier value, so the last one wins; read_record() instead
        // refuses a repeat of a field it knows.
        object[key] = value();
      }
      object_end();
      leave();
      return object;
    }
    default:
      if (*c == '-' || is_digit(*c)) return number();
      peek_error("expected value");
  }
}

void Reader::invalid_type(const std::string& expected) {
  auto c = peek_ws();
  if (!c) peek_error("EOF while parsing a value");
  std::string what;
  if (*c == '[')
    what = "sequence";
  else if (*c == '{')
    what = "map";
  else if (*c == 'n' || *c == 't' || *c == 'f' || *c == '"' || *c == '-' || is_digit(*c))
    what = describe(value());
  else
    peek_error("expected value");
  error("invalid type: " + what + ", expected " + expected);
}

// Returns true with the cursor just after the key, so the caller must call colon() next and then
// read the value. On false the closing brace is still unread, for object_end() to take. The caller
// sets first to true before the loop; it is cleared here.
bool Reader::next_key(bool& first, std::string& key) {
  auto c = peek_ws();
  if (!c) peek_error("EOF while parsing an object");
  if (*c == '}') {
    if (!first) {
      // "}" right after a comma was refused below; here it ends the object.
    }
    return false;
  }
  if (!first) {
    if (*c != ',') peek_error("expected `,` or `}`");
    eat();
    c = peek_ws();
    if (!c) peek_error("EOF while parsing a value");
    if (*c == '}') peek_error("trailing comma");
  }
  first = false;
  if (*c != '"') peek_error("key must be a string");
  eat();
  key = string_after_quote();
  return true;
}

void Reader::colon() {
  auto c = peek_ws();
  if (!c) peek_error("EOF while parsing an object");
  if (*c != ':') peek_error("expected `:`");
  eat();
}

void Reader::object_end() {
  auto c = peek_ws();
  if (!c) peek_error("EOF while parsing an object");
  if (*c == '}') {
    eat();
    return;
  }
  peek_error("trailing characters");
}

// Works like next_key(): true leaves the cursor at an element the caller must read, false leaves
// the bracket for array_end().
bool Reader::next_element(bool& first) {
  auto c = peek_ws();
  if (!c) peek_error("EOF while parsing a list");
  if (*c == ']') return false;
  if (!first) {
    if (*c != ',') peek_error("expected `,` or `]`");
    eat();
    c = peek_ws();
    if (!c) peek_error("EOF while parsing a value");
    if (*c == ']') peek_error("trailing comma");
  }
  first = false;
  return true;
}

// A caller may stop before the list is exhausted, as read_record() does after its last field. With
// one field, "[1,]" is then refused as a trailing comma and "[1,2]" as trailing characters.
void Reader::array_end() {
  auto c = peek_ws();
  if (!c) peek_error("EOF while parsing a list");
  if (*c == ']') {
    eat();
    return;
  }
  if (*c == ',') {
    eat();
    auto d = peek_ws();
    if (d && *d == ']') peek_error("trailing comma");
  }
  peek_error("trailing characters");
}

// Consumes only a null. Any other value stays unread for the caller, but a word that merely starts
// with "n" is a fault.
bool Reader::at_null() {
  auto c = peek_ws();
  if (!c || *c != 'n') return false;
  eat();
  ident("ull");
  return true;
}

std::string Reader::string_value() {
  auto c = peek_ws();
  if (c && *c == '"') {
    eat();
    return string_after_quote();
  }
  invalid_type("a string");
}

std::optional<std::string> Reader::optional_string() {
  if (at_null()) return std::nullopt;
  return string_value();
}

bool Reader::bool_value() {
  auto c = peek_ws();
  if (c && *c == 't') {
    eat();
    ident("rue");
    return true;
  }
  if (c && *c == 'f') {
    eat();
    ident("alse");
    return false;
  }
  invalid_type("a boolean");
}

std::uint32_t Reader::u32_value() {
  auto c = peek_ws();
  if (c && (*c == '-' || is_digit(*c))) {
    nlohmann::json n = number();
    // The unsigned test must come first, because is_number_integer() is true of unsigned values as
    // well. So 4294967296 and -1 are invalid values, while 1.0 is an invalid type even though it
    // is whole.
    if (n.is_number_unsigned()) {
      auto v = n.get<std::uint64_t>();
      if (v <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(v);
      error("invalid value: integer `" + std::to_string(v) + "`, expected u32");
    }
    if (n.is_number_integer()) {
      error("invalid value: integer `" + std::to_string(n.get<std::int64_t>()) + "`, expected u32");
    }
    error("invalid type: " + describe(n) + ", expected u32");
  }
  invalid_type("u32");
}

// Builds the bare map rather than a json value around it; as in value(), the last of repeated keys
// wins. An empty text also goes to invalid_type(), which reports the end of input.
nlohmann::json::object_t Reader::object_map() {
  auto c = peek_ws();
  if (!c || *c != '{') invalid_type("a map");
  enter();
  eat();
  nlohmann::json::object_t map;
  bool first = true;
  std::string key;
  while (next_key(first, key)) {
    colon();
    map[key] = value();
  }
  object_end();
  leave();
  return map;
}

// Accepts a record in two forms: an object, whose fields may come in any order, or an array, whose
// elements go to the fields by position. Each field's read function must consume exactly one
// value, or the loops lose their place. When a fault is thrown, fields read before it have already
// been filled.
void read_record(Reader& r, std::string_view name, std::vector<Field>& fields,
                 std::size_t min_elements) {
  auto c = r.peek_ws();
  if (!c) r.peek_error("EOF while parsing a value");
  if (*c == '{') {
    r.enter();
    r.eat();
    std::vector<bool> seen(fields.size(), false);
    bool first = true;
    std::string key;
    while (r.next_key(first, key)) {
      std::size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      if (i < fields.size()) {
        // Checked before the value is read, so the first value is not overwritten.
        if (seen[i]) r.error("duplicate field `" + key + "`");
        seen[i] = true;
        r.colon();
        fields[i].read(r);
      } else {
        r.colon();
        (void)r.value();  // skipped, but it must be well-formed all the same
      }
    }
    r.object_end();
    r.leave();
    // Runs after the closing brace, so the position given is the object's end, and the first
    // missing field in the order of the list is the one named.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i])
        r.error("missing field `" + std::string(fields[i].key) + "`");
    return;
  }
  if (*c == '[') {
    r.enter();
    r.eat();
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!r.next_element(first)) {
        // The required flags play no part in the array form; min_elements does. With three fields
        // and a minimum of 2, two elements pass and the third field is left unread, while one
        // element gives "invalid length 1".
        if (i >= min_elements) break;
        r.array_end();
        r.error("invalid length " + std::to_string(i) + ", expected " + std::string(name) +
                " with " + std::to_string(fields.size()) +
                (fields.size() == 1 ? " element" : " elements"));
      }
      fields[i].read(r);
    }
    r.array_end();
    r.leave();
    return;
  }
  r.invalid_type(std::string(name));
}

}  // namespace tsw_client::json_reader
