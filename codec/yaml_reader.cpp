// YAML text into a Value through libyaml's event parser. Plain scalars are typed by the YAML
// 1.2 core schema; aliases are followed by copying the anchored node, within limits.
#include <yaml.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "codec/numbers.hpp"
#include "codec/read.hpp"

namespace codec {
namespace {

// libyaml expands the "!!" shorthand, so "!!int" arrives as the full tag compared here.
constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";

// Letters count from 10 up in either case, so "1F" and "1f" both pass for radix 16. Any other
// character gets 99, above each radix used here. An empty text is not a number.
bool all_digits(std::string_view s, int radix) {
  if (s.empty()) return false;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'z' ? c - 'a' + 10
            : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                   : 99;
    if (d >= radix) return false;
  }
  return true;
}

// Also false on overflow: from_chars reports an error for 2^64 and above. A sign is no digit, so
// callers strip it first.
bool parse_radix(std::string_view s, int radix, std::uint64_t& out) {
  if (!all_digits(s, radix)) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out, radix);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A run of two or more digits with a leading zero (optionally signed) is a string in YAML 1.2.
bool digits_but_not_number(std::string_view s) {
  // The sign is dropped first, so "-01" counts too. "0" and "-0" have a single digit and stay
  // numbers, and "0x1F" fails at the x.
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  if (s.size() <= 1 || s.front() != '0') return false;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reads an optional "+" and then decimal digits or a 0x, 0o or 0b form, so "+0x1F" gives 31. A
// text with a minus gives false and is left to parse_negative_int, which the callers try next.
bool parse_unsigned_int(std::string_view s, std::uint64_t& out) {
  std::string_view unpositive = s;
  if (!unpositive.empty() && unpositive.front() == '+') unpositive.remove_prefix(1);
  static constexpr std::pair<std::string_view, int> kPrefixes[] = {
      {"0x", 16}, {"0o", 8}, {"0b", 2}};
  for (const auto& [prefix, radix] : kPrefixes) {
    if (unpositive.substr(0, 2) == prefix) {
      std::string_view rest = unpositive.substr(2);
      if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) return false;
      if (parse_radix(rest, radix, out)) return true;
    }
  }
  if (!unpositive.empty() && (unpositive.front() == '+' || unpositive.front() == '-')) return false;
  // Has to come before the decimal parse, which would read "0123" as 123.
  if (digits_but_not_number(s)) return false;
  return parse_radix(unpositive, 10, out);
}

// Meant to run after parse_unsigned_int has refused the text. Reads negative integers down to
// INT64_MIN, in decimal or with a prefix, so "-0x10" gives -16. "-0" gives the integer 0.
bool parse_negative_int(std::string_view s, std::int64_t& out) {
  static constexpr std::pair<std::string_view, int> kPrefixes[] = {
      {"-0x", 16}, {"-0o", 8}, {"-0b", 2}};
  for (const auto& [prefix, radix] : kPrefixes) {
    if (s.substr(0, 3) == prefix) {
      std::uint64_t magnitude = 0;
      if (!parse_radix(s.substr(3), radix, magnitude)) return false;
      // INT64_MIN has the magnitude 2^63, one more than INT64_MAX, so it cannot be made by
      // negating a positive std::int64_t. It is set directly, and larger magnitudes are refused.
      if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
      out = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                ? INT64_MIN
                : -static_cast<std::int64_t>(magnitude);
      return true;
    }
  }
  if (digits_but_not_number(s)) return false;
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  if (!parse_radix(digits, 10, magnitude)) return false;
  if (!negative) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(magnitude);
    return true;
  }
  // The same edge in decimal: "-9223372036854775808" is accepted, while "-9223372036854775809" is
  // refused here and type_plain goes on to read it as a float.
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
  out = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
            ? INT64_MIN
            : -static_cast<std::int64_t>(magnitude);
  return true;
}

// Decimal float grammar: [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool decimal_float_syntax(std::string_view s) {
  // i moves through the grammar once and must finish at the end of the text. One digit before or
  // after the point is enough, so "1." and ".5" pass but "." does not, and an exponent without
  // digits, as in "1e", fails.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

