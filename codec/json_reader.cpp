// Strict JSON text into a Value, with the JSON reader's error texts and positions: a line is
// counted from 1, a column is the byte offset in the line of the last character read (the
// "peek" errors name the next character instead).
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "codec/numbers.hpp"
#include "codec/read.hpp"

namespace codec {
namespace {

// Recursive descent over one text. i_, line_ and line_start_ move together, and each parse step
// leaves i_ just after what it consumed. The first error ends the parse and is handed up
// unchanged. An object serves one run, since nothing resets its counters, and it holds the limits
// by reference, so they must outlive it.
class JsonParser {
 public:
  JsonParser(std::string_view text, const JsonLimits& limits) : s_(text), limits_(limits) {}

  common::Result<Value, Error> run() {
    Value v;
    if (auto st = parse_value(v, 0); !st) return common::unexpected(std::move(st).error());
    // Only whitespace may follow the top value: "1 2" fails at column 3.
    skip_ws();
    if (i_ < s_.size()) return common::unexpected(peek_error("trailing characters"));
    return v;
  }

 private:
  // ---- positions ----
  Mark position() const { return Mark{line_, static_cast<std::uint32_t>(i_ - line_start_)}; }
  // Gives the position that eat() would leave behind if it took the next character. With i_ at 4
  // on the first line, position() says column 4 and this says 5. A newline counts as column 0 of
  // the following line, and at the end of the text there is no next character, so the last one
  // read is named.
  Mark peek_position() const {
    if (i_ >= s_.size()) return position();
    if (s_[i_] == '\n') return Mark{line_ + 1, 0};
    return Mark{line_, static_cast<std::uint32_t>(i_ - line_start_ + 1)};
  }
  Error error(std::string text) const {
    Error e = make_error(ErrorKind::Syntax, std::move(text));
    e.mark = position();
    return e;
  }
  Error peek_error(std::string text) const {
    Error e = make_error(ErrorKind::Syntax, std::move(text));
    e.mark = peek_position();
    return e;
  }

  bool at_end() const { return i_ >= s_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }
  // Line counting rests on this step, so a newline has to be consumed here and not by moving i_
  // directly. The caller must have ruled out the end of the text.
  void eat() {
    if (s_[i_] == '\n') {
      ++line_;
      line_start_ = i_ + 1;
    }
    ++i_;
  }
  void skip_ws() {
    while (!at_end()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        eat();
      } else {
        break;
      }
    }
  }

  // depth is the number of containers already open around this value, 0 at the top. On success i_
  // stands just past the value and out carries its marks.
  Status parse_value(Value& out, std::size_t depth) {
    // The counter moves only when a stop callback is set, and the callback is then asked at values
    // 256, 512 and so on.
    if (limits_.stop && ++values_ % kStopCheckEvery == 0 && limits_.stop()) {
      return common::unexpected(limit(error("deadline passed while decoding")));
    }
    skip_ws();
    if (at_end()) return common::unexpected(peek_error("EOF while parsing a value"));
    // Taken after the whitespace, so the marks name the first and last characters of the value:
    // two spaces and then true give columns 3 and 6.
    const Mark start = peek_position();
    switch (peek()) {
      case 'n':
        if (auto st = ident("null"); !st) return st;
        out = Value::null();
        break;
      case 't':
        if (auto st = ident("true"); !st) return st;
        out = Value::boolean(true);
        break;
      case 'f':
        if (auto st = ident("false"); !st) return st;
        out = Value::boolean(false);
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (auto st = number(out); !st) return st;
        break;
      case '"': {
        eat();
        std::string text;
        if (auto st = string(text); !st) return st;
        out = Value::text(std::move(text));
        break;
      }
      case '[':
        // Checked before the bracket is consumed, which also bounds this parser's own recursion.
        // With max_depth 2, "[[1]]" passes and "[[[" fails at column 3, the third bracket.
        if (depth + 1 > limits_.max_depth) {
          return common::unexpected(limit(peek_error("recursion limit exceeded")));
        }
        eat();
        if (auto st = list(out, depth + 1); !st) return st;
        break;
      case '{':
        if (depth + 1 > limits_.max_depth) {
          return common::unexpected(limit(peek_error("recursion limit exceeded")));
        }
        eat();
        if (auto st = object(out, depth + 1); !st) return st;
        break;
      default:
        return common::unexpected(peek_error("expected value"));
    }
    out.set_marks(start, position());
    return {};
  }

