#include "codec/value.hpp"

#include <cmath>

namespace codec {

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.num_.b = b;
  return v;
}

Value Value::uinteger(std::uint64_t u) {
  Value v;
  v.kind_ = Kind::UInt;
  v.num_.u = u;
  return v;
}

Value Value::integer(std::int64_t i) {
  if (i >= 0) return uinteger(static_cast<std::uint64_t>(i));
  Value v;
  v.kind_ = Kind::Int;
  v.num_.i = i;
  return v;
}

Value Value::floating(double d) {
  Value v;
  v.kind_ = Kind::Float;
  v.num_.f = d;
  return v;
}

Value Value::text(std::string s) {
  Value v;
  v.kind_ = Kind::Text;
  v.text_ = std::move(s);
  return v;
}

Value Value::list() {
  Value v;
  v.kind_ = Kind::List;
  return v;
}

Value Value::map() {
  Value v;
  v.kind_ = Kind::Map;
  return v;
}

double Value::as_double() const {
  switch (kind_) {
    case Kind::UInt:
      return static_cast<double>(num_.u);
    case Kind::Int:
      return static_cast<double>(num_.i);
    case Kind::Float:
      return num_.f;
    default:
      return 0.0;
  }
}

const Value* Value::find(std::string_view k) const {
  if (kind_ != Kind::Map) return nullptr;
  for (std::size_t i = 0; i + 1 < children_.size(); i += 2) {
    if (children_[i].kind_ == Kind::Text && children_[i].text_ == k) return &children_[i + 1];
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.num_.b == b.num_.b;
    case Value::Kind::UInt:
      return a.num_.u == b.num_.u;
    case Value::Kind::Int:
      return a.num_.i == b.num_.i;
    case Value::Kind::Float:
      return a.num_.f == b.num_.f || (std::isnan(a.num_.f) && std::isnan(b.num_.f));
    case Value::Kind::Text:
      return a.text_ == b.text_;
    case Value::Kind::List:
    case Value::Kind::Map:
      return a.children_ == b.children_;
  }
  return false;
}

std::size_t Value::node_count() const {
  std::size_t n = 1;
  for (const Value& c : children_) n += c.node_count();
  return n;
}

}  // namespace codec
