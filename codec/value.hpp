// The parsed value: the one tree that YAML text, JSON text and JSON values are read into
// before any record decodes it. Mappings keep their entries in document order with keys of any
// kind, so repeated keys stay visible to the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace codec {

// The deepest nesting of lists and maps that any road of the codec takes: the readers, the
// conversions between values and nlohmann JSON, and the writers. Each of them (and the copies
// and comparisons of the trees they make) recurses once per level, so a deeper tree is refused
// with "recursion limit exceeded" instead of ending the process on its stack.
inline constexpr std::size_t kMaxDepth = 128;

// A place in a text, 1-based; line 0 means "no position".
struct Mark {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const Mark&, const Mark&) = default;
};

// How a YAML scalar was written; JSON scalars are Plain.
enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, Text, List, Map };

  Value() noexcept { num_.u = 0; }
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value uinteger(std::uint64_t u);
  // Non-negative values become UInt, so 5 and 5u compare alike.
  static Value integer(std::int64_t i);
  static Value floating(double d);
  static Value text(std::string s);
  static Value list();
  static Value map();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_uint() const { return kind_ == Kind::UInt; }
  bool is_int() const { return kind_ == Kind::Int; }
  bool is_integer() const { return kind_ == Kind::UInt || kind_ == Kind::Int; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_text() const { return kind_ == Kind::Text; }
  bool is_list() const { return kind_ == Kind::List; }
  bool is_map() const { return kind_ == Kind::Map; }
  bool is_scalar() const { return kind_ != Kind::List && kind_ != Kind::Map; }

  bool as_bool() const { return number().b; }
  std::uint64_t as_uint() const { return number().u; }
  std::int64_t as_int() const { return number().i; }
  double as_float() const { return number().f; }
  // Any number as a double (integers converted to the nearest double).
  double as_double() const;
  // The text of a Text value; for a YAML scalar of any kind, the scalar exactly as written
  // (so a plain 0x1F keeps "0x1F" beside its integer 31). Empty for collections.
  const std::string& text() const;

  // Lists: elements. Maps: entries, stored as key, value, key, value.
  std::size_t size() const {
    return kind_ == Kind::Map ? children().size() / 2 : children().size();
  }
  bool empty() const { return children().empty(); }
  const Value& item(std::size_t i) const { return children()[i]; }
  const Value& key(std::size_t i) const { return children()[2 * i]; }
  const Value& value(std::size_t i) const { return children()[2 * i + 1]; }
  // First entry whose key is the text `k`, or nullptr.
  const Value* find(std::string_view k) const;
  const std::vector<Value>& children() const;

  void push(Value v) { mutable_children().push_back(std::move(v)); }
  void insert(Value k, Value v) {
    auto& c = mutable_children();
    c.push_back(std::move(k));
    c.push_back(std::move(v));
  }
  std::vector<Value>& mutable_children();

  // YAML extras. tag(): "" when untagged, "!x" for a local tag, "tag:yaml.org,2002:str" for !!str.
  ScalarStyle style() const { return style_; }
  const std::string& tag() const;
  // Where the node starts and where its last character is.
  Mark start() const { return start_; }
  Mark end() const { return end_; }

  void set_style(ScalarStyle s) { style_ = s; }
  void set_tag(std::string t);
  void set_marks(Mark start, Mark end) {
    start_ = start;
    end_ = end;
  }
  void set_source_text(std::string s);

  // Structural equality of kind, value, text and children; style, tag and marks are ignored.
  friend bool operator==(const Value& a, const Value& b);

  // Number of nodes in this subtree (itself included).
  std::size_t node_count() const;

 private:
  union Number {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  // What few nodes need: the written text of a typed YAML scalar and a tag. Such a node keeps
  // all its payload here.
  struct Extra {
    Number num{};
    std::string text;
    std::vector<Value> children;
    std::string tag;
  };

  // 32 bytes a node, so that a large document costs a small multiple of its text: numbers
  // inline, a text or a child list behind one pointer (null while empty), YAML's extras apart.
  const Number& number() const { return has_extra_ ? extra_->num : num_; }
  Extra& make_extra();
  void release() noexcept;
  void steal(Value& other) noexcept;

  Kind kind_ = Kind::Null;
  ScalarStyle style_ = ScalarStyle::Plain;
  bool has_extra_ = false;
  Mark start_;
  Mark end_;
  union {
    Number num_;
    std::string* text_;
    std::vector<Value>* children_;
    Extra* extra_;
  };
};

}  // namespace codec
