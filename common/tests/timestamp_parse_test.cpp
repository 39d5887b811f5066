/*
 * Checks parse_rfc3339 by its results and by the exact wording of its errors. Accepted texts are
 * formatted again with format_rfc3339, so the expected strings show the time in UTC and the
 * fraction that was kept.
 */
#include <gtest/gtest.h>

#include "common/timestamp.hpp"

namespace {

TEST(Rfc3339ParseTest, OffsetsAreConvertedToUtcAndFractionsKept) {
  struct Case {
    const char* text;
    const char* utc;
  } cases[] = {
      {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00Z"},
      {"2024-05-01T10:00:00-01:30", "2024-05-01T11:30:00Z"},
      {"2025-03-01T07:05:09.250512300Z", "2025-03-01T07:05:09.250512300Z"},
      {"2025-03-01T07:05:09.2505123009999Z", "2025-03-01T07:05:09.250512300Z"},
      {"2025-03-01t07:05:09.25z", "2025-03-01T07:05:09.250Z"},
      {"2025-03-01 07:05:09Z", "2025-03-01T07:05:09Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
  };
  // The offset is subtracted: 10:00 at +02:00 is 08:00 UTC, and 10:00 at -01:30 is 11:30. Digits
  // after the ninth are cut, and second 60 runs over into the next day.
  for (const auto& c : cases) {
    auto t = common::parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error();
    EXPECT_EQ(common::format_rfc3339(*t), c.utc) << c.text;
  }
}

TEST(Rfc3339ParseTest, ReasonsOfTheParser) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T10:00:00", "premature end of input"},
      {"2024-05-01T10:00", "premature end of input"},
      {"2024-05-01X10:00:00Z", "input contains invalid characters"},
      {"2024/05/01T10:00:00Z", "input contains invalid characters"},
      {"2024-05-01T10:00:00.Z", "input contains invalid characters"},
      {"2024-13-01T10:00:00Z", "input is out of range"},
      {"2024-02-30T10:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T10:00:00+24:00", "input is out of range"},
      {"2024-05-01T10:00:00+01:60", "input is out of range"},
      {"2024-05-01T10:00:00Zx", "trailing input"},
      {"0001-01-01T00:00:00Z", "input is out of range"},
  };
  // Bad syntax and impossible values have different reasons: "2024/05/01" has a wrong character,
  // while February 30 is well formed but out of range. Year 1 is refused as out of range too.
  for (const auto& c : cases) {
    auto t = common::parse_rfc3339(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error(), c.reason) << c.text;
  }
}

}  // namespace
