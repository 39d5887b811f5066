// Decoding a parsed Value into C++ values with the reading framework's exact texts.
//
// A decode runs on one road (YAML text, JSON text or a JSON value) and is either direct or
// held. Direct is how a record's own fields are read from the document: in YAML a text field
// takes any scalar as written, integers must be plain, an enumeration may be named by a tag.
// Held is how a value is read once it has been taken whole into memory to try the forms of a
// union: YAML scalars keep their core-schema types, a tag anywhere is refused, integer keys
// name fields by position. The Ctx carries the road, the held state, the YAML path and the
// error placement; the decoders below consult it, so each record is declared only once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "codec/error.hpp"
#include "codec/read.hpp"
#include "codec/value.hpp"
#include "codec/write.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"

namespace codec {

enum class Road : std::uint8_t { Yaml, JsonText, JsonValue };

// A member of a record that a lenient read could not read, and which holds its record's default.
struct UnreadMember {
  // Dotted from the root, list positions in brackets: "tsw6.port", "a.b[0].c".
  std::string path;
  Error error;
  // The default now in its place.
  nlohmann::json fallback;
};

struct Options {
  Road road = Road::JsonValue;
  // How a null is described in messages. Empty: the road's own, "unit value" for YAML and
  // "null" for JSON text and JSON values. Some records' readers say "unit value" on JSON too.
  std::string null_text;
  // Read from a command's argument: a reader that takes more forms there than in a stored file
  // (a hat direction by its number) asks for it.
  bool argument = false;
  // Set: a read that keeps what it can. A member of a record whose value cannot be read takes the
  // record's default and is reported here, and the read goes on; a required member, and one
  // read while the forms of an untagged union are tried, still fail. Unset: the first member
  // that cannot be read ends the read.
  std::function<void(UnreadMember)> on_unread_member = nullptr;
};

// Entries of a mapping: a real map node, or entries set aside by a record or a tagged union.
struct EntryRef {
  const Value* key;
  const Value* value;
};

class MapView {
 public:
  explicit MapView(const Value& map) : pairs_(map.children().data()), n_(map.size()) {}
  explicit MapView(std::span<const EntryRef> refs) : refs_(refs.data()), n_(refs.size()) {}
  std::size_t size() const { return n_; }
  const Value& key(std::size_t i) const { return refs_ ? *refs_[i].key : pairs_[2 * i]; }
  const Value& value(std::size_t i) const { return refs_ ? *refs_[i].value : pairs_[2 * i + 1]; }

 private:
  const Value* pairs_ = nullptr;
  const EntryRef* refs_ = nullptr;
  std::size_t n_ = 0;
};

// Consecutive elements of a list (a whole list, or the fields after a tag).
struct SeqView {
  const Value* first = nullptr;
  std::size_t size = 0;
  const Value& operator[](std::size_t i) const { return first[i]; }
};

class Ctx {
 public:
  explicit Ctx(Options options);

  Road road() const { return options_.road; }
  bool held() const { return held_; }
  bool yaml() const { return options_.road == Road::Yaml; }
  bool yaml_direct() const { return yaml() && !held_; }
  bool json_text_direct() const { return options_.road == Road::JsonText && !held_; }
  bool json_value_direct() const { return options_.road == Road::JsonValue && !held_; }
  // Inside the trial of an untagged union's alternative: messages are dropped anyway, so none
  // are formatted.
  bool trial() const { return trial_ > 0; }
  std::string_view null_text() const { return null_text_; }
  bool argument() const { return options_.argument; }
  // A lenient read (Options::on_unread_member), outside a trial.
  bool keeps_readable_members() const { return options_.on_unread_member && trial_ == 0; }
  void report_unread(UnreadMember member) const { options_.on_unread_member(std::move(member)); }
  // The path of a member `key` of the value being read, as UnreadMember gives it.
  std::string member_path(std::string_view key) const;

  // "integer `5`", "floating point `2.5`", "string \"x\"", "boolean `true`", "sequence",
  // "map", and the road's text for null.
  std::string describe(const Value& v) const;

