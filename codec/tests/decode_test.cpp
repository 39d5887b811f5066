/*
 * Checks how single values decode into C++ types: floats, optionals, booleans, UUIDs, timestamps,
 * generic JSON values, lists and maps. Two helpers run the text through the codec and reduce the
 * result to one string, "<ok>" or the error's text, so a failed expectation shows the whole
 * message. The YAML helper gives its text straight to the codec, while the JSON helper parses with
 * nlohmann first, which is why the JSON messages here carry no line and column.
 */
#include "codec/decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

template <class T>
std::string yaml(std::string_view text, T* out = nullptr) {
  auto r = codec::from_yaml<T>(text);
  // A refused read leaves *out untouched, so a test that reuses one variable must not take its
  // value as the result of a failed read.
  if (r && out) *out = *r;
  return r ? std::string("<ok>") : r.error().to_string();
}

template <class T>
std::string json(std::string_view text, T* out = nullptr) {
  // nlohmann throws on malformed text, so callers must pass valid JSON; only the decoding step can
  // yield an error string.
  auto r = codec::from_json<T>(nlohmann::json::parse(text));
  if (r && out) *out = *r;
  return r ? std::string("<ok>") : r.error().to_string();
}

TEST(DecodeTest, FloatsTakeAnyNumberAtTheFieldsWidth) {
  float f = 0;
  EXPECT_EQ(json<float>("1", &f), "<ok>");
  EXPECT_EQ(f, 1.0f);
  // The next float after 1 is about 1.00000012, so this number rounds to exactly 1 and is not
  // refused as inexact.
  EXPECT_EQ(json<float>("1.00000001", &f), "<ok>");
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(json<float>("\"0.5\""), "invalid type: string \"0.5\", expected f32");
  EXPECT_EQ(yaml<float>(".nan", &f), "<ok>");
  EXPECT_TRUE(std::isnan(f));
  EXPECT_EQ(yaml<float>("-.inf", &f), "<ok>");
  EXPECT_TRUE(std::isinf(f) && f < 0);
  EXPECT_EQ(yaml<float>("0x10"), "invalid type: integer `16`, expected f32 at line 1 column 1");
  EXPECT_EQ(yaml<float>("'1.5'"), "invalid type: string \"1.5\", expected f32 at line 1 column 1");
  double d = 0;
  EXPECT_EQ(json<double>("1e300", &d), "<ok>");
  EXPECT_EQ(d, 1e300);
}

TEST(DecodeTest, AFiniteNumberBeyondTheFloatRangeIsRefused) {
  constexpr float kMax = std::numeric_limits<float>::max();
  struct Case {
    std::string_view text;
    std::optional<float> read;  // none: refused
  };
  // The largest float is about 3.40282347e38, and rounding reaches it from anything below about
  // 3.40282357e38. So 3.40282356e38 is read as the maximum while 3.4028236e38 is refused. At the
  // small end nothing is refused: 1e-50 becomes 0.
  for (const Case& c :
       {Case{"3.4028235e38", kMax}, Case{"-3.4028235e38", -kMax}, Case{"3.40282356e38", kMax},
        Case{"3.4028236e38", std::nullopt}, Case{"1e39", std::nullopt}, Case{"-1e39", std::nullopt},
        Case{"1e-50", 0.0f}}) {
    for (bool from_yaml : {false, true}) {
      // Starting at 1 proves that the 0 expected for 1e-50 was written by the read.
      float f = 1;
      const std::string r = from_yaml ? yaml<float>(c.text, &f) : json<float>(c.text, &f);
      if (c.read) {
        EXPECT_EQ(r, "<ok>") << c.text;
        EXPECT_EQ(f, *c.read) << c.text;
      } else {
        EXPECT_NE(r.find("invalid value: floating point `"), std::string::npos) << r;
        EXPECT_NE(r.find("`, expected f32"), std::string::npos) << r;
      }
    }
  }
}

