/*
 * Evaluates a curve definition at a point by its variant index and samples it into the lookup
 * table. Bezier curves are solved by bisection and sample lists by linear interpolation. NaN is
 * carried through to the table, while other results are clamped there.
 */
#include "mapper/curve.hpp"

#include <cmath>
#include <string>
#include <variant>

namespace mapper {
namespace {

// The end points are fixed at 0 and 1, so the term for the start drops out.
float bezier_axis(float t, float c1, float c2) {
  const float u = 1.0f - t;
  return 3.0f * u * u * t * c1 + 3.0f * u * t * t * c2 + t * t * t;
}

float evaluate_bezier(const profiles::curve_def::Bezier& b, float x) {
  float lo = 0.0f;
  float hi = 1.0f;
  // A fixed number of halvings, so every x costs the same.
  for (int i = 0; i < 20; ++i) {
    const float t = (lo + hi) / 2.0f;
    // Bisection needs the x axis to rise with t; 20 halvings narrow t to about one millionth.
    if (x > bezier_axis(t, b.p1[0], b.p2[0])) {
      lo = t;
    } else {
      hi = t;
    }
  }
  const float t = (lo + hi) / 2.0f;
  return bezier_axis(t, b.p1[1], b.p2[1]);
}

float evaluate_samples(const std::vector<float>& s, float x) {
  const std::size_t n = s.size();
  if (n == 0) return x;
  if (n == 1) return s[0];
  // Seven samples at x = 0.25 give p = 1.5, halfway between s[1] and s[2].
  const float p = x * static_cast<float>(n - 1);
  const float fl = std::floor(p);
  // Negative or NaN positions start at the first sample.
  const std::size_t i =
      fl >= 0.0f ? std::min(static_cast<std::size_t>(fl), n - 1) : static_cast<std::size_t>(0);
  const std::size_t j = std::min(i + 1, n - 1);
  const float f = std::isnan(p) ? p : p - std::trunc(p);
  return f * s[j] + (1.0f - f) * s[i];
}

}  // namespace

float evaluate_curve(const profiles::CurveDef& def, float x) {
  if (x < 0.0f) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  switch (def.index()) {
    case 1:
      return std::pow(x, std::get<1>(def).k);
    case 2:
      return evaluate_bezier(std::get<2>(def), x);
    case 3:
      return evaluate_samples(std::get<3>(def).samples, x);
    default:
      return x;
  }
}

CurveTable make_curve_table(const profiles::CurveDef& def) {
  CurveTable table{};
  for (std::size_t i = 0; i < kCurveTableSize; ++i) {
    const float y = evaluate_curve(def, static_cast<float>(i) / 1023.0f);
    // Without the test, std::max(0.0f, y) would turn NaN into 0.
    table[i] = std::isnan(y) ? y : std::min(1.0f, std::max(0.0f, y));
  }
  return table;
}

std::optional<CurveTable> curve_table_for(const profiles::CurveDef& def) {
  if (const auto* text = std::get_if<0>(&def); text && *text == "linear") return std::nullopt;
  return make_curve_table(def);
}

}  // namespace mapper
