/*
 * Turns parsed Values into plain C++ values and words and places the error when one does not fit.
 * A Ctx carries the state shared by one decode: the road, the path of keys and positions, the open
 * collections, whether a value is held, and the trial depth. The decoders ask it which shapes to
 * accept and have it build their errors, nearly all of them placed by make. The scope classes push
 * that state and pop it on destruction, so they have to be nested locals. Outputs may be partly
 * written when a decode fails, so a caller has to test the Status before using them.
 */
#include "codec/decode.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "codec/numbers.hpp"
#include "codec/record.hpp"

namespace codec {

bool yaml_parse_f64(std::string_view s, double& out);  // yaml_reader.cpp

namespace {

// The expanded form of the explicit null tag; reads_as_none accepts it on a plain null just as it
// accepts no tag.
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kEnumInput =
    "untagged and internally tagged enums do not support enum input";

// Decodes one UTF-8 code point at s[i]; advances i. Malformed bytes come back as themselves.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  // The leading byte gives the length: 0xC3 >> 5 is 0x6, so 2 bytes; 0xE2 >> 4 is 0xE, so 3. The
  // cast matters because char may be signed, and a negative value would pass the test below 0x80.
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 1;
  // A sequence cut off by the end of the text is taken as one byte, which keeps the loop below
  // inside s.
  if (i + n > s.size()) n = 1;
  std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  // Each further byte adds six bits: 0xC3 0xA9 starts as 0x03 and becomes 0xC0 | 0x29 = 0xE9.
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool escaped_in_debug(std::uint32_t cp) {
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return true;
  if (cp >= 0x300 && cp <= 0x36F) return true;  // combining marks
  // Soft hyphen, zero-width characters and direction marks, line and paragraph separators, and the
  // byte order mark: they would be invisible or break the line in a message.
  if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF)
    return true;
  return false;
}

// A text quoted the way the reading framework quotes it in messages.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const std::uint32_t cp = next_code_point(s, i);
    // The continue statements belong to the for loop. That is enough to move on, because
    // next_code_point has already advanced i.
    switch (cp) {
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (escaped_in_debug(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
      out += buf;
    } else {
      // Copies the original bytes instead of encoding cp again, so unescaped text appears in the
      // message exactly as it was read.
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

// The payload test for a tagged enumeration value. It goes by style and text, so a quoted "" or
// "null" does not count as an empty payload.
bool yaml_null_like_plain(const Value& v) {
  return v.is_scalar() && v.style() == ScalarStyle::Plain &&
         (v.text().empty() || yaml_is_null_text(v.text()));
}

}  // namespace

namespace detail {
std::string with_elements(std::string_view expecting, std::size_t n) {
  std::string out(expecting);
  out += " with ";
  out += std::to_string(n);
  out += n == 1 ? " element" : " elements";
  return out;
}
}  // namespace detail

// Expects at least one name; unknown_variant handles an empty list itself, because "one of " would
// have nothing to follow it.
std::string expected_names(std::span<const std::string> names) {
  std::string out;
  if (names.size() == 1) return "`" + names[0] + "`";
  if (names.size() == 2) return "`" + names[0] + "` or `" + names[1] + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + names[i] + "`";
  }
  return out;
}

// ---- Ctx ---------------------------------------------------------------------------------------

Ctx::Ctx(Options options) : options_(std::move(options)) {
  // Reads options_ and not the parameter, which the initializer list has already moved from.
  if (!options_.null_text.empty()) {
    null_text_ = options_.null_text;
  } else {
    null_text_ = options_.road == Road::Yaml ? "unit value" : "null";
  }
}

std::string Ctx::describe(const Value& v) const {
  switch (v.kind()) {
    case Value::Kind::Null:
      return null_text_;
    case Value::Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::UInt:
      return "integer `" + std::to_string(v.as_uint()) + "`";
    case Value::Kind::Int:
      return "integer `" + std::to_string(v.as_int()) + "`";
    case Value::Kind::Float:
      return "floating point `" +
             (yaml() ? format_f64_message_yaml(v.as_float())
                     : format_f64_message_json(v.as_float())) +
             "`";
    case Value::Kind::Text:
      return "string " + debug_quote(v.text());
    case Value::Kind::List:
      return "sequence";
    case Value::Kind::Map:
      return "map";
  }
  return "value";
}

// Renders the first len items, so that make can also name an enclosing collection by a shorter
// length. Key "bindings", position 0, key "mode" gives "bindings[0].mode"; a path that begins with
// a position gets a leading dot, as in ".[1].mode".
std::string Ctx::path_text(std::size_t len) const {
  if (len == 0) return ".";
  std::string out;
  for (std::size_t i = 0; i < len; ++i) {
    const PathItem& item = path_[i];
    // The two markers are the largest size_t values, out of reach of real list positions: kNoIndex
    // means a key with text, kUnknownKey a key that is not a scalar.
    if (item.index != kNoIndex && item.index != kUnknownKey) {
      if (i == 0) out = ".";
      out += "[" + std::to_string(item.index) + "]";
    } else {
      if (i > 0) out += ".";
      if (item.index == kUnknownKey) {
        out += "?";
      } else {
        out.append(item.key);
      }
    }
  }
  return out;
}

std::string Ctx::path_text() const { return path_text(path_.size()); }

// Inside position 1 of a list at the root, the key "mode" gives "[1].mode", without the leading
// dot that path_text puts there.
std::string Ctx::member_path(std::string_view key) const {
  if (path_.empty()) return std::string(key);
  std::string path = path_text();
  if (path.front() == '.') path.erase(0, 1);  // a list at the root: "[1]"
  return path + "." + std::string(key);
}

// Sets kind, text and position in a fixed order of precedence: a trial keeps the kind alone, a
// JSON value has no positions, a held read points at what surrounds it, and only a direct read
// uses `at`.
Error Ctx::make(const Value* at, At where, ErrorKind kind, std::string text) const {
  Error e;
  e.kind = kind;
  if (trial_ > 0) return e;
  e.message = std::move(text);
  if (options_.road == Road::JsonValue) return e;
  // While held, `at` is ignored. YAML points at the innermost collection opened before the hold,
  // and gives no position if there was none; JSON text points at the end of the held value.
  if (held_) {
    if (yaml()) {
      if (held_frame_ > 0) {
        // held_frame_ is a count, so the last frame open at that time is one below it. Its
        // path_len drops what was pushed since: for an element held at "rules[3]", the list's
        // frame has length 1 and the error names "rules".
        const Frame& f = frames_[held_frame_ - 1];
        e.mark = f.node->start();
        e.path = path_text(f.path_len);
      }
    } else if (held_node_) {
      e.mark = held_node_->end();
    }
    return e;
  }
  if (!at) return e;
  if (yaml()) {
    e.mark = at->start();
    e.path = path_text(path_.size());
    return e;
  }
  // Only a direct read of JSON text gets this far, so the At argument has no effect on the other
  // roads.
  switch (where) {
    case At::Start:
      e.mark = at->start();
      break;
    case At::End:
      e.mark = at->end();
      break;
    case At::BeforeStart:
      e.mark = at->start();
      // Column 0 is left alone, since there is nothing before it on the line.
      if (e.mark.column > 0) --e.mark.column;
      break;
  }
  return e;
}

Error Ctx::invalid_type(const Value& v, std::string_view expected) const {
  std::string text;
  // Formatting is skipped in a trial, where make would drop the text anyway; trying the forms of a
  // union can fail many times.
  if (trial_ == 0) text = "invalid type: " + describe(v) + ", expected " + std::string(expected);
  return make(&v, v.is_scalar() ? At::End : At::BeforeStart, ErrorKind::InvalidType,
              std::move(text));
}

Error Ctx::invalid_type_text(const Value* at, std::string_view unexpected,
                             std::string_view expected) const {
  return make(at, At::End, ErrorKind::InvalidType,
              "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected));
}

Error Ctx::invalid_value(const Value* at, std::string_view unexpected,
                         std::string_view expected) const {
  return make(at, At::End, ErrorKind::InvalidValue,
              "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected));
}

// For an integer of the right type but out of range: 300 read as u8 gives "invalid value: integer
// `300`, expected u8".
Error Ctx::invalid_integer(const Value& v, std::string_view expected) const {
  std::string text;
  if (trial_ == 0) text = "invalid value: " + describe(v) + ", expected " + std::string(expected);
  return make(&v, At::End, ErrorKind::InvalidValue, std::move(text));
}

Error Ctx::invalid_length(const Value* at, std::size_t len, std::string_view expected) const {
  return make(at, At::End, ErrorKind::InvalidLength,
              "invalid length " + std::to_string(len) + ", expected " + std::string(expected));
}

// elements.size is what the list holds and consumed what the reader wanted. For 5 elements read
// into 3, a held read says "invalid length 5, expected 3 elements in sequence" and direct YAML
// "invalid length 5, expected sequence of 3 elements".
Error Ctx::too_long(const Value* list, SeqView elements, std::size_t consumed) const {
  if (held_) {
    return invalid_length(list, elements.size,
                          consumed == 1 ? std::string("1 element in sequence")
                                        : std::to_string(consumed) + " elements in sequence");
  }
  switch (options_.road) {
    case Road::JsonValue:
      return invalid_length(list, elements.size, "fewer elements in array");
    case Road::JsonText: {
      // Needs consumed to be below elements.size, because it takes the position of the first
      // surplus element; decode_array compares the sizes before it calls.
      Error e = make(&elements[consumed], At::Start, ErrorKind::Syntax, "trailing characters");
      return e;
    }
    case Road::Yaml:
      break;
  }
  return invalid_length(list, elements.size,
                        consumed == 1 ? std::string("sequence of 1 element")
                                      : "sequence of " + std::to_string(consumed) + " elements");
}

Error Ctx::missing_field(const Value* map, std::string_view field) const {
  return make(map, At::End, ErrorKind::MissingField, "missing field `" + std::string(field) + "`");
}

Error Ctx::duplicate_field(const Value* map, const Value* key, std::string_view field) const {
  // Direct YAML marks the start of the whole map, JSON text the end of the key.
  return make(yaml() ? map : key, At::End, ErrorKind::DuplicateField,
              "duplicate field `" + std::string(field) + "`");
}

Error Ctx::unknown_variant(const Value* at, std::string_view text,
                           std::span<const std::string> names) const {
  std::string msg;
  if (trial_ == 0) {
    msg = "unknown variant `" + std::string(text) + "`, ";
    msg += names.empty() ? "there are no variants" : "expected " + expected_names(names);
  }
  return make(at, At::End, ErrorKind::UnknownVariant, std::move(msg));
}

Error Ctx::message(const Value* at, std::string text, ErrorKind kind) const {
  return make(at, At::End, kind, std::move(text));
}

// Uses the mark it is given and bypasses the placement rules of make, so it suits direct JSON text
// only; decode_unit_variant calls it under that condition.
Error Ctx::json_syntax(Mark at, std::string text) const {
  Error e;
  e.kind = ErrorKind::Syntax;
  if (trial_ > 0) return e;
  e.message = std::move(text);
  e.mark = at;
  return e;
}

Status Ctx::check_holdable(const Value& v) {
  // Has to run before the HeldScope is opened: inside one, yaml_direct() is false and this would
  // report success without looking at the value.
  if (!yaml_direct()) return {};
  return check_holdable_rec(v);
}

Status Ctx::check_holdable_rec(const Value& v) {
  // A leading '!' marks a local tag such as !fixed. Expanded standard tags, like the one in
  // kNullTag, begin with "tag:" and pass.
  if (!v.tag().empty() && v.tag().front() == '!') {
    return common::unexpected(make(&v, At::Start, ErrorKind::Message, std::string(kEnumInput)));
  }
  if (v.is_list()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      IndexScope index(*this, i);
      if (auto s = check_holdable_rec(v.item(i)); !s) return s;
    }
  } else if (v.is_map()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The key is checked before its KeyScope opens, so a tag on a key is reported at the path of
      // the map and a tag on a value at the path of its member.
      if (auto s = check_holdable_rec(v.key(i)); !s) return s;
      KeyScope key(*this, v.key(i));
      if (auto s = check_holdable_rec(v.value(i)); !s) return s;
    }
  }
  return {};
}

Ctx::KeyScope::KeyScope(Ctx& ctx, const Value& key) : ctx_(ctx), active_(ctx.tracks_path()) {
  // active_ is settled once, at construction, so the destructor pops exactly when this scope
  // pushed, even if the held state differs in between. The path item is a view of the key's text,
  // so the key must outlive the scope.
  if (!active_) return;
  if (key.is_scalar()) {
    ctx_.path_.push_back(PathItem{key.text(), kNoIndex});
  } else {
    ctx_.path_.push_back(PathItem{{}, kUnknownKey});
  }
}
Ctx::KeyScope::~KeyScope() {
  if (active_) ctx_.path_.pop_back();
}

Ctx::IndexScope::IndexScope(Ctx& ctx, std::size_t index) : ctx_(ctx), active_(ctx.tracks_path()) {
  if (active_) ctx_.path_.push_back(PathItem{{}, index});
}
Ctx::IndexScope::~IndexScope() {
  if (active_) ctx_.path_.pop_back();
}

Ctx::FrameScope::FrameScope(Ctx& ctx, const Value& node) : ctx_(ctx), active_(ctx.yaml_direct()) {
  // Records the path length along with the node, so that an error raised later in a held read can
  // be given the path of this collection. Nothing is pushed while held, which keeps held_frame_
  // correct.
  if (active_) ctx_.frames_.push_back(Frame{&node, ctx_.path_.size()});
}
Ctx::FrameScope::~FrameScope() {
  if (active_) ctx_.frames_.pop_back();
}

Ctx::HeldScope::HeldScope(Ctx& ctx, const Value& node)
    : ctx_(ctx), active_(!ctx.held_), saved_node_(ctx.held_node_), saved_frame_(ctx.held_frame_) {
  // A hold inside a hold changes nothing, so errors keep pointing at the place where the outermost
  // one began.
  if (!active_) return;
  ctx_.held_ = true;
  ctx_.held_node_ = &node;
  ctx_.held_frame_ = ctx_.frames_.size();
}
Ctx::HeldScope::~HeldScope() {
  if (!active_) return;
  ctx_.held_ = false;
  ctx_.held_node_ = saved_node_;
  ctx_.held_frame_ = saved_frame_;
}

// ---- Plain values ------------------------------------------------------------------------------

bool reads_as_none(const Value& v, const Ctx& ctx) {
  // In direct YAML a quoted "null", or a null under another tag, is a value and not an absence.
  // Held and JSON reads go by the kind alone.
  if (ctx.yaml_direct()) {
    return v.is_null() && v.style() == ScalarStyle::Plain &&
           (v.tag().empty() || v.tag() == kNullTag);
  }
  return v.is_null();
}

bool reads_as_empty_collection(const Value& v, const Ctx& ctx) {
  // A key with nothing after its colon reads as an empty list or map, whereas ~ and null do not:
  // their text is not empty.
  return ctx.yaml_direct() && v.is_scalar() && v.style() == ScalarStyle::Plain && v.text().empty();
}

Status decode_text(const Value& v, Ctx& ctx, std::string& out) {
  // Direct YAML keeps the spelling, so an unquoted 1.10 becomes the text "1.10". Once held, the
  // same scalar is a float and is refused.
  if (ctx.yaml_direct() ? v.is_scalar() : v.is_text()) {
    out = v.text();
    return {};
  }
  return common::unexpected(ctx.invalid_type(v, "a string"));
}

Status decode_bool(const Value& v, Ctx& ctx, bool& out) {
  if (v.is_bool() && (!ctx.yaml_direct() || v.style() == ScalarStyle::Plain)) {
    out = v.as_bool();
    return {};
  }
  return common::unexpected(ctx.invalid_type(v, "a boolean"));
}

Status decode_unsigned(const Value& v, Ctx& ctx, std::uint64_t max, std::string_view expected,
                       std::uint64_t& out) {
  if (ctx.yaml_direct()) {
    // Only a plain scalar that reads as an unsigned integer; "-1" is the wrong type here.
    if (!v.is_uint() || v.style() != ScalarStyle::Plain) {
      return common::unexpected(ctx.invalid_type(v, expected));
    }
  }
  if (v.is_uint()) {
    // An unsigned integer that is too large is an invalid value on all roads: 70000 for a u16 is
    // of the right type.
    if (v.as_uint() > max) return common::unexpected(ctx.invalid_integer(v, expected));
    out = v.as_uint();
    return {};
  }
  // Direct YAML has already returned for a signed integer, so here it comes from JSON or a held
  // value and is reported as an invalid value, not an invalid type.
  if (v.is_int()) return common::unexpected(ctx.invalid_integer(v, expected));
  return common::unexpected(ctx.invalid_type(v, expected));
}

Status decode_signed(const Value& v, Ctx& ctx, std::int64_t min, std::int64_t max,
                     std::string_view expected, std::int64_t& out) {
  if (ctx.yaml_direct() && (!v.is_integer() || v.style() != ScalarStyle::Plain)) {
    return common::unexpected(ctx.invalid_type(v, expected));
  }
  if (v.is_uint()) {
    // Compared as unsigned before the cast, so a number above the int64 range is refused instead
    // of turning negative. This relies on max not being negative; for an i8, 200 > 127 fails here.
    if (v.as_uint() > static_cast<std::uint64_t>(max)) {
      return common::unexpected(ctx.invalid_integer(v, expected));
    }
    out = static_cast<std::int64_t>(v.as_uint());
    return {};
  }
  if (v.is_int()) {
    if (v.as_int() < min || v.as_int() > max) {
      return common::unexpected(ctx.invalid_integer(v, expected));
    }
    out = v.as_int();
    return {};
  }
  return common::unexpected(ctx.invalid_type(v, expected));
}

Status narrow_f32(const Value& v, Ctx& ctx, double d, float& out) {
  // Halfway between the largest float and the next power of two: from here on the nearest
  // float would be an infinity.
  constexpr double kRoundsToInfinity = 0x1.ffffffp+127;
  constexpr double kMax = std::numeric_limits<float>::max();
  // Infinities and NaN are not finite, so they skip this test and the clamp below and are
  // converted as they are. Of the finite numbers, 1e39 is refused, while 3.4028235e38 lies just
  // above the largest float and becomes that float.
  if (std::isfinite(d) && std::fabs(d) >= kRoundsToInfinity) {
    return common::unexpected(ctx.invalid_value(
        &v,
        "floating point `" +
            (ctx.yaml() ? format_f64_message_yaml(d) : format_f64_message_json(d)) + "`",
        "f32"));
  }
  // Between the largest float and that halfway point the nearest float is the largest; the
  // conversion itself is only defined inside the float range.
  out = std::fabs(d) > kMax && std::isfinite(d) ? static_cast<float>(std::copysign(kMax, d))
                                                : static_cast<float>(d);
  return {};
}

Status decode_number(const Value& v, Ctx& ctx, std::string_view expected, double& out) {
  if (ctx.yaml_direct()) {
    // A plain scalar that reads as a float ("3", "1.5", ".inf"); "0x10" is an integer only.
    double d = 0;
    if (v.is_scalar() && v.style() == ScalarStyle::Plain && yaml_parse_f64(v.text(), d)) {
      out = d;
      return {};
    }
    return common::unexpected(ctx.invalid_type(v, expected));
  }
  // An integer is widened to double here; decode for float goes back to the integer itself, to
  // avoid rounding twice.
  if (v.is_number()) {
    out = v.as_double();
    return {};
  }
  return common::unexpected(ctx.invalid_type(v, expected));
}

namespace {
// Accepts the same values as decode_text but with the caller's wording, and hands out a pointer
// into v instead of a copy, valid only as long as v is.
Status text_for(const Value& v, Ctx& ctx, std::string_view expected, const std::string*& out) {
  if (ctx.yaml_direct() ? v.is_scalar() : v.is_text()) {
    out = &v.text();
    return {};
  }
  return common::unexpected(ctx.invalid_type(v, expected));
}
}  // namespace

Status decode_uuid(const Value& v, Ctx& ctx, common::Uuid& out) {
  const std::string* text = nullptr;
  if (auto s = text_for(v, ctx, "a formatted UUID string", text); !s) return s;
  auto u = common::Uuid::parse(*text);
  // A text that does not parse is a plain message with the parser's reason; an invalid type is
  // reported only when the value is no text at all.
  if (!u) return common::unexpected(ctx.message(&v, "UUID parsing failed: " + u.error()));
  out = *u;
  return {};
}

Status decode_timestamp(const Value& v, Ctx& ctx, common::UtcTime& out) {
  const std::string* text = nullptr;
  if (auto s = text_for(v, ctx, "an RFC 3339 formatted date and time string", text); !s) return s;
  auto t = common::parse_rfc3339(*text);
  if (!t) return common::unexpected(ctx.message(&v, t.error()));
  out = *t;
  return {};
}

Status decode_json(const Value& v, Ctx& ctx, nlohmann::json& out) {
  // A local tag has no JSON counterpart, so it is refused at whatever depth the recursion meets
  // it.
  if (ctx.yaml_direct() && !v.tag().empty() && v.tag().front() == '!') {
    return common::unexpected(ctx.invalid_type_text(&v, "enum", "any valid JSON value"));
  }
  switch (v.kind()) {
    case Value::Kind::Null:
      out = nullptr;
      return {};
    case Value::Kind::Bool:
      out = v.as_bool();
      return {};
    case Value::Kind::UInt:
      out = v.as_uint();
      return {};
    case Value::Kind::Int:
      out = v.as_int();
      return {};
    case Value::Kind::Float:
      if (std::isfinite(v.as_float())) {
        out = v.as_float();
      } else {
        out = nullptr;
      }
      return {};
    case Value::Kind::Text:
      out = v.text();
      return {};
    case Value::Kind::List: {
      out = nlohmann::json::array();
      Ctx::FrameScope frame(ctx, v);
      for (std::size_t i = 0; i < v.size(); ++i) {
        Ctx::IndexScope index(ctx, i);
        nlohmann::json item;
        if (auto s = decode_json(v.item(i), ctx, item); !s) return s;
        out.push_back(std::move(item));
      }
      return {};
    }
    case Value::Kind::Map: {
      out = nlohmann::json::object();
      Ctx::FrameScope frame(ctx, v);
      for (std::size_t i = 0; i < v.size(); ++i) {
        const Value& k = v.key(i);
        // Direct YAML takes any scalar key by its spelling, so the key 1 becomes "1"; JSON and
        // held reads need a real text. The test comes before the KeyScope, so the error carries
        // the path of the map.
        if (ctx.yaml_direct() ? !k.is_scalar() : !k.is_text()) {
          return common::unexpected(ctx.invalid_type(k, "a string key"));
        }
        Ctx::KeyScope key(ctx, k);
        nlohmann::json item;
        if (auto s = decode_json(v.value(i), ctx, item); !s) return s;
        out[k.text()] = std::move(item);  // a repeated key keeps its later value
      }
      return {};
    }
  }
  return {};
}

Status decode_raw(const Value& v, Ctx&, Value& out) {
  out = v;
  return {};
}

// ---- Enumerations and tags -------------------------------------------------------------------

namespace {
Status find_name(const Value* at, Ctx& ctx, std::string_view name,
                 std::span<const std::string> names, std::size_t& index) {
  // Names match exactly, case included, and the first match wins. On failure index is left
  // untouched.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return {};
    }
  }
  return common::unexpected(ctx.unknown_variant(at, name, names));
}

Status find_index(const Value& v, Ctx& ctx, std::span<const std::string> names,
                  std::size_t& index) {
  // The caller has to have checked is_uint(). With three names, 0 to 2 are accepted and 3 gives
  // "expected variant index 0 <= i < 3". Comparing before the cast keeps a huge number from being
  // cut down to a valid index.
  if (v.as_uint() >= names.size()) {
    return common::unexpected(
        ctx.invalid_integer(v, "variant index 0 <= i < " + std::to_string(names.size())));
  }
  index = static_cast<std::size_t>(v.as_uint());
  return {};
}
}  // namespace