  // error() and peek_error() build Syntax errors; this changes the kind alone, so the text and
  // mark stay as they were.
  static Error limit(Error e) {
    e.kind = ErrorKind::Limit;
    return e;
  }

  // Each letter is consumed before it is compared, so the mark names the wrong one: "nulx" fails
  // at column 4. What follows the word is left to the caller, so a top-level "nullx" passes here
  // and fails in run() as trailing characters.
  Status ident(std::string_view word) {
    eat();  // the first letter, already matched
    for (char expected : word.substr(1)) {
      if (at_end()) return common::unexpected(error("EOF while parsing a value"));
      char c = s_[i_];
      eat();
      if (c != expected) return common::unexpected(error("expected ident"));
    }
    return {};
  }

  // Checks the grammar by hand first, because from_chars would also take forms that JSON forbids,
  // such as "01" or "1.". The token is then converted as an integer if it has no fraction or
  // exponent and fits, otherwise as a double.
  Status number(Value& out) {
    const std::size_t begin = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      eat();
    }
    if (at_end()) return common::unexpected(error("EOF while parsing a value"));
    char c = s_[i_];
    if (c == '0') {
      eat();
      // A leading zero must be the whole integer part: "0" and "0.5" pass, "01" fails at column 2.
      if (!at_end() && peek() >= '0' && peek() <= '9') {
        return common::unexpected(peek_error("invalid number"));
      }
    } else if (c >= '1' && c <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') eat();
    } else {
      // Consumed so that error() points at the offending character: "-x" fails at column 2.
      eat();
      return common::unexpected(error("invalid number"));
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      eat();
      if (at_end()) return common::unexpected(peek_error("EOF while parsing a value"));
      if (!(peek() >= '0' && peek() <= '9'))
        return common::unexpected(peek_error("invalid number"));
      while (!at_end() && peek() >= '0' && peek() <= '9') eat();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      eat();
      if (!at_end() && (peek() == '+' || peek() == '-')) eat();
      if (at_end()) return common::unexpected(error("EOF while parsing a value"));
      if (!(peek() >= '0' && peek() <= '9')) {
        // error() names the last character read, so the bad one is consumed first; the fraction
        // branch reaches the same position with peek_error() instead.
        eat();
        return common::unexpected(error("invalid number"));
      }
      while (!at_end() && peek() >= '0' && peek() <= '9') eat();
    }
    std::string_view token = s_.substr(begin, i_ - begin);
    if (!is_float) {
      std::string_view digits = token.substr(negative ? 1 : 0);
      std::uint64_t u = 0;
      // Digits too large for 64 bits fail here and go on to the double conversion:
      // 18446744073709551615 stays an integer, one more becomes a float.
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
      if (r.ec == std::errc()) {
        if (!negative) {
          out = Value::uinteger(u);
          return {};
        }
        // "-0" and magnitudes beyond i64 are floats, as the JSON library reads them.
        if (u != 0 && u <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
          // The magnitude of INT64_MIN is one more than INT64_MAX, so it can't be cast to a signed
          // value and then negated. It gets its own branch, while "-5" takes the other: 5, then
          // -5.
          out = Value::integer(u == static_cast<std::uint64_t>(INT64_MAX) + 1
                                   ? INT64_MIN
                                   : -static_cast<std::int64_t>(u));
          return {};
        }
      }
    }
    double d = 0;
    auto r =
        std::from_chars(token.data(), token.data() + token.size(), d, std::chars_format::general);
    // from_chars uses this one code for values both too large and too small and leaves d
    // unchanged, so decimal_underflows has to tell them apart. An underflow becomes zero with the
    // sign of the text kept; otherwise the number is refused.
    if (r.ec == std::errc::result_out_of_range) {
      if (!decimal_underflows(token)) return common::unexpected(error("number out of range"));
      d = negative ? -0.0 : 0.0;
    } else if (!std::isfinite(d)) {
      return common::unexpected(error("number out of range"));
    }
    out = Value::floating(d);
    return {};
  }

