// Every road of the codec stops at the one depth bound with the same error, however deep the
// input: a reader, conversion or writer that recursed per level would end the test binary.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "codec/codec.hpp"
#include "testing/deep_nesting.hpp"

namespace {

using testing_support::kDeepLevels;
using testing_support::nested_arrays;

nlohmann::json nlohmann_nested(std::size_t levels) {
  // nlohmann's own parser and destructor do not recurse, so the deep value itself is safe.
  return nlohmann::json::parse(nested_arrays(levels));
}

struct Road {
  const char* name;
  std::function<codec::Status(std::size_t levels)> run;
};

codec::Status status_of(const auto& result) {
  if (result) return {};
  return common::unexpected(result.error());
}

const Road kRoads[] = {
    {"json text",
     [](std::size_t n) { return status_of(codec::parse_json_text(nested_arrays(n))); }},
    {"yaml text", [](std::size_t n) { return status_of(codec::parse_yaml(nested_arrays(n))); }},
    {"from json value",
     [](std::size_t n) { return status_of(codec::from_json_value(nlohmann_nested(n))); }},
    {"decode json value",
     [](std::size_t n) { return status_of(codec::from_json<nlohmann::json>(nlohmann_nested(n))); }},
    {"decode json text",
     [](std::size_t n) {
       return status_of(codec::from_json_text<nlohmann::json>(nested_arrays(n)));
     }},
    {"write json text",
     [](std::size_t n) {
       codec::JsonTextWriter w;
       codec::encode(w, nlohmann_nested(n));
       return w.failure() ? codec::Status(common::unexpected(*w.failure())) : codec::Status();
     }},
    {"write yaml", [](std::size_t n) { return status_of(codec::to_yaml(nlohmann_nested(n))); }},
    // The bound counts the whole document, not only the generic value inside it.
    {"write yaml below a key",
     [](std::size_t n) {
       // Moved in: a copy of the deep value would recurse in nlohmann itself.
       std::map<std::string, nlohmann::json> doc;
       doc["k"] = nlohmann_nested(n - 1);
       return status_of(codec::to_yaml(doc));
     }},
};

TEST(DepthBound, EveryRoadRefusesDeepNestingAndTakesTheBound) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    auto deep = road.run(kDeepLevels);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind, codec::ErrorKind::Limit);
    EXPECT_TRUE(deep.error().message == "recursion limit exceeded") << deep.error().to_string();
    EXPECT_FALSE(road.run(codec::kMaxDepth + 1));
    EXPECT_TRUE(road.run(codec::kMaxDepth)) << road.run(codec::kMaxDepth).error().to_string();
  }
}

// A value tree cannot be built 100,000 deep (its own copies recurse), so the one conversion that
// starts from a value is checked at the bound.
TEST(DepthBound, ValueToNlohmannStopsAtTheBound) {
  auto nested_value = [](std::size_t levels) {
    codec::Value v = codec::Value::list();
    for (std::size_t i = 1; i < levels; ++i) {
      codec::Value outer = codec::Value::list();
      outer.push(std::move(v));
      v = std::move(outer);
    }
    return v;
  };
  EXPECT_TRUE(codec::to_nlohmann_json(nested_value(codec::kMaxDepth)));
  auto deep = codec::to_nlohmann_json(nested_value(codec::kMaxDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded");
}

TEST(DepthBound, JsonTextScanPassesOverStrings) {
  const std::string deep = nested_arrays(codec::kMaxDepth + 1);
  EXPECT_TRUE(codec::json_text_nests_deeper(deep));
  EXPECT_FALSE(codec::json_text_nests_deeper(nested_arrays(codec::kMaxDepth)));
  EXPECT_FALSE(codec::json_text_nests_deeper("[\"" + deep + "\", \"\\\"[[[\"]"));
}

}  // namespace
