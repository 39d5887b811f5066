/*
 * Checks how a Result carries a value or an error, chains calls and handles void and move-only
 * values.
 */
#include "common/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

common::Result<int, std::string> half(int v) {
  if (v % 2) return common::unexpected(std::string("odd"));
  return v / 2;
}

TEST(ResultTest, CarriesValueOrError) {
  auto ok = half(4);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 2);
  auto bad = half(3);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "odd");
  EXPECT_EQ(bad.value_or(-1), -1);
  // half(6) gives 3, and the chained half(3) fails; half(8) gives 4 and then 2.
  EXPECT_EQ(half(6).and_then(half).error(), "odd");
  EXPECT_EQ(*half(8).and_then(half), 2);
  EXPECT_EQ(*ok.transform([](int v) { return v * 10; }), 20);
}

TEST(ResultTest, VoidAndMoveOnlyValues) {
  common::Result<void, std::string> done;
  EXPECT_TRUE(done);
  common::Result<void, std::string> failed = common::unexpected(std::string("no"));
  EXPECT_EQ(failed.error(), "no");
  common::Result<std::unique_ptr<int>, int> owned = std::make_unique<int>(7);
  // A unique_ptr cannot be copied, so the value is taken from an rvalue Result.
  auto p = std::move(owned).value();
  EXPECT_EQ(*p, 7);
}

}  // namespace