  // Error builders; each places the error as the road does (below).
  Error invalid_type(const Value& v, std::string_view expected) const;
  Error invalid_type_text(const Value* at, std::string_view unexpected,
                          std::string_view expected) const;
  Error invalid_value(const Value* at, std::string_view unexpected,
                      std::string_view expected) const;
  Error invalid_integer(const Value& v, std::string_view expected) const;
  Error invalid_length(const Value* at, std::size_t len, std::string_view expected) const;
  // A list with more elements than were read: "invalid length N, expected K elements in
  // sequence" when held, "... fewer elements in array" from a JSON value, and the JSON text
  // reader's "trailing characters" at the first extra element.
  Error too_long(const Value* list, SeqView elements, std::size_t consumed) const;
  Error missing_field(const Value* map, std::string_view field) const;
  Error duplicate_field(const Value* map, const Value* key, std::string_view field) const;
  Error unknown_variant(const Value* at, std::string_view text,
                        std::span<const std::string> names) const;
  Error message(const Value* at, std::string text, ErrorKind kind = ErrorKind::Message) const;
  // The JSON text reader's own "expected value" (an enumeration given as a number, say).
  Error json_syntax(Mark at, std::string text) const;

  // Refuses a YAML value that holds a local tag anywhere ("untagged and internally tagged
  // enums do not support enum input"); called before a value is held. Other roads: no-op.
  Status check_holdable(const Value& v);

  // YAML path of the direct read: "bindings[0].mode"; the path of a lenient read too.
  std::string path_text() const;

  class KeyScope {
   public:
    KeyScope(Ctx& ctx, const Value& key);
    ~KeyScope();
    KeyScope(const KeyScope&) = delete;
    KeyScope& operator=(const KeyScope&) = delete;

   private:
    Ctx& ctx_;
    bool active_;
  };
  class IndexScope {
   public:
    IndexScope(Ctx& ctx, std::size_t index);
    ~IndexScope();
    IndexScope(const IndexScope&) = delete;
    IndexScope& operator=(const IndexScope&) = delete;

   private:
    Ctx& ctx_;
    bool active_;
  };
  // A direct read of a collection: errors raised later while held point here (YAML).
  class FrameScope {
   public:
    FrameScope(Ctx& ctx, const Value& node);
    ~FrameScope();
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

   private:
    Ctx& ctx_;
    bool active_;
  };
  // Switches to held reading of `node`; no-op when already held.
  class HeldScope {
   public:
    HeldScope(Ctx& ctx, const Value& node);
    ~HeldScope();
    HeldScope(const HeldScope&) = delete;
    HeldScope& operator=(const HeldScope&) = delete;

   private:
    Ctx& ctx_;
    bool active_;
    const Value* saved_node_;
    std::size_t saved_frame_;
  };
  class TrialScope {
   public:
    explicit TrialScope(Ctx& ctx) : ctx_(ctx) { ++ctx_.trial_; }
    ~TrialScope() { --ctx_.trial_; }
    TrialScope(const TrialScope&) = delete;
    TrialScope& operator=(const TrialScope&) = delete;

   private:
    Ctx& ctx_;
  };

 private:
  enum class At : std::uint8_t { Start, End, BeforeStart };
  Error make(const Value* at, At where, ErrorKind kind, std::string text) const;
  Status check_holdable_rec(const Value& v);
  // Keys and positions are kept for YAML's messages and for a lenient read's reports.
  bool tracks_path() const { return yaml_direct() || options_.on_unread_member != nullptr; }

  struct PathItem {
    std::string_view key;  // empty with index == npos: an unknown (non-scalar) key
    std::size_t index;
  };
  struct Frame {
    const Value* node;
    std::size_t path_len;
  };
  static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);
  static constexpr std::size_t kUnknownKey = static_cast<std::size_t>(-2);
  std::string path_text(std::size_t len) const;

  Options options_;
  std::string null_text_;
  bool held_ = false;
  int trial_ = 0;
  std::vector<PathItem> path_;
  std::vector<Frame> frames_;
  const Value* held_node_ = nullptr;  // the value taken whole (JSON text positions)
  std::size_t held_frame_ = 0;        // frames_ size when held began (YAML positions)
};

// ---- Plain values ---------------------------------------------------------------------------

Status decode_text(const Value& v, Ctx& ctx, std::string& out);
Status decode_bool(const Value& v, Ctx& ctx, bool& out);
// `expected` names the type in messages: "u16", "u32", "usize".
Status decode_unsigned(const Value& v, Ctx& ctx, std::uint64_t max, std::string_view expected,
                       std::uint64_t& out);
Status decode_signed(const Value& v, Ctx& ctx, std::int64_t min, std::int64_t max,
                     std::string_view expected, std::int64_t& out);