// Finite floats only; .inf/.nan in their YAML spellings. Shared with the JSON reader's
// number conversion.
bool yaml_parse_f64(std::string_view s, double& out) {
  // from_chars takes a leading minus but no plus, so the plus is removed here. The test for a
  // second sign keeps "+-1" from passing as -1.
  std::string_view unpositive = s;
  if (!unpositive.empty() && unpositive.front() == '+') {
    unpositive.remove_prefix(1);
    if (!unpositive.empty() && (unpositive.front() == '+' || unpositive.front() == '-')) {
      return false;
    }
  }
  if (unpositive == ".inf" || unpositive == ".Inf" || unpositive == ".INF") {
    out = HUGE_VAL;
    return true;
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") {
    out = -HUGE_VAL;
    return true;
  }
  // Compared with s and not with unpositive, so "+.nan" is not a number although "+.inf" is.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = std::nan("");
    return true;
  }
  // Checked before from_chars, which also takes words such as "inf" and "nan" that are text in
  // YAML without the point.
  if (!decimal_float_syntax(unpositive)) return false;
  double d = 0;
  auto r = std::from_chars(unpositive.data(), unpositive.data() + unpositive.size(), d,
                           std::chars_format::general);
  if (r.ptr != unpositive.data() + unpositive.size()) return false;
  // from_chars reports the same error for both ends of the range, so the text has to decide:
  // "1e400" is refused, while "-1e-400" becomes -0.0 and keeps its sign.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large reads as infinite (not a number here); too small as zero.
    if (!decimal_underflows(unpositive)) return false;
    d = unpositive.front() == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  if (!std::isfinite(d)) return false;
  out = d;
  return true;
}

bool yaml_is_null_text(std::string_view s) {
  // The empty text is not among these spellings; callers that take it as null test for it
  // themselves.
  return s == "~" || s == "null" || s == "Null" || s == "NULL";
}

bool yaml_is_bool_text(std::string_view s) {
  // Only these exact spellings count. "yes", "no", "on" and "off", which YAML 1.1 took as
  // booleans, are text.
  return s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE";
}

namespace {

// The characters that the core schema's typed forms start with: null and the bools start with
// "~" or a letter, numbers with a sign, a point or a digit. A plain scalar that starts with any
// other character is text.
bool may_start_null_or_bool(char c) {
  switch (c) {
    case '~':
    case 'n':
    case 'N':
    case 't':
    case 'T':
    case 'f':
    case 'F':
      return true;
    default:
      return false;
  }
}

bool may_start_number(char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// The typed value of an untagged plain scalar, without its source text.
Value type_plain(std::string_view s) {
  if (s.empty()) return Value::null();
  // No number starts with one of these characters, so once null and the booleans are ruled out the
  // text is final and the number parsers are skipped.
  if (may_start_null_or_bool(s.front())) {
    if (yaml_is_null_text(s)) return Value::null();
    if (yaml_is_bool_text(s)) return Value::boolean(s.front() == 't' || s.front() == 'T');
    return Value::text(std::string(s));
  }
  if (!may_start_number(s.front())) return Value::text(std::string(s));
  std::uint64_t u = 0;
  // Integers come before floats because the float grammar matches plain digits too, and "12" would
  // become 12.0. Unsigned comes first, so integers without a minus are held as uinteger.
  if (parse_unsigned_int(s, u)) return Value::uinteger(u);
  std::int64_t i = 0;
  if (parse_negative_int(s, i)) return Value::integer(i);
  double d = 0;
  // "0123" also fits the float grammar and would become 123.0; this test keeps it text.
  if (!digits_but_not_number(s)) {
    // Also takes whole numbers just outside 64 bits: "18446744073709551616" is 2^64, fails both
    // integer parsers and becomes a double here.
    if (yaml_parse_f64(s, d)) return Value::floating(d);
    // Integers beyond 64 bits: kept as the nearest float rather than as text.
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      digits.remove_prefix(1);
    }
    if (all_digits(digits, 10)) {
      std::from_chars(s.data() + (s.front() == '+' ? 1 : 0), s.data() + s.size(), d);
      return Value::floating(d);
    }
  }
  return Value::text(std::string(s));
}

// The tag decides first and the style only after it, so an explicit !!int "12" gives 12 in spite
// of its quotes. A text that does not fit its tag is no error and stays text: !!int abc gives
// "abc".
Value type_scalar(std::string_view s, bool plain, std::string_view tag) {
  Value v;
  if (tag == kTagStr) {
    v = Value::text(std::string(s));
  } else if (tag == kTagNull) {
    v = s.empty() || yaml_is_null_text(s) ? Value::null() : Value::text(std::string(s));
  } else if (tag == kTagBool) {
    v = yaml_is_bool_text(s) ? Value::boolean(s.front() == 't' || s.front() == 'T')
                             : Value::text(std::string(s));
  } else if (tag == kTagInt) {
    std::uint64_t u = 0;
    std::int64_t i = 0;
    if (parse_unsigned_int(s, u)) {
      v = Value::uinteger(u);
    } else if (parse_negative_int(s, i)) {
      v = Value::integer(i);
    } else {
      v = Value::text(std::string(s));
    }
  } else if (tag == kTagFloat) {
    double d = 0;
    v = yaml_parse_f64(s, d) ? Value::floating(d) : Value::text(std::string(s));
  } else if (tag == "!") {
    // The non-specific tag: a scalar written with it is a string, whatever its text.
    v = Value::text(std::string(s));
  } else if (plain && (tag.empty() || tag.front() == '!')) {
    v = type_plain(s);
  } else {
    v = Value::text(std::string(s));
  }
  // Keeps the spelling that the typed value loses, as 0x1F and 31 hold the same number. A text
  // value already is its own source.
  if (!v.is_text()) v.set_source_text(std::string(s));
  return v;
}

Mark mark_of(const yaml_mark_t& m) {
  // libyaml counts lines and columns from 0, while Mark counts from 1.
  return Mark{static_cast<std::uint32_t>(m.line + 1), static_cast<std::uint32_t>(m.column + 1)};
}

ScalarStyle style_of(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::Folded;
    default:
      return ScalarStyle::Plain;
  }
}