TEST(DecodeTest, OptionalValuesAndYamlNulls) {
  std::optional<std::uint32_t> v = 1;
  for (const char* null_form : {"~", "null", "Null", "NULL", "---\n"}) {
    // Reset on each pass, or a null form that failed to clear the value would go unnoticed after
    // the first.
    v = 1;
    EXPECT_EQ(yaml<std::optional<std::uint32_t>>(null_form, &v), "<ok>") << null_form;
    EXPECT_FALSE(v) << null_form;
  }
  EXPECT_EQ(yaml<std::optional<std::uint32_t>>("'~'"),
            "invalid type: string \"~\", expected u32 at line 1 column 1");
  std::optional<std::string> s;
  EXPECT_EQ(yaml<std::optional<std::string>>("'null'", &s), "<ok>");
  EXPECT_EQ(s, "null");
}

TEST(DecodeTest, MessagesQuoteTextsWithEscapes) {
  EXPECT_EQ(json<bool>(R"("a\"b\\c\n\u0001")"),
            "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected a boolean");
  EXPECT_EQ(json<bool>(R"("é")"), "invalid type: string \"é\", expected a boolean");
  EXPECT_EQ(json<bool>("[]"), "invalid type: sequence, expected a boolean");
  EXPECT_EQ(json<bool>("{}"), "invalid type: map, expected a boolean");
  EXPECT_EQ(json<bool>("2.5"), "invalid type: floating point `2.5`, expected a boolean");
}

TEST(DecodeTest, UuidsInTheirTextForms) {
  common::Uuid u;
  EXPECT_EQ(json<common::Uuid>(R"("{67E55044-10B1-426F-9247-BB680E5FE0C8}")", &u), "<ok>");
  EXPECT_EQ(u.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(json<common::Uuid>(R"("abc")"),
            "UUID parsing failed: invalid length: expected length 32 for simple format, found 3");
  EXPECT_EQ(json<common::Uuid>("5"), "invalid type: integer `5`, expected a formatted UUID string");
}

TEST(DecodeTest, TimestampsConvertToUtc) {
  common::UtcTime t;
  EXPECT_EQ(json<common::UtcTime>(R"("2024-05-01T10:00:00+02:00")", &t), "<ok>");
  EXPECT_EQ(common::format_rfc3339(t), "2024-05-01T08:00:00Z");
  EXPECT_EQ(json<common::UtcTime>(R"("2024-05-01")"), "premature end of input");
  EXPECT_EQ(json<common::UtcTime>("1"),
            "invalid type: integer `1`, expected an RFC 3339 formatted date and time string");
}

TEST(DecodeTest, AnyValueAsAJsonValue) {
  nlohmann::json j;
  // The integer key 3 becomes the text "3", the second b replaces the first, and NaN, which JSON
  // cannot express, prints as null. The keys come out sorted because nlohmann keeps objects in key
  // order.
  EXPECT_EQ(yaml<nlohmann::json>("{b: 1, a: '2', 3: .nan, c: [~, -1, 1.5], b: 4}", &j), "<ok>");
  EXPECT_EQ(j.dump(), R"({"3":null,"a":"2","b":4,"c":[null,-1,1.5]})");
  EXPECT_EQ(yaml<nlohmann::json>("a: !x 1"),
            "a: invalid type: enum, expected any valid JSON value at line 1 column 4");
}

TEST(DecodeTest, ListsAndMapsOfTexts) {
  using TextMap = std::map<std::string, std::uint16_t>;
  TextMap m;
  EXPECT_EQ(yaml<TextMap>("a: 1\nb: 2\na: 3\n", &m), "<ok>");
  EXPECT_EQ(m.at("a"), 3);  // the later repeat wins
  EXPECT_EQ(yaml<TextMap>("~"), "invalid type: unit value, expected a map at line 1 column 1");
  std::vector<std::uint16_t> v;
  EXPECT_EQ(yaml<std::vector<std::uint16_t>>("[1, 2]", &v), "<ok>");
  EXPECT_EQ(yaml<std::vector<std::uint16_t>>("[1, x]"),
            ".[1]: invalid type: string \"x\", expected u16 at line 1 column 5");
  EXPECT_EQ(json<std::vector<std::uint16_t>>("{}"), "invalid type: map, expected a sequence");
}

}  // namespace
