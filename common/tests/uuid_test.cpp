/*
 * Checks that generated UUIDs carry the version 4 and variant bits and survive a round trip
 * through text, and that the hyphenated reader takes upper case but refuses near misses.
 */
#include "common/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(UuidTest, NewV4IsRandomVersion4InLowerCase) {
  std::set<common::Uuid> seen;
  for (int i = 0; i < 100; ++i) {
    auto u = common::Uuid::new_v4();
    EXPECT_EQ(u.version(), 4);
    EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);  // RFC 4122 variant
    auto text = u.to_string();
    EXPECT_EQ(text.size(), 36u);
    EXPECT_EQ(text.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_EQ(common::Uuid::parse_hyphenated(text), u);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidTest, ParsesHyphenatedFormOnly) {
  auto u = common::Uuid::parse_hyphenated("67E55044-10B1-426F-9247-BB680E5FE0C8");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  // In turn: hyphens left out, one digit short, an underscore at offset 23, and a first character
  // that is no hex digit.
  for (const char* bad :
       {"67e5504410b1426f9247bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c",
        "67e55044-10b1-426f-9247_bb680e5fe0c8", "g7e55044-10b1-426f-9247-bb680e5fe0c8"})
    EXPECT_FALSE(common::Uuid::parse_hyphenated(bad)) << bad;
  EXPECT_TRUE(common::Uuid::nil().is_nil());
}

}  // namespace