// Any number; f32 fields then narrow the double to the nearest float.
Status decode_number(const Value& v, Ctx& ctx, std::string_view expected, double& out);
// The nearest float; a finite number beyond the float range (1e39) is refused with "invalid
// value: floating point `1e39`, expected f32" rather than read as an infinity.
Status narrow_f32(const Value& v, Ctx& ctx, double d, float& out);
// A text holding a UUID in any of its four forms ("a formatted UUID string";
// "UUID parsing failed: " and the parser's reason).
Status decode_uuid(const Value& v, Ctx& ctx, common::Uuid& out);
// A text holding an RFC 3339 date-time with an offset, converted to UTC ("an RFC 3339
// formatted date and time string"; the parser's reason alone).
Status decode_timestamp(const Value& v, Ctx& ctx, common::UtcTime& out);
// Any value as a JSON value (keys as texts, later repeats win, non-finite floats null).
Status decode_json(const Value& v, Ctx& ctx, nlohmann::json& out);
// Takes the value as it is (held).
Status decode_raw(const Value& v, Ctx& ctx, Value& out);

// Whether an optional value is absent: null (in YAML a plain ~, null, Null, NULL or nothing).
bool reads_as_none(const Value& v, const Ctx& ctx);
// YAML direct: a plain empty scalar stands for an empty list or mapping.
bool reads_as_empty_collection(const Value& v, const Ctx& ctx);

// A unit enumeration value by its names, in the shapes the road accepts: a name; in YAML a tag
// "!name" on an empty value; in JSON a single-key object with null; held also a single-key map
// whose key is the index. `index` receives the position of the name.
Status decode_unit_variant(const Value& v, Ctx& ctx, std::span<const std::string> names,
                           std::size_t& index);
// A tag value of a tagged union (direct: a name; held: a name or an index).
Status decode_variant_tag(const Value& v, Ctx& ctx, std::span<const std::string> names,
                          std::size_t& index);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string> names);

// ---- Generic dispatch ------------------------------------------------------------------------

template <class T>
Status decode(const Value& v, Ctx& ctx, T& out);

namespace detail {
template <class T>
constexpr std::string_view unsigned_name() {
  if constexpr (sizeof(T) == 1) return "u8";
  if constexpr (sizeof(T) == 2) return "u16";
  if constexpr (sizeof(T) == 4) return "u32";
  return "u64";
}
template <class T>
constexpr std::string_view signed_name() {
  if constexpr (sizeof(T) == 1) return "i8";
  if constexpr (sizeof(T) == 2) return "i16";
  if constexpr (sizeof(T) == 4) return "i32";
  return "i64";
}
template <class T>
struct is_std_map_of_text : std::false_type {};
template <class V, class C, class A>
struct is_std_map_of_text<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct is_std_map_of_text<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

template <class T>
Status decode_list(const Value& v, Ctx& ctx, std::vector<T>& out) {
  out.clear();
  if (reads_as_empty_collection(v, ctx)) return {};
  if (!v.is_list()) return common::unexpected(ctx.invalid_type(v, "a sequence"));
  Ctx::FrameScope frame(ctx, v);
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    Ctx::IndexScope index(ctx, i);
    T item{};
    if (auto s = decode(v.item(i), ctx, item); !s) return s;
    out.push_back(std::move(item));
  }
  return {};
}

template <class T, std::size_t N>
Status decode_array(const Value& v, Ctx& ctx, std::array<T, N>& out) {
  static const std::string expected = "an array of length " + std::to_string(N);
  if (!v.is_list()) return common::unexpected(ctx.invalid_type(v, expected));
  Ctx::FrameScope frame(ctx, v);
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= v.size()) return common::unexpected(ctx.invalid_length(&v, i, expected));
    Ctx::IndexScope index(ctx, i);
    if (auto s = decode(v.item(i), ctx, out[i]); !s) return s;
  }
  if (v.size() > N) {
    return common::unexpected(ctx.too_long(&v, SeqView{v.children().data(), v.size()}, N));
  }
  return {};
}

template <class M>
Status decode_text_map(const Value& v, Ctx& ctx, M& out) {
  out.clear();
  if (reads_as_empty_collection(v, ctx)) return {};
  if (!v.is_map()) return common::unexpected(ctx.invalid_type(v, "a map"));
  Ctx::FrameScope frame(ctx, v);
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::string k;
    if (auto s = decode_text(v.key(i), ctx, k); !s) return s;
    Ctx::KeyScope key(ctx, v.key(i));
    typename M::mapped_type item{};
    if (auto s = decode(v.value(i), ctx, item); !s) return s;
    out.insert_or_assign(std::move(k), std::move(item));  // a repeated key keeps the later value
  }
  return {};
}
}  // namespace detail

