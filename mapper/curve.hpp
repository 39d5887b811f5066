// Response curves at run time: a curve definition evaluated on 0..1, and the 1024-entry table
// that compilation fills from it so that an axis value costs one indexed read.
#pragma once

#include <array>
#include <optional>

#include "profiles/curve.hpp"

namespace mapper {

inline constexpr std::size_t kCurveTableSize = 1024;
using CurveTable = std::array<float, kCurveTableSize>;

// y for x, x clamped to 0..1 first (NaN passes). Not clamped on the way out. No allocation.
float evaluate_curve(const profiles::CurveDef& def, float x);

// Entry i = clamp(evaluate_curve(def, i / 1023), 0, 1); NaN stays NaN.
CurveTable make_curve_table(const profiles::CurveDef& def);

// The table a direct mode carries: none for the text "linear" exactly, else the filled table.
std::optional<CurveTable> curve_table_for(const profiles::CurveDef& def);

// Entry trunc(m * 1023), 0 for negative or NaN m, 1023 for anything larger. No interpolation.
inline float curve_lookup(const CurveTable& table, float m) {
  const float scaled = m * 1023.0f;
  std::size_t index = 0;
  if (scaled >= 1023.0f) {
    index = 1023;
  } else if (scaled > 0.0f) {
    index = static_cast<std::size_t>(scaled);
  }
  return table[index];
}

}  // namespace mapper
