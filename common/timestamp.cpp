/*
 * Converts between UTC nanosecond instants and RFC 3339 text. Formatting splits an instant into a
 * calendar day and the time within it, then prints the fraction and offset as the caller's format
 * asks. Parsing walks the text from left to right with a Scanner, which drops each piece as it is
 * read and keeps the reason for a failed step. Ranges are checked along the way, and the day
 * against its month at the end. The offset is then subtracted and the result tested against the
 * nanosecond range before the instant is built.
 */
#include "common/timestamp.hpp"

#include <cstdio>
#include <limits>

namespace common {

std::string format_rfc3339(UtcTime t, Rfc3339Format format) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day stays non-negative before 1970 too: one
  // millisecond before the epoch is 1969-12-31 at 23:59:59.999. A plain cast would round towards
  // zero and give a negative time.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  auto tod = t - day;
  auto h = duration_cast<hours>(tod);
  auto m = duration_cast<minutes>(tod - h);
  auto s = duration_cast<seconds>(tod - h - m);
  auto ns = (tod - h - m - s).count();

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(h.count()), int(m.count()),
                        int(s.count()));
  std::string out(buf, static_cast<std::size_t>(n));

  int digits = format.fraction_digits;
  // Picks the shortest of the four widths that loses nothing: 250'000'000 ns gives 3 digits, 1'000
  // ns gives 6 and 1'500 ns gives 9. Any negative setting counts as automatic.
  if (digits < 0) {
    digits = ns == 0 ? 0 : ns % 1'000'000 == 0 ? 3 : ns % 1'000 == 0 ? 6 : 9;
  }
  if (digits > 9) digits = 9;
  if (digits > 0) {
    char frac[16];
    // Zero-padded to nine digits, so taking the first `digits` of them cuts the fraction rather
    // than rounding it: 999'999'999 ns at 3 digits is ".999", and no carry into the seconds can
    // arise.
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(ns));
    out.push_back('.');
    out.append(frac, static_cast<std::size_t>(digits));
  }
  out += format.zulu ? "Z" : "+00:00";
  return out;
}

std::string format_rfc3339_ms(std::int64_t unix_ms, Rfc3339Format format) {
  return format_rfc3339(UtcTime(std::chrono::milliseconds(unix_ms)), format);
}

namespace {

constexpr const char* kTooShort = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kTooLong = "trailing input";

// The unread rest of the text, with the reason for the last failed step. A failed step leaves `s`
// where it was.
struct Scanner {
  std::string_view s;
  const char* error = nullptr;