std::string cstr(const yaml_char_t* p) {
  // libyaml gives a null pointer for a missing tag or anchor; here both become the empty string,
  // which the callers take as "none".
  return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

Error syntax_error(const yaml_parser_t& parser) {
  Error e;
  e.kind = ErrorKind::Syntax;
  e.message = parser.problem ? parser.problem : "libyaml parser failed but there is no error";
  // Only the reader's (encoding) errors have no mark; a mark of 0, 0 is line 1 column 1.
  if (parser.error != YAML_READER_ERROR && parser.error != YAML_MEMORY_ERROR) {
    e.mark = mark_of(parser.problem_mark);
  } else if (parser.problem_offset != 0) {
    e.message += " at position " + std::to_string(parser.problem_offset);
  }
  if (parser.context) {
    e.context = ", ";
    e.context += parser.context;
    const auto& cm = parser.context_mark;
    // The place of the context is added only when it differs from that of the problem, so that one
    // position is not given twice.
    if (cm.line != parser.problem_mark.line || cm.column != parser.problem_mark.column) {
      Mark m = mark_of(cm);
      e.context += " at line " + std::to_string(m.line) + " column " + std::to_string(m.column);
    }
  }
  return e;
}

Error limit_error(std::string message, Mark at = {}) {
  Error e;
  e.kind = ErrorKind::Limit;
  e.message = std::move(message);
  e.mark = at;
  return e;
}

// Counts nested collections: a scalar is 0, [] is 1 and [[1]] is 2. The alias check adds this to
// the levels already open.
std::size_t height_of(const Value& v) {
  std::size_t h = 0;
  for (const Value& c : v.children()) h = std::max(h, height_of(c));
  return v.is_list() || v.is_map() ? h + 1 : h;
}

// Builds the tree from libyaml's events with a stack of its own and no recursion over the input.
// handle() opens and closes collections, and complete() passes each finished node to its parent or
// makes it the root. An object serves one call of run, and the text must outlive it because
// libyaml reads it in place.
class Parser {
 public:
  Parser(std::string_view text, const YamlLimits& limits) : limits_(limits) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  common::Result<YamlDocument, Error> run() {
    Event ev;
    // Stream start.
    if (!next(ev)) return common::unexpected(syntax_error(parser_));
    // After the stream start comes a document or the end of the stream; the end means that the
    // input held nothing but white space or comments.
    if (!next(ev)) return common::unexpected(syntax_error(parser_));
    if (ev.e.type == YAML_STREAM_END_EVENT) {
      return common::unexpected(make_error(ErrorKind::Syntax, "EOF while parsing a value"));
    }
    // Document start, then the root node and its document end.
    YamlDocument doc;
    bool have_root = false;
    for (;;) {
      if (!next(ev)) return common::unexpected(syntax_error(parser_));
      if (ev.e.type == YAML_DOCUMENT_END_EVENT) break;
      if (auto s = handle(ev.e, doc.root, have_root); !s) {
        return common::unexpected(std::move(s).error());
      }
    }
    if (!have_root) doc.root = Value::null();
    // Reads one event past the document to see what follows. Trouble there goes into doc.after and
    // does not fail the call, so a caller can still use the first document.
    if (!next(ev)) {
      doc.after = syntax_error(parser_);
    } else if (ev.e.type == YAML_DOCUMENT_START_EVENT) {
      doc.after =
          make_error(ErrorKind::Syntax,
                     "deserializing from YAML containing more than one document is not supported");
    }
    return doc;
  }

 private:
  // Owns one libyaml event. live is set only after a successful parse, so the event is freed
  // exactly once, on reuse or on any return from run.
  struct Event {
    yaml_event_t e{};
    bool live = false;
    ~Event() { reset(); }
    void reset() {
      if (live) yaml_event_delete(&e);
      live = false;
    }
  };
  // A collection whose end event has not come yet.
  struct Open {
    Value node;
    std::string anchor;
    std::size_t weight = 0;  // alias expansions inside, counted as they are copied
    std::size_t first = 0;   // where its finished children start in `pending_`
  };
  // What an alias needs to copy a node and to check the limits beforehand, measured once when the
  // anchored node is finished.
  struct Anchored {
    Value node;
    std::size_t nodes = 0;
    std::size_t height = 0;
    std::size_t weight = 0;  // alias expansions contained, itself included
  };

  bool next(Event& ev) {
    // The previous event is freed before libyaml fills the structure again, which also ends any
    // view into its text.
    ev.reset();
    if (!yaml_parser_parse(&parser_, &ev.e)) return false;
    ev.live = true;
    ++events_;
    return true;
  }

  Status handle(const yaml_event_t& e, Value& root, bool& have_root) {
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        // Points into the event's buffer, which lives until next() is called again; the value
        // built from it holds its own copy.
        std::string_view s(reinterpret_cast<const char*>(e.data.scalar.value),
                           e.data.scalar.length);
        std::string tag = cstr(e.data.scalar.tag);
        const bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        Value v = type_scalar(s, plain, tag);
        v.set_style(style_of(e.data.scalar.style));
        v.set_tag(std::move(tag));
        v.set_marks(mark_of(e.start_mark), mark_of(e.end_mark));
        return complete(std::move(v), cstr(e.data.scalar.anchor), 0, root, have_root);
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool is_map = e.type == YAML_MAPPING_START_EVENT;
        // Tested before the push: with a max_depth of 2, a third nested collection finds two open
        // and is refused.
        if (stack_.size() + 1 > limits_.max_depth) {
          return common::unexpected(limit_error("recursion limit exceeded", mark_of(e.start_mark)));
        }
        Open o;
        o.node = is_map ? Value::map() : Value::list();
        o.node.set_tag(cstr(is_map ? e.data.mapping_start.tag : e.data.sequence_start.tag));
        // The end is not known yet, so the start is used for both until the end event sets it.
        o.node.set_marks(mark_of(e.start_mark), mark_of(e.start_mark));
        o.anchor = cstr(is_map ? e.data.mapping_start.anchor : e.data.sequence_start.anchor);
        o.first = pending_.size();
        stack_.push_back(std::move(o));
        return {};
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // Popped before complete(), which must find the parent on top of the stack. libyaml
        // reports unbalanced input as an error, so an end event has its open collection here.
        Open o = std::move(stack_.back());
        stack_.pop_back();
        take_children(o);
        o.node.set_marks(o.node.start(), mark_of(e.end_mark));
        return complete(std::move(o.node), std::move(o.anchor), o.weight, root, have_root);
      }
      case YAML_ALIAS_EVENT: {
        std::string name = cstr(e.data.alias.anchor);
        // A node is registered only when it is finished, so an alias inside its own anchored node
        // finds nothing, or an earlier node of that name. Cycles therefore cannot arise.
        auto it = anchors_.find(name);
        if (it == anchors_.end()) {
          return common::unexpected(make_error_at("unknown anchor", mark_of(e.start_mark)));
        }
        const Anchored& a = it->second;
        // The copy brings its whole height at once: with 3 collections open, a node of height 2
        // reaches depth 5.
        if (stack_.size() + a.height > limits_.max_depth) {
          return common::unexpected(limit_error("recursion limit exceeded", mark_of(e.start_mark)));
        }
        // An alias costs itself and the expansions already inside its node. After &a [1] and &b
        // [*a, *a], a weighs 1 and b weighs 3, so one *b adds 3 to jumps_.
        jumps_ += a.weight;
        alias_nodes_ += a.nodes;
        // The allowance grows with the events read so far: a factor of 100 allows 2000 jumps after
        // 20 events.
        const std::size_t jump_limit =
            limits_.alias_expansion_factor * std::max<std::size_t>(events_, 1);
        // Copies are bounded by the document's own size too, so that a bomb stops early.
        const std::size_t node_limit = std::min(limits_.max_alias_nodes, jump_limit);
        // Tested before the copy is made, so the node that goes over a limit is not copied.
        if (jumps_ > jump_limit || alias_nodes_ > node_limit) {
          return common::unexpected(limit_error("repetition limit exceeded"));
        }
        // The copy gets no anchor name and so is not registered again, but its weight is passed on
        // to the collection around it.
        return complete(Value(a.node), std::string(), a.weight, root, have_root);
      }
      default:
        return {};
    }
  }

  static Error make_error_at(std::string message, Mark at) {
    Error e = make_error(ErrorKind::Syntax, std::move(message));
    e.mark = at;
    return e;
  }

  // A finished node goes to its parent (or becomes the root); an anchored one is remembered.
  // `weight`: the alias expansions the node holds.
  Status complete(Value v, std::string anchor, std::size_t weight, Value& root, bool& have_root) {
    // Has to run before v is moved away below. A name used again replaces the older node, so later
    // aliases get the latest one, as YAML allows.
    if (!anchor.empty()) {
      Anchored a;
      a.nodes = v.node_count();
      a.height = height_of(v);
      a.weight = 1 + weight;
      a.node = v;
      anchors_[anchor] = std::move(a);
    }
    if (stack_.empty()) {
      root = std::move(v);
      have_root = true;
    } else {
      // Collections sum the weights of their children, so an anchor further out also knows the
      // expansions deep inside it.
      stack_.back().weight += weight;
      pending_.push_back(std::move(v));
    }
    return {};
  }

  // A closed collection takes its children from `pending_` in one allocation of the right size,
  // instead of growing its own list child by child.
  void take_children(Open& o) {
    // For [1, [2, 3]] the inner list opens with first = 1 and pending_ grows to 1, 2, 3. On
    // closing, it takes 2 and 3 and is then added itself, so the outer list, with first = 0, finds
    // 1 and [2, 3]. In a map the keys and values alternate in the same order.
    if (pending_.size() == o.first) return;
    const auto from = pending_.begin() + static_cast<std::ptrdiff_t>(o.first);
    std::vector<Value>& children = o.node.mutable_children();
    children.reserve(pending_.size() - o.first);
    children.insert(children.end(), std::make_move_iterator(from),
                    std::make_move_iterator(pending_.end()));
    // The moved-out values must go, or the parent would take them as its own children.
    pending_.erase(from, pending_.end());
  }

  yaml_parser_t parser_{};
  YamlLimits limits_;
  std::vector<Open> stack_;
  std::vector<Value> pending_;  // the finished children of the open collections, in order
  std::unordered_map<std::string, Anchored> anchors_;
  std::size_t events_ = 0;
  std::size_t jumps_ = 0;
  std::size_t alias_nodes_ = 0;
};

}  // namespace

// Uses the same path as the parser, so the result follows the same rules and keeps its source
// text.
Value yaml_plain_scalar(std::string_view s) { return type_scalar(s, true, ""); }

bool yaml_plain_scalar_is_text(std::string_view s) {
  // Must agree with type_plain, because the YAML writer uses this answer to decide on quotes. The
  // first character settles many texts without a Value being built; the empty text reads as null
  // and so is not text.
  if (s.empty()) return false;
  if (may_start_null_or_bool(s.front())) return !yaml_is_null_text(s) && !yaml_is_bool_text(s);
  return !may_start_number(s.front()) || type_plain(s).is_text();
}

common::Result<YamlDocument, Error> parse_yaml_document(std::string_view text,
                                                        const YamlLimits& limits) {
  Parser p(text, limits);
  return p.run();
}

common::Result<Value, Error> parse_yaml(std::string_view text, const YamlLimits& limits) {
  auto doc = parse_yaml_document(text, limits);
  if (!doc) return common::unexpected(std::move(doc).error());
  // Stricter than parse_yaml_document: a second document or broken text after the first one fails
  // the whole call.
  if (doc->after) return common::unexpected(*doc->after);
  return std::move(doc->root);
}

}  // namespace codec
