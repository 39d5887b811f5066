#include "common/timestamp.hpp"

#include <cstdio>

namespace common {

std::string format_rfc3339(UtcTime t, Rfc3339Format format) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd{day};
  auto tod = t - day;
  auto h = duration_cast<hours>(tod);
  auto m = duration_cast<minutes>(tod - h);
  auto s = duration_cast<seconds>(tod - h - m);
  auto ns = (tod - h - m - s).count();

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(h.count()),
                        int(m.count()), int(s.count()));
  std::string out(buf, static_cast<std::size_t>(n));

  int digits = format.fraction_digits;
  if (digits < 0) {
    digits = ns == 0 ? 0 : ns % 1'000'000 == 0 ? 3 : ns % 1'000 == 0 ? 6 : 9;
  }
  if (digits > 9) digits = 9;
  if (digits > 0) {
    char frac[16];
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

UtcTime now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace common
