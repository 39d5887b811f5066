/*
 * Checks which spellings Uuid::parse accepts and the exact reason given for each text it refuses.
 */
#include <gtest/gtest.h>

#include "common/uuid.hpp"

namespace {

TEST(UuidParseTest, AcceptsTheFourTextFormsInEitherCase) {
  const std::string expected = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* text :
       {"67e5504410b1426f9247bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    // Plain, hyphenated, braced and URN forms must lead to the same value, which to_string writes
    // in lower case with hyphens.
    auto u = common::Uuid::parse(text);
    ASSERT_TRUE(u) << text << ": " << u.error();
    EXPECT_EQ(u->to_string(), expected);
  }
}

TEST(UuidParseTest, ReasonsForTextsThatAreNoUuid) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"abc", "invalid length: expected length 32 for simple format, found 3"},
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c",
       "invalid length: expected length 32 for simple format, found 31"},
      {"g7e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `g` at 1"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cx}", "invalid character: found `x` at 37"},
      {"67e55044-10b1-426f-9247-bb680e5fé0c8", "invalid character: found `é` at 33"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid group length in group 4: expected 12, found 11"},
      {"67e55044-10b1-426f-92477-bb680e5fe0c",
       "invalid group length in group 3: expected 4, found 5"},
  };
  // Character positions count from 1 and include an opening brace, so the "x" is at 37; "é" counts
  // as one character. Groups are numbered from 0, and the first wrong one is reported: in the last
  // case group 3 has 5 digits and group 4 only 11, but group 3 is named.
  for (const auto& c : cases) {
    auto u = common::Uuid::parse(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error(), c.reason) << c.text;
  }
}

}  // namespace
