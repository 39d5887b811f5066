// Response curves: how an input position between 0 and 1 maps to an output value. Stored
// without a tag and recognised by shape: a text (a named curve), {k}, {p1, p2} or {samples},
// tried in that order.
#pragma once

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "codec/codec.hpp"

namespace profiles {

namespace curve_def {
struct Expo {
  float k = 0.0f;
  friend bool operator==(const Expo&, const Expo&) = default;
};
// Control points, x first.
struct Bezier {
  std::array<float, 2> p1{};
  std::array<float, 2> p2{};
  friend bool operator==(const Bezier&, const Bezier&) = default;
};
struct Lut {
  std::vector<float> samples;
  friend bool operator==(const Lut&, const Lut&) = default;
};

const codec::Record<Expo>& codec_describe(const Expo*);
const codec::Record<Bezier>& codec_describe(const Bezier*);
const codec::Record<Lut>& codec_describe(const Lut*);
}  // namespace curve_def

// Named (any text), Expo, Bezier, Lut.
using CurveDef = std::variant<std::string, curve_def::Expo, curve_def::Bezier, curve_def::Lut>;
namespace curve_def {
const codec::Untagged<CurveDef>& codec_describe(const CurveDef*);
}

// The curve of a binding stored without one: the named curve "linear".
inline CurveDef default_curve() { return CurveDef(std::in_place_index<0>, "linear"); }

}  // namespace profiles
