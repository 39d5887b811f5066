// Readers and writers of the three roads, shortened for tables of cases.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "codec/codec.hpp"

namespace profiles_test {

// The message of a failed read, or "ok".
template <class R>
std::string message_of(const R& r) {
  return r ? std::string("ok") : r.error().message;
}

template <class T>
common::Result<T, codec::Error> yaml(std::string_view text) {
  return codec::from_yaml<T>(text);
}
template <class T>
common::Result<T, codec::Error> json_text(std::string_view text) {
  return codec::from_json_text<T>(text);
}
template <class T>
common::Result<T, codec::Error> json_value(std::string_view text) {
  return codec::from_json<T>(nlohmann::json::parse(text));
}

// Reads a value the way a union's member is read once the union has taken it whole (the
// members of input rule definitions always are).
template <class T>
common::Result<T, codec::Error> held_yaml(std::string_view text) {
  auto v = codec::parse_yaml(text);
  if (!v) return common::unexpected(v.error());
  codec::Ctx ctx(codec::Options{codec::Road::Yaml, {}});
  codec::Ctx::HeldScope held(ctx, *v);
  T out{};
  if (auto s = codec::decode(*v, ctx, out); !s) return common::unexpected(s.error());
  return out;
}

template <class T>
std::string yaml_of(const T& v) {
  auto y = codec::to_yaml(v);
  EXPECT_TRUE(y) << y.error().to_string();
  return y ? *y : std::string();
}

// The value read back from each written form equals the original.
template <class T>
void expect_round_trip(const T& v, const std::string& label) {
  SCOPED_TRACE(label);
  const std::string compact = codec::to_json_text(v);
  auto a = codec::from_json_text<T>(compact);
  ASSERT_TRUE(a) << compact << ": " << a.error().to_string();
  EXPECT_TRUE(*a == v) << compact;

  const std::string indented = codec::to_json_text(v, codec::JsonLayout::Indented);
  auto b = codec::from_json_text<T>(indented);
  ASSERT_TRUE(b) << indented << ": " << b.error().to_string();
  EXPECT_TRUE(*b == v) << indented;

  const nlohmann::json tree = codec::to_json_value(v);
  auto c = codec::from_json<T>(tree);
  ASSERT_TRUE(c) << tree.dump() << ": " << c.error().to_string();
  EXPECT_TRUE(*c == v) << tree.dump();

  const std::string y = yaml_of(v);
  auto d = codec::from_yaml<T>(y);
  ASSERT_TRUE(d) << y << ": " << d.error().to_string();
  EXPECT_TRUE(*d == v) << y;
}

}  // namespace profiles_test