  // Reads exactly four digits, highest first: "00e9" goes 0, 0, 14, then 14 * 16 + 9 = 233. A bad
  // digit is already consumed when the error is built, so the mark names it.
  Status hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return common::unexpected(error("EOF while parsing a string"));
      char c = s_[i_];
      eat();
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return common::unexpected(error("invalid escape"));
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return {};
  }

  // Expects a code point up to 0x10FFFF that is not a surrogate; string() rules surrogates out
  // before calling. For example 0x20AC takes the three-byte branch and gives E2 82 AC.
  static void append_utf8(std::string& out, std::uint32_t cp) {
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

  // Length of a well-formed UTF-8 sequence at s_[i_], or 0.
  std::size_t utf8_sequence() const {
    auto b = [this](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
    const std::size_t left = s_.size() - i_;
    unsigned char c = b(0);
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // counts as malformed instead of reading past it.
    auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
    // Stray continuation bytes (80 to BF) and the leads C0 and C1, which could only start overlong
    // forms, match no branch and end in 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      // After E0 a second byte below A0 would be an overlong form; after ED one from A0 up would
      // encode a surrogate.
      if (c == 0xE0 && b(1) < 0xA0) return 0;
      if (c == 0xED && b(1) >= 0xA0) return 0;
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      // After F0 a second byte below 90 would be overlong; after F4 one from 90 up would lie
      // beyond 0x10FFFF.
      if (c == 0xF0 && b(1) < 0x90) return 0;
      if (c == 0xF4 && b(1) >= 0x90) return 0;
      return 4;
    }
    return 0;
  }

  // Starts just after the opening quote and consumes the closing one. Keys and values both come
  // through here, and the decoded bytes are appended to out.
  Status string(std::string& out) {
    for (;;) {
      if (at_end()) return common::unexpected(error("EOF while parsing a string"));
      unsigned char c = peek();
      if (c == '"') {
        eat();
        return {};
      }
      if (c == '\\') {
        eat();
        if (at_end()) return common::unexpected(error("EOF while parsing a string"));
        char e = s_[i_];
        eat();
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
            std::uint32_t cp = 0;
            if (auto st = hex4(cp); !st) return st;
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return common::unexpected(error("lone trailing surrogate in hex escape"));
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (at_end() || s_[i_] != '\\') {
                return common::unexpected(error("unexpected end of hex escape"));
              }
              eat();
              if (at_end() || s_[i_] != 'u') {
                return common::unexpected(error("unexpected end of hex escape"));
              }
              eat();
              std::uint32_t low = 0;
              if (auto st = hex4(low); !st) return st;
              if (low < 0xDC00 || low > 0xDFFF) {
                return common::unexpected(error("lone leading surrogate in hex escape"));
              }
              // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 is
              // 0xF600, plus 0x10000 gives 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            return common::unexpected(error("invalid escape"));
        }
        continue;
      }
      // A raw newline or tab inside a string is refused too; it has to be written as an escape.
      // Since it is consumed first, a raw newline is reported as column 0 of the next line.
      if (c < 0x20) {
        eat();
        return common::unexpected(
            error("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        eat();
        continue;
      }
      std::size_t n = utf8_sequence();
      if (n == 0) {
        eat();
        return common::unexpected(error("invalid unicode code point"));
      }
      out.append(s_.substr(i_, n));
      // Moving i_ without eat() is fine here because no byte of a multi-byte sequence can be a
      // newline. Columns therefore count bytes, not characters.
      i_ += n;
    }
  }

  // Children gather on one stack shared by every level and move into their node once it is
  // complete, so that each node's list is allocated once at its exact size.
  void take_children(Value& out, std::size_t base) {
    // An empty container leaves its child list untouched. For "[1,[2,3]]" the inner list starts at
    // base 1, takes 2 and 3, and cuts the stack back to 1; it is then pushed itself, and the outer
    // list takes two children from base 0.
    if (scratch_.size() == base) return;
    auto& children = out.mutable_children();
    children.reserve(scratch_.size() - base);
    for (std::size_t k = base; k < scratch_.size(); ++k) children.push_back(std::move(scratch_[k]));
    scratch_.resize(base);
  }

  Status list(Value& out, std::size_t depth) {
    out = Value::list();
    const std::size_t base = scratch_.size();
    bool first = true;
    for (;;) {
      skip_ws();
      if (at_end()) return common::unexpected(peek_error("EOF while parsing a list"));
      // Accepts "[]" as well as the end after an item; a bracket right after a comma is caught
      // below instead.
      if (peek() == ']') {
        eat();
        take_children(out, base);
        return {};
      }
      if (!first) {
        if (peek() != ',') return common::unexpected(peek_error("expected `,` or `]`"));
        eat();
        skip_ws();
        // "[1,]" fails at column 4. If the text ends after the comma, parse_value reports the end.
        if (!at_end() && peek() == ']') return common::unexpected(peek_error("trailing comma"));
      }
      first = false;
      Value item;
      if (auto st = parse_value(item, depth); !st) return st;
      scratch_.push_back(std::move(item));
    }
  }

  // Keys are not compared with each other, so a duplicate key stays in the value as a further
  // pair, in text order.
  Status object(Value& out, std::size_t depth) {
    out = Value::map();
    const std::size_t base = scratch_.size();
    bool first = true;
    for (;;) {
      skip_ws();
      if (at_end()) return common::unexpected(peek_error("EOF while parsing an object"));
      if (peek() == '}') {
        eat();
        take_children(out, base);
        return {};
      }
      if (!first) {
        if (peek() != ',') return common::unexpected(peek_error("expected `,` or `}`"));
        eat();
        skip_ws();
        // Needed before the two peeks that follow, which read a character without a bounds check;
        // list() can leave this case to parse_value.
        if (at_end()) return common::unexpected(peek_error("EOF while parsing a value"));
        if (peek() == '}') return common::unexpected(peek_error("trailing comma"));
      }
      first = false;
      if (peek() != '"') return common::unexpected(peek_error("key must be a string"));
      const Mark key_start = peek_position();
      eat();
      std::string key_text;
      if (auto st = string(key_text); !st) return st;
      Value key = Value::text(std::move(key_text));
      key.set_marks(key_start, position());
      skip_ws();
      if (at_end()) return common::unexpected(peek_error("EOF while parsing an object"));
      if (peek() != ':') return common::unexpected(peek_error("expected `:`"));
      eat();
      Value value;
      if (auto st = parse_value(value, depth); !st) return st;
      // By now any nested container has cut the stack back to its own base, so key and value land
      // side by side and the children alternate key, value.
      scratch_.push_back(std::move(key));
      scratch_.push_back(std::move(value));
    }
  }

  static constexpr std::size_t kStopCheckEvery = 256;

  std::string_view s_;
  const JsonLimits& limits_;
  std::size_t values_ = 0;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  // Byte index of the first character of the current line; columns are i_ minus this.
  std::size_t line_start_ = 0;
  std::vector<Value> scratch_;
};

}  // namespace

