/*
 * Pins the exact text that floating-point numbers take in YAML, in JSON and inside error messages.
 * Table rows hold a value with both expected texts and run through both formatters, which shows
 * where the forms part: YAML writes 1.5e13 where JSON writes 1.5e+13.
 */
#include "codec/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(NumbersTest, SinglePrecisionLayouts) {
  struct Case {
    float value;
    const char* yaml;
    const char* json;
  } cases[] = {
      {1.0f, "1.0", "1.0"},
      {20.0f, "20.0", "20.0"},
      {250.0f, "250.0", "250.0"},
      {12345678.0f, "12345678.0", "12345678.0"},
      {12.75f, "12.75", "12.75"},
      {0.1f, "0.1", "0.1"},
      {0.05f, "0.05", "0.05"},
      {-0.25f, "-0.25", "-0.25"},
      {0.000001f, "0.000001", "0.000001"},
      {0.0000001f, "1e-7", "1e-7"},
      {1e12f, "1000000000000.0", "1000000000000.0"},
      {1.5e13f, "1.5e13", "1.5e+13"},
      {1e14f, "1e14", "1e+14"},
      {1.5e20f, "1.5e20", "1.5e+20"},
      {0.0f, "0.0", "0.0"},
      {-0.0f, "-0.0", "-0.0"},
      {1.2f, "1.2", "1.2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::format_f32_yaml(c.value), c.yaml) << c.yaml;
    EXPECT_EQ(codec::format_f32_json(c.value), c.json) << c.json;
  }
}

TEST(NumbersTest, NonFiniteValues) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(codec::format_f32_yaml(std::nanf("")), ".nan");
  EXPECT_EQ(codec::format_f32_yaml(-std::nanf("")), ".nan");
  EXPECT_EQ(codec::format_f32_yaml(inf), ".inf");
  EXPECT_EQ(codec::format_f32_yaml(-inf), "-.inf");
  // JSON has no notation for infinity or NaN, so both become null.
  EXPECT_EQ(codec::format_f32_json(inf), "null");
  EXPECT_EQ(codec::format_f64_json(std::nan("")), "null");
}

// The switch to an exponent depends on the width. As a double 0.000001 is written 1e-6, though as
// a float it stays positional; at the large end 1e15 is still written out here, while the float
// 1e14 is not.
TEST(NumbersTest, DoublePrecisionLayouts) {
  struct Case {
    double value;
    const char* yaml;
    const char* json;
  } cases[] = {
      {0.1, "0.1", "0.1"},
      {0.00001, "0.00001", "0.00001"},
      {0.000001, "1e-6", "1e-6"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {1e16, "1e16", "1e+16"},
      {static_cast<double>(0.1f), "0.10000000149011612", "0.10000000149011612"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::format_f64_yaml(c.value), c.yaml) << c.yaml;
    EXPECT_EQ(codec::format_f64_json(c.value), c.json) << c.json;
  }
}

// Messages follow rules of their own: the YAML form writes even 1e20 out in full, and the JSON
// form keeps the exponent but drops its plus sign.
TEST(NumbersTest, FloatsInsideMessages) {
  EXPECT_EQ(codec::format_f64_message_yaml(500.0), "500.0");
  EXPECT_EQ(codec::format_f64_message_yaml(1e-7), "0.0000001");
  EXPECT_EQ(codec::format_f64_message_yaml(1e20), "100000000000000000000.0");
  EXPECT_EQ(codec::format_f64_message_json(31270.0), "31270.0");
  EXPECT_EQ(codec::format_f64_message_json(1e-7), "1e-7");
  EXPECT_EQ(codec::format_f64_message_json(1e16), "1e16");
}

}  // namespace
