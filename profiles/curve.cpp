/*
 * Describes a curve to the codec as a text or one of three records, told apart by their keys.
 */
#include "profiles/curve.hpp"

namespace profiles::curve_def {

// A list never stands for one of these forms.
const codec::Record<Expo>& codec_describe(const Expo*) {
  static const auto r = codec::Record<Expo>("Expo").field("k", &Expo::k).without_list_form();
  return r;
}

const codec::Record<Bezier>& codec_describe(const Bezier*) {
  static const auto r = codec::Record<Bezier>("Bezier")
                            .field("p1", &Bezier::p1)
                            .field("p2", &Bezier::p2)
                            .without_list_form();
  return r;
}

const codec::Record<Lut>& codec_describe(const Lut*) {
  static const auto r =
      codec::Record<Lut>("Lut").field("samples", &Lut::samples).without_list_form();
  return r;
}

// Any text is taken as it stands, with no check here that it names a known curve. A mapping with k
// becomes Expo, one with p1 and p2 Bezier, and one with samples Lut.
const codec::Untagged<CurveDef>& codec_describe(const CurveDef*) {
  static const auto u = codec::Untagged<CurveDef>("CurveDef")
                            .alternative<std::string>()
                            .alternative<Expo>()
                            .alternative<Bezier>()
                            .alternative<Lut>();
  return u;
}

}  // namespace profiles::curve_def