Status decode_unit_variant(const Value& v, Ctx& ctx, std::span<const std::string> names,
                           std::size_t& index) {
  if (ctx.yaml_direct()) {
    // The tag !N is looked up as "N", while a lone "!" is kept whole, as stripping it would leave
    // an empty name. The name is checked before the payload, so an unknown name is reported first.
    if (!v.tag().empty() && v.tag().front() == '!') {
      std::string_view name =
          v.tag().size() == 1 ? std::string_view(v.tag()) : std::string_view(v.tag()).substr(1);
      if (auto s = find_name(&v, ctx, name, names, index); !s) return s;
      if (v.is_scalar()) {
        if (yaml_null_like_plain(v)) return {};
        return common::unexpected(ctx.invalid_value(&v, "string " + debug_quote(v.text()), "null"));
      }
      return common::unexpected(ctx.invalid_type(v, "unit"));
    }
    // An untagged scalar is matched by its spelling whatever its kind, so a name that looks like a
    // number or a boolean needs no quotes.
    if (v.is_scalar()) return find_name(&v, ctx, v.text(), names, index);
    return common::unexpected(ctx.invalid_type(v, "a YAML tag starting with '!'"));
  }
  if (v.is_text()) return find_name(&v, ctx, v.text(), names, index);
  if (ctx.json_text_direct()) {
    // The JSON text reader takes a string, or an object with one member whose value is null.
    if (!v.is_map()) return common::unexpected(ctx.json_syntax(v.start(), "expected value"));
    // These checks follow the order of the text: the empty object, the name, its value, then a
    // second member. The first problem met from left to right is therefore the one reported, with
    // its own position.
    if (v.empty()) return common::unexpected(ctx.json_syntax(v.end(), "expected value"));
    if (auto s = find_name(&v.key(0), ctx, v.key(0).text(), names, index); !s) return s;
    if (!v.value(0).is_null()) return common::unexpected(ctx.invalid_type(v.value(0), "unit"));
    if (v.size() > 1)
      return common::unexpected(ctx.json_syntax(v.value(0).end(), "expected value"));
    return {};
  }
  // Direct JSON values and held reads from all roads arrive here. Unlike JSON text, the member
  // count is checked before the name, so an object with two members fails as a whole.
  if (!v.is_map()) return common::unexpected(ctx.invalid_type(v, "string or map"));
  if (v.size() != 1) {
    return common::unexpected(ctx.invalid_value(&v, "map", "map with a single key"));
  }
  const Value& k = v.key(0);
  if (k.is_text()) {
    if (auto s = find_name(&k, ctx, k.text(), names, index); !s) return s;
  } else if (k.is_uint() && ctx.held()) {
    if (auto s = find_index(k, ctx, names, index); !s) return s;
  } else {
    return common::unexpected(ctx.invalid_type(k, "variant identifier"));
  }
  const Value& content = v.value(0);
  // A held read also takes an empty map as the unit payload; a direct JSON value has to have null.
  if (content.is_null() || (ctx.held() && content.is_map() && content.empty())) return {};
  return common::unexpected(ctx.invalid_type(content, "unit"));
}

Status decode_variant_tag(const Value& v, Ctx& ctx, std::span<const std::string> names,
                          std::size_t& index) {
  // A tag is only ever a bare name here, without the !name or single-key map forms of
  // decode_unit_variant. An index is accepted only while held, so a direct JSON read refuses the
  // number 0.
  if (ctx.yaml_direct()) {
    if (v.is_scalar()) return find_name(&v, ctx, v.text(), names, index);
    return common::unexpected(ctx.invalid_type(v, "variant identifier"));
  }
  if (v.is_text()) return find_name(&v, ctx, v.text(), names, index);
  if (ctx.held() && v.is_uint()) return find_index(v, ctx, names, index);
  return common::unexpected(ctx.invalid_type(v, "variant identifier"));
}

}  // namespace codec
