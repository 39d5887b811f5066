/*
 * Turns floats into text by splitting the value into its shortest round-trip digits and a decimal
 * exponent, then laying those out with or without an exponent. The public formatters handle NaN
 * and the infinities first, because the digit splitter expects finite input. They then differ in
 * the exponent range written positionally and in whether a positive exponent gets a plus sign. A
 * separate scanner works on decimal text alone and tells underflow from overflow.
 */
#include "codec/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace codec {
namespace {

// The shortest round-trip digits d1..dn of |v| and the decimal exponent E of d1
// (|v| = d1.d2...dn x 10^E).
struct Digits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

template <class F>
Digits shortest(F v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  Digits d;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    d.negative = true;
    ++i;
  }
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] != '.') d.digits.push_back(s[i]);
  }
  // to_chars writes the exponent as in "1.5e+07". from_chars accepts a minus but not a plus, so
  // the plus is stepped over.
  if (i < s.size()) {
    ++i;  // 'e'
    int e = 0;
    std::from_chars(s.data() + i + (s[i] == '+' ? 1 : 0), s.data() + s.size(), e);
    d.exponent = e;
  }
  return d;
}

// With n digits the last one stands at 10^(e-n+1), which picks the case. Digits "15" with e=3 are
// padded to "1500.0", "125" with e=1 splits into "12.5", and "125" with e=-3 gets two zeros after
// the point, "0.00125". Zero arrives as the digit "0" with e=0 and gives "0.0".
std::string positional(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  if (e >= n - 1) {
    out += d.digits;
    out.append(static_cast<std::size_t>(e - (n - 1)), '0');
    out += ".0";
  } else if (e >= 0) {
    out.append(d.digits, 0, static_cast<std::size_t>(e + 1));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(e + 1), std::string::npos);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out += d.digits;
  }
  return out;
}

// Needs at least one digit. A lone digit gets no point, so "1" with exponent -7 gives "1e-7".
std::string scientific(const Digits& d, bool plus_sign) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1, std::string::npos);
  }
  out += 'e';
  if (d.exponent < 0) {
    out += '-';
  } else if (plus_sign) {
    out += '+';
  }
  out += std::to_string(std::abs(d.exponent));
  return out;
}

template <class F>
std::string layout(F v, int min_e, int max_e, bool plus_sign) {
  Digits d = shortest(v);
  if (d.exponent >= min_e && d.exponent <= max_e) return positional(d);
  return scientific(d, plus_sign);
}

template <class F>
std::string yaml_nonfinite(F v) {
  // NaN must go first: it compares false with 0 and would otherwise come out as "-.inf".
  if (std::isnan(v)) return ".nan";
  return v > 0 ? ".inf" : "-.inf";
}

}  // namespace

std::string format_f32_yaml(float v) {
  if (!std::isfinite(v)) return yaml_nonfinite(v);
  return layout(v, -6, 12, false);
}

std::string format_f64_yaml(double v) {
  if (!std::isfinite(v)) return yaml_nonfinite(v);
  return layout(v, -5, 15, false);
}

std::string format_f32_json(float v) {
  if (!std::isfinite(v)) return "null";
  return layout(v, -6, 12, true);
}

std::string format_f64_json(double v) {
  if (!std::isfinite(v)) return "null";
  return layout(v, -5, 15, true);
}

std::string format_f64_message_yaml(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Skips the range check in layout, so 1e20 is written out as "1" with twenty zeros and ".0".
  return positional(shortest(v));
}

bool decimal_underflows(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // The decimal exponent of the first significant digit, before the written exponent.
  std::int64_t lead = 0;
  bool significant = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Digits after the first nonzero one raise its place: "1000" ends with lead 3, while leading
    // zeros count for nothing.
    if (significant) {
      ++lead;
    } else if (text[i] != '0') {
      significant = true;
    }
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (std::int64_t place = -1; i < text.size() && text[i] >= '0' && text[i] <= '9';
         ++i, --place) {
      // A nonzero digit before the point has already fixed lead; otherwise the first nonzero
      // decimal sets it, -4 for "0.0001".
      if (!significant && text[i] != '0') {
        significant = true;
        lead = place;
      }
    }
  }
  if (!significant) return true;
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Saturates far beyond any double's range, so that no count of digits can wrap it.
    constexpr std::int64_t kCap = 1'000'000'000'000;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      exponent = std::min(kCap, exponent * 10 + (text[i] - '0'));
    }
    if (negative) exponent = -exponent;
  }
  // The sign is enough because the text is known to lie outside a double's range: "0.0001e3" would
  // give -4 + 3 = -1, "1000e-2" 3 - 2 = 1.
  return lead + exponent < 0;
}

std::string format_f64_message_json(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return layout(v, -5, 15, false);
}

}  // namespace codec
