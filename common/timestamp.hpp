// UTC timestamps in RFC 3339. Both offset spellings ("Z", "+00:00") and several fraction
// layouts occur in the stored and sent records, so each caller picks its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct Rfc3339Format {
  // -1: the fewest exact digits among 0, 3, 6 and 9; otherwise exactly this many (0 to 9).
  int fraction_digits = -1;
  // true: "Z"; false: "+00:00".
  bool zulu = true;
};

// "2024-05-01T12:34:56.789Z"
std::string format_rfc3339(UtcTime t, Rfc3339Format format = {});
std::string format_rfc3339_ms(std::int64_t unix_ms, Rfc3339Format format = {});

UtcTime now_utc();

// An RFC 3339 date-time with "Z" or a numeric offset ("2024-05-01T10:00:00.25+02:00"),
// converted to UTC, fractions kept to the nanosecond (further digits dropped). "t", "z" and a
// space in place of "T" are accepted. Fails with the parser's reason: "premature end of input",
// "input contains invalid characters", "input is out of range" (also for instants that the
// nanosecond clock cannot hold, before 1677 or after 2262), "trailing input".
Result<UtcTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace common