  // Exactly `n` ASCII digits.
  bool number(int n, std::int64_t& out) {
    if (s.size() < static_cast<std::size_t>(n)) return fail(kTooShort);
    out = 0;
    for (int i = 0; i < n; ++i) {
      char c = s[static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return fail(kInvalid);
      out = out * 10 + (c - '0');
    }
    s.remove_prefix(static_cast<std::size_t>(n));
    return true;
  }
  bool literal(char c) {
    if (s.empty()) return fail(kTooShort);
    if (s.front() != c) return fail(kInvalid);
    s.remove_prefix(1);
    return true;
  }
  bool fail(const char* why) {
    error = why;
    return false;
  }
};

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::int64_t days_in_month(std::int64_t y, std::int64_t m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

Result<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  Scanner sc{text};
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0;
  // For use right after number() or literal() has returned false, since `error` is null until
  // then.
  auto failed = [&sc]() { return Result<UtcTime, std::string>(unexpected(std::string(sc.error))); };
  if (!sc.number(4, year) || !sc.literal('-')) return failed();
  if (!sc.number(2, month)) return failed();
  if (month < 1 || month > 12) return unexpected(std::string(kOutOfRange));
  if (!sc.literal('-') || !sc.number(2, day)) return failed();
  if (day < 1 || day > 31) return unexpected(std::string(kOutOfRange));
  if (sc.s.empty()) return unexpected(std::string(kTooShort));
  if (sc.s.front() != 'T' && sc.s.front() != 't' && sc.s.front() != ' ') {
    return unexpected(std::string(kInvalid));
  }
  sc.s.remove_prefix(1);
  if (!sc.number(2, hour)) return failed();
  if (hour > 23) return unexpected(std::string(kOutOfRange));
  if (!sc.literal(':') || !sc.number(2, minute)) return failed();
  if (minute > 59) return unexpected(std::string(kOutOfRange));
  if (!sc.literal(':') || !sc.number(2, second)) return failed();
  if (second > 60) return unexpected(std::string(kOutOfRange));
  if (!sc.s.empty() && sc.s.front() == '.') {
    sc.s.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < sc.s.size() && sc.s[digits] >= '0' && sc.s[digits] <= '9') ++digits;
    if (digits == 0) return unexpected(std::string(sc.s.empty() ? kTooShort : kInvalid));
    // Scales to nine digits: ".25" becomes 250'000'000, and digits after the ninth are skipped
    // here but still removed below.
    for (std::size_t i = 0; i < 9; ++i) {
      nanos = nanos * 10 + (i < digits ? sc.s[i] - '0' : 0);
    }
    sc.s.remove_prefix(digits);
  }
  // Offset: Z, or a sign (also U+2212) with hours ":" minutes.
  std::int64_t offset_seconds = 0;
  if (sc.s.empty()) return unexpected(std::string(kTooShort));
  if (sc.s.front() == 'Z' || sc.s.front() == 'z') {
    sc.s.remove_prefix(1);
  } else {
    bool negative = false;
    if (sc.s.front() == '+') {
      sc.s.remove_prefix(1);
    } else if (sc.s.front() == '-') {
      negative = true;
      sc.s.remove_prefix(1);
    } else if (sc.s.substr(0, 3) == "\xE2\x88\x92") {
      negative = true;
      sc.s.remove_prefix(3);
    } else {
      return unexpected(std::string(kInvalid));
    }
    if (sc.s.size() < 2) return unexpected(std::string(kTooShort));
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(sc.s[0]) || !digit(sc.s[1])) return unexpected(std::string(kInvalid));
    std::int64_t oh = (sc.s[0] - '0') * 10 + (sc.s[1] - '0');
    sc.s.remove_prefix(2);
    if (!sc.literal(':')) return failed();
    if (sc.s.size() < 2) return unexpected(std::string(kTooShort));
    if (!digit(sc.s[1]) || !digit(sc.s[0])) return unexpected(std::string(kInvalid));
    if (sc.s[0] > '5') return unexpected(std::string(kOutOfRange));
    std::int64_t om = (sc.s[0] - '0') * 10 + (sc.s[1] - '0');
    sc.s.remove_prefix(2);
    if (oh > 23) return unexpected(std::string(kOutOfRange));
    offset_seconds = (oh * 3600 + om * 60) * (negative ? -1 : 1);
  }
  if (!sc.s.empty()) return unexpected(std::string(kTooLong));
  // Waits until the whole text is read, so 2023-02-30 with stray text at the end reports the
  // trailing input first. The month is already known to be 1 to 12, as the table look-up needs.
  if (day > days_in_month(year, month)) return unexpected(std::string(kOutOfRange));

  using namespace std::chrono;
  const auto date = sys_days(year_month_day{std::chrono::year(static_cast<int>(year)),
                                            std::chrono::month(static_cast<unsigned>(month)),
                                            std::chrono::day(static_cast<unsigned>(day))});
  // A leap second (:60) is the instant one second after :59.
  const std::int64_t local_seconds =
      date.time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
  // Local time is ahead of UTC by the offset, so the offset is subtracted: 10:00 at +02:00 is
  // 08:00 UTC.
  const std::int64_t utc_seconds = local_seconds - offset_seconds;
  // The nanosecond clock spans about 1677-09-21 to 2262-04-11.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  // The limit is 9'223'372'035, one below the last whole second the clock can hold, so that adding
  // up to 999'999'999 ns below cannot overflow.
  if (utc_seconds > kMaxSeconds || utc_seconds < -kMaxSeconds) {
    return unexpected(std::string(kOutOfRange));
  }
  return UtcTime(nanoseconds(utc_seconds * 1'000'000'000 + nanos));
}

UtcTime now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace common
