// The written form of a type, walked without a value: for tools that describe the records to
// another language and for checks that a written value has the form its description gives.
// Reading and writing do not use it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "codec/write.hpp"

namespace codec {

class ShapeVisitor;
// Walks the form of one type: calls exactly one member of the visitor.
using ShapeFn = void (*)(ShapeVisitor&);

enum class Scalar : std::uint8_t {
  Boolean,
  Integer,
  Number,   // a float: a non-finite one is written as null
  Float32,  // a 32-bit float, as Number; its shortest 32-bit digits in text, widened in a value
  Text,
  Any,  // any JSON value, or a type whose writer has no description
};

struct FieldShape {
  std::string_view key;
  bool may_be_absent = false;  // an unset optional or an omitted value leaves the key out
  ShapeFn shape = nullptr;
};

struct VariantShape {
  std::string_view tag;
  ShapeFn fields = nullptr;  // the variant's Record; null for a variant without fields
};

class ShapeVisitor {
 public:
  virtual ~ShapeVisitor() = default;
  virtual void scalar(Scalar s) = 0;
  virtual void nullable(ShapeFn inner) = 0;
  virtual void list(ShapeFn item) = 0;
  virtual void text_map(ShapeFn value) = 0;
  // `rest`: the keys of another record or union written among this one's (null: none).
  virtual void record(std::string_view name, std::span<const FieldShape> fields, ShapeFn rest) = 0;
  virtual void enumeration(std::string_view name, std::span<const std::string> names) = 0;
  virtual void tagged(std::string_view name, std::string_view tag_key,
                      std::span<const VariantShape> variants) = 0;
  virtual void untagged(std::string_view name, std::span<const ShapeFn> alternatives) = 0;
};

// The form that encode<T> writes, branch for branch.
template <class T>
void shape_of(ShapeVisitor& v) {
  if constexpr (std::is_same_v<T, bool>) {
    v.scalar(Scalar::Boolean);
  } else if constexpr (std::is_same_v<T, float>) {
    v.scalar(Scalar::Float32);
  } else if constexpr (std::is_floating_point_v<T>) {
    v.scalar(Scalar::Number);
  } else if constexpr (std::is_integral_v<T>) {
    v.scalar(Scalar::Integer);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                       std::is_same_v<T, common::SharedText> || std::is_same_v<T, common::Uuid> ||
                       std::is_same_v<T, common::UtcTime>) {
    v.scalar(Scalar::Text);
  } else if constexpr (detail::is_optional<T>::value) {
    v.nullable(&shape_of<typename T::value_type>);
  } else if constexpr (detail::is_vector<T>::value || detail::is_std_array<T>::value) {
    v.list(&shape_of<typename T::value_type>);
  } else if constexpr (detail::is_string_map<T>::value) {
    v.text_map(&shape_of<typename T::mapped_type>);
  } else if constexpr (detail::Described<T>) {
    if constexpr (requires { detail::describe<T>().shape(v); }) {
      detail::describe<T>().shape(v);
    } else {
      v.scalar(Scalar::Any);
    }
  } else {
    v.scalar(Scalar::Any);
  }
}

// The unset-optional case of a field read as optional: the key is left out, never null.
template <class M>
constexpr ShapeFn present_shape_of() {
  if constexpr (detail::is_optional<M>::value) {
    return &shape_of<typename M::value_type>;
  } else {
    return &shape_of<M>;
  }
}

// Where `value` differs from the form `shape` describes ("at $.ui.speed_units: ..."), or
// nothing. A record's key that the description does not name is a difference.
std::optional<std::string> shape_mismatch(ShapeFn shape, const nlohmann::json& value);

// Widens, in a value written as JSON text from the type `shape` walks and parsed again, every
// number the form gives as a 32-bit float: read back as that float and widened exactly, so 0.1
// becomes 0.10000000149011612 as in a value the writers make. What does not have the form is
// left as it is.
void widen_f32(ShapeFn shape, nlohmann::json& value);

// TypeScript declarations of described types: each record, enumeration and union under its
// own name, the types it uses declared beside it.
class TypeScriptWriter {
 public:
  // Declares the type and those it uses; gives the type's expression.
  std::string expression(ShapeFn shape);
  // `export type name = expression;`
  void alias(std::string_view name, std::string_view expression);
  // The declarations in the order first met.
  std::string finish() const;
  // The names that two different types (or two aliases) were given, each once, in the order
  // met; a file written with any of them would be wrong.
  const std::vector<std::string>& clashes() const { return clashes_; }

  // The declaration's name for a description's name: its letters, digits and underscores.
  static std::string type_name(std::string_view name);
  // The declaration's name for the type `shape` walks, into `taken`: true when it is new; a
  // name that another type holds is a clash.
  bool claim(const std::string& name, ShapeFn shape, std::string& taken);
  void declare(const std::string& name, std::string text);

 private:
  void clash(const std::string& name);

  std::vector<std::string> order_;
  std::map<std::string, std::string> texts_;
  std::map<std::string, ShapeFn> owners_;
  std::vector<std::string> clashes_;
};

}  // namespace codec