common::Result<Value, Error> parse_json_text(std::string_view text, const JsonLimits& limits) {
  JsonParser p(text, limits);
  return p.run();
}

// One flat pass with no recursion and no tree, so it can run on text of any depth. It does not
// validate: closers are not matched by type, and malformed text may return false. With limit 1,
// "[[" returns true at the second bracket and "[][]" returns false.
bool json_text_nests_deeper(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that an escaped quote doesn't end the string and brackets
      // inside it stay uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

namespace {

// depth counts the containers around this item, as in the text parser, but the bound is the fixed
// kMaxDepth. A binary value is not an array to the library, so it adds no level to the check.
Status from_json_at(const nlohmann::json& json, std::size_t depth, Value& out) {
  using T = nlohmann::json::value_t;
  if ((json.is_array() || json.is_object()) && depth + 1 > kMaxDepth) {
    return common::unexpected(depth_error());
  }
  switch (json.type()) {
    // A discarded value, which the library uses for a failed parse, is read as null and not as an
    // error.
    case T::null:
    case T::discarded:
      out = Value::null();
      break;
    case T::boolean:
      out = Value::boolean(json.get<bool>());
      break;
    case T::number_unsigned:
      out = Value::uinteger(json.get<std::uint64_t>());
      break;
    case T::number_integer:
      out = Value::integer(json.get<std::int64_t>());
      break;
    case T::number_float:
      out = Value::floating(json.get<double>());
      break;
    case T::string:
      out = Value::text(json.get<std::string>());
      break;
    case T::array: {
      out = Value::list();
      out.mutable_children().reserve(json.size());
      for (const auto& item : json) {
        Value v;
        if (auto st = from_json_at(item, depth + 1, v); !st) return st;
        out.push(std::move(v));
      }
      break;
    }
    case T::object: {
      out = Value::map();
      // Keys and values share one child list, so each member takes two places.
      out.mutable_children().reserve(2 * json.size());
      for (const auto& [k, item] : json.items()) {
        Value v;
        if (auto st = from_json_at(item, depth + 1, v); !st) return st;
        out.insert(Value::text(k), std::move(v));
      }
      break;
    }
    case T::binary: {
      out = Value::list();
      // Bytes become a list of unsigned integers; a binary subtype, if set, is not carried over.
      for (auto byte : json.get_binary()) out.push(Value::uinteger(byte));
      break;
    }
  }
  return {};
}

Status to_nlohmann_at(const Value& v, std::size_t depth, nlohmann::json& out) {
  if ((v.is_list() || v.is_map()) && depth + 1 > kMaxDepth) {
    return common::unexpected(depth_error());
  }
  switch (v.kind()) {
    case Value::Kind::Null:
      out = nullptr;
      break;
    case Value::Kind::Bool:
      out = v.as_bool();
      break;
    case Value::Kind::UInt:
      out = v.as_uint();
      break;
    case Value::Kind::Int:
      out = v.as_int();
      break;
    case Value::Kind::Float:
      // JSON has no form for NaN or the infinities, so they turn into null and don't survive a
      // round trip.
      if (std::isfinite(v.as_float())) {
        out = v.as_float();
      } else {
        out = nullptr;
      }
      break;
    case Value::Kind::Text:
      out = v.text();
      break;
    case Value::Kind::List:
      out = nlohmann::json::array();
      for (const Value& item : v.children()) {
        nlohmann::json j;
        if (auto st = to_nlohmann_at(item, depth + 1, j); !st) return st;
        out.push_back(std::move(j));
      }
      break;
    case Value::Kind::Map:
      out = nlohmann::json::object();
      for (std::size_t i = 0; i < v.size(); ++i) {
        nlohmann::json j;
        if (auto st = to_nlohmann_at(v.value(i), depth + 1, j); !st) return st;
        // Assignment by key means the last of several equal keys wins: pairs a=1, a=2 give a=2.
        out[v.key(i).text()] = std::move(j);
      }
      break;
  }
  return {};
}

}  // namespace

// On failure the partly built value is dropped and only the error is returned.
common::Result<Value, Error> from_json_value(const nlohmann::json& json) {
  Value out;
  if (auto st = from_json_at(json, 0, out); !st) return common::unexpected(std::move(st).error());
  return out;
}

// The reverse of from_json_value, under the same depth bound. Marks have no place in the library's
// type and are lost, as are duplicate keys.
common::Result<nlohmann::json, Error> to_nlohmann_json(const Value& v) {
  nlohmann::json out;
  if (auto st = to_nlohmann_at(v, 0, out); !st) return common::unexpected(std::move(st).error());
  return out;
}

}  // namespace codec
