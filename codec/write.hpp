// Writers. A record writes itself once as a stream of events into a Sink; the three sinks
// turn the events into JSON text (compact or indented), a JSON value (nlohmann, sorted keys)
// or YAML text (libyaml's emitter: block style, indentless sequences, literal blocks).
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "codec/error.hpp"
#include "codec/value.hpp"
#include "common/shared_text.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"

namespace codec {

// The events of one written value. A map is begin_map, then key + value pairs, then end_map.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin_map() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_map() = 0;
  virtual void begin_list() = 0;
  virtual void end_list() = 0;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void uinteger(std::uint64_t u) = 0;
  virtual void integer(std::int64_t i) = 0;
  // f32 keeps its width: shortest f32 digits in text; widened exactly in a JSON value.
  virtual void f32(float f) = 0;
  virtual void f64(double d) = 0;
  virtual void text(std::string_view s) = 0;

  // A generic value nested deeper than kMaxDepth is not written: null stands in its place and
  // the sink keeps the first such error, which YamlWriter::finish reports and the callers of
  // the other sinks can ask for.
  void refuse(Error e) {
    if (!failure_) failure_ = std::move(e);
  }
  const std::optional<Error>& failure() const { return failure_; }
  // Lists and maps open at this point, counted by the sinks of this file, so that the bound
  // holds for the whole document and not only inside one generic value.
  std::size_t nesting() const { return nesting_; }

 protected:
  void opened() { ++nesting_; }
  void closed() {
    if (nesting_ > 0) --nesting_;
  }

 private:
  std::optional<Error> failure_;
  std::size_t nesting_ = 0;
};

enum class JsonLayout : std::uint8_t {
  Compact,   // {"a":1,"b":[1,2]}
  Indented,  // two spaces per level, ": ", "{}" and "[]" when empty, no final newline
};

class JsonTextWriter final : public Sink {
 public:
  explicit JsonTextWriter(JsonLayout layout = JsonLayout::Compact);
  void begin_map() override;
  void key(std::string_view k) override;
  void end_map() override;
  void begin_list() override;
  void end_list() override;
  void null() override;
  void boolean(bool b) override;
  void uinteger(std::uint64_t u) override;
  void integer(std::int64_t i) override;
  void f32(float f) override;
  void f64(double d) override;
  void text(std::string_view s) override;

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  JsonLayout layout_;
  std::string out_;
  struct Level {
    bool is_map;
    bool empty = true;
  };
  std::vector<Level> stack_;
  bool after_key_ = false;
};

// Appends a JSON string literal: \" \\ \b \f \n \r \t, \u00xx for other control characters,
// everything else (0x7F and non-ASCII included) as its UTF-8 bytes.
void append_json_string(std::string& out, std::string_view s);

class JsonValueBuilder final : public Sink {
 public:
  void begin_map() override;
  void key(std::string_view k) override;
  void end_map() override;
  void begin_list() override;
  void end_list() override;
  void null() override;
  void boolean(bool b) override;
  void uinteger(std::uint64_t u) override;
  void integer(std::int64_t i) override;
  void f32(float f) override;
  void f64(double d) override;
  void text(std::string_view s) override;

  nlohmann::json take() { return std::move(root_); }

 private:
  void put(nlohmann::json v);
  nlohmann::json root_;
  std::vector<nlohmann::json*> stack_;
  std::vector<std::string> keys_;
  bool has_root_ = false;
};

// YAML text through libyaml's emitter: no document markers, two-space indentation, lines never
// folded, non-ASCII written as is. Texts: a line feed gives a literal block ("|", "|-", "|+"),
// a text that would read back as another type ('', '~', 'true', '12', '0x1F', '1.5', '0123',
// ...) is single-quoted, anything else is plain where YAML allows it. Numbers and booleans are
// plain; f32/f64 use format_f32_yaml/format_f64_yaml.
class YamlWriter final : public Sink {
 public:
  YamlWriter();
  ~YamlWriter() override;
  YamlWriter(const YamlWriter&) = delete;
  YamlWriter& operator=(const YamlWriter&) = delete;

  void begin_map() override;
  void key(std::string_view k) override;
  void end_map() override;
  void begin_list() override;
  void end_list() override;
  void null() override;
  void boolean(bool b) override;
  void uinteger(std::uint64_t u) override;
  void integer(std::int64_t i) override;
  void f32(float f) override;
  void f64(double d) override;
  void text(std::string_view s) override;

  // The document, or the emitter's error. Call once, after the root value is complete.
  common::Result<std::string, Error> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when a plain scalar of this text would read back as something other than this text
// (null, boolean, integer, float, or a digit run with a leading zero).
bool yaml_text_needs_quotes(std::string_view s);

// ---- Encoding values ------------------------------------------------------------------------

template <class T>
void encode(Sink& out, const T& value);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

// A user type describes itself with a free function found by argument-dependent lookup:
//   const codec::Record<T>& codec_describe(const T*);   (or Enum / Tagged / Untagged)
template <class T>
concept Described = requires {
  codec_describe(static_cast<const T*>(nullptr));
};

template <class T>
const auto& describe() {
  return codec_describe(static_cast<const T*>(nullptr));
}
}  // namespace detail

void encode_value(Sink& out, const Value& v);
void encode_json(Sink& out, const nlohmann::json& j);

template <class T>
void encode(Sink& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out.boolean(value);
  } else if constexpr (std::is_same_v<T, float>) {
    out.f32(value);
  } else if constexpr (std::is_same_v<T, double>) {
    out.f64(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    out.uinteger(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    out.integer(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                       std::is_same_v<T, common::SharedText>) {
    out.text(value);
  } else if constexpr (std::is_same_v<T, common::Uuid>) {
    out.text(value.to_string());
  } else if constexpr (std::is_same_v<T, common::UtcTime>) {
    // RFC 3339 in UTC with "Z", the fraction in the fewest of 0, 3, 6 or 9 exact digits.
    out.text(common::format_rfc3339(value));
  } else if constexpr (std::is_same_v<T, Value>) {
    encode_value(out, value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    encode_json(out, value);
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) {
      encode(out, *value);
    } else {
      out.null();
    }
  } else if constexpr (detail::is_vector<T>::value || detail::is_std_array<T>::value) {
    out.begin_list();
    for (const auto& item : value) encode(out, item);
    out.end_list();
  } else if constexpr (detail::is_string_map<T>::value) {
    // Sorted, so that two writes of the same map give the same text.
    std::vector<const typename T::value_type*> entries;
    entries.reserve(value.size());
    for (const auto& e : value) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    out.begin_map();
    for (const auto* e : entries) {
      out.key(e->first);
      encode(out, e->second);
    }
    out.end_map();
  } else if constexpr (detail::Described<T>) {
    detail::describe<T>().encode(out, value);
  } else {
    static_assert(sizeof(T) == 0, "codec: no writer for this type; declare codec_describe");
  }
}

// The three written forms of any encodable value.
template <class T>
std::string to_json_text(const T& value, JsonLayout layout = JsonLayout::Compact) {
  JsonTextWriter w(layout);
  encode(w, value);
  return w.take();
}

template <class T>
nlohmann::json to_json_value(const T& value) {
  JsonValueBuilder b;
  encode(b, value);
  return b.take();
}

template <class T>
common::Result<std::string, Error> to_yaml(const T& value) {
  YamlWriter w;
  encode(w, value);
  return w.finish();
}

}  // namespace codec