template <class T>
Status decode(const Value& v, Ctx& ctx, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    return decode_bool(v, ctx, out);
  } else if constexpr (std::is_same_v<T, float>) {
    double d = 0;
    if (auto s = decode_number(v, ctx, "f32", d); !s) return s;
    // An integer goes to the nearest f32 at once, not through a double.
    if (!ctx.yaml_direct() && v.is_uint()) {
      out = static_cast<float>(v.as_uint());
    } else if (!ctx.yaml_direct() && v.is_int()) {
      out = static_cast<float>(v.as_int());
    } else {
      return narrow_f32(v, ctx, d, out);
    }
    return {};
  } else if constexpr (std::is_same_v<T, double>) {
    return decode_number(v, ctx, "f64", out);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    std::uint64_t u = 0;
    if (auto s =
            decode_unsigned(v, ctx, std::numeric_limits<T>::max(), detail::unsigned_name<T>(), u);
        !s)
      return s;
    out = static_cast<T>(u);
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    std::int64_t i = 0;
    if (auto s = decode_signed(v, ctx, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                               detail::signed_name<T>(), i);
        !s)
      return s;
    out = static_cast<T>(i);
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return decode_text(v, ctx, out);
  } else if constexpr (std::is_same_v<T, common::Uuid>) {
    return decode_uuid(v, ctx, out);
  } else if constexpr (std::is_same_v<T, common::UtcTime>) {
    return decode_timestamp(v, ctx, out);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return decode_json(v, ctx, out);
  } else if constexpr (std::is_same_v<T, Value>) {
    return decode_raw(v, ctx, out);
  } else if constexpr (detail::is_optional<T>::value) {
    if (reads_as_none(v, ctx)) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto s = decode(v, ctx, inner); !s) return s;
    out = std::move(inner);
    return {};
  } else if constexpr (detail::is_vector<T>::value) {
    return detail::decode_list(v, ctx, out);
  } else if constexpr (detail::is_std_array<T>::value) {
    return detail::decode_array(v, ctx, out);
  } else if constexpr (detail::is_std_map_of_text<T>::value) {
    return detail::decode_text_map(v, ctx, out);
  } else if constexpr (detail::Described<T>) {
    return detail::describe<T>().decode(v, ctx, out);
  } else {
    static_assert(sizeof(T) == 0, "codec: no reader for this type; declare codec_describe");
  }
}

// ---- Entry points ----------------------------------------------------------------------------

template <class T>
common::Result<T, Error> decode_value(const Value& root, const Options& options) {
  Ctx ctx(options);
  T out{};
  if (auto s = decode(root, ctx, out); !s) return common::unexpected(std::move(s).error());
  return out;
}

// Decodes the root of a parsed YAML document, as from_yaml does once the text is parsed: a
// caller that needs the tree as well parses the text only once.
template <class T>
common::Result<T, Error> from_yaml_root(const Value& root, Options options = {Road::Yaml, {}}) {
  options.road = Road::Yaml;
  return decode_value<T>(root, options);
}

// Parses and decodes one YAML document.
template <class T>
common::Result<T, Error> from_yaml(std::string_view text, Options options = {Road::Yaml, {}},
                                   const YamlLimits& limits = {}) {
  auto doc = parse_yaml_document(text, limits);
  if (!doc) return common::unexpected(std::move(doc).error());
  auto r = from_yaml_root<T>(doc->root, std::move(options));
  if (r && doc->after) return common::unexpected(*doc->after);
  return r;
}

template <class T>
common::Result<T, Error> from_json_text(std::string_view text,
                                        Options options = {Road::JsonText, {}}) {
  options.road = Road::JsonText;
  auto v = parse_json_text(text);
  if (!v) return common::unexpected(std::move(v).error());
  return decode_value<T>(*v, options);
}

template <class T>
common::Result<T, Error> from_json(const nlohmann::json& json,
                                   Options options = {Road::JsonValue, {}}) {
  options.road = Road::JsonValue;
  auto v = from_json_value(json);
  if (!v) return common::unexpected(std::move(v).error());
  return decode_value<T>(*v, options);
}

}  // namespace codec
