/*
 * Pins down the numbers of curve evaluation in two layers: evaluate_curve, which computes a curve
 * definition directly, and the 1024-entry table that make_curve_table fills and curve_lookup
 * reads. The layers differ on purpose at the edges: direct evaluation may return infinity, values
 * above 1 or NaN, while table entries are clamped and a lookup always lands on a valid index.
 */
#include "mapper/curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using profiles::CurveDef;
using profiles::curve_def::Bezier;
using profiles::curve_def::Expo;
using profiles::curve_def::Lut;

// Names the variant alternative by index, so the text form is chosen explicitly.
CurveDef text(const char* t) { return CurveDef(std::in_place_index<0>, t); }
CurveDef power(float k) { return Expo{k}; }
CurveDef samples(std::vector<float> s) { return Lut{std::move(s)}; }

struct Case {
  const char* what;
  CurveDef def;
  float x;
  float y;
};

TEST(CurveEvaluate, FormsAtTheirEdges) {
  const float inf = std::numeric_limits<float>::infinity();
  // Samples are spread evenly over 0 to 1 and joined by straight lines: with three samples, x =
  // 0.75 falls at position 1.5, halfway between 0.5 and 1.0, which gives 0.75.
  const Case cases[] = {
      {"text is identity", text("smooth"), 0.3f, 0.3f},
      {"below 0 reads 0", text("linear"), -0.5f, 0.0f},
      {"above 1 reads 1", power(2.0f), 3.0f, 1.0f},
      {"power 2", power(2.0f), 0.5f, 0.25f},
      {"power 0 at 0", power(0.0f), 0.0f, 1.0f},
      {"negative power at 0", power(-1.0f), 0.0f, inf},
      {"two samples", samples({0.0f, 1.0f}), 0.25f, 0.25f},
      {"three samples", samples({0.0f, 0.5f, 1.0f}), 0.75f, 0.75f},
      {"one sample everywhere", samples({0.2f}), 0.9f, 0.2f},
      {"no samples is identity", samples({}), 0.4f, 0.4f},
      {"samples beyond 1 unclamped", samples({0.0f, 2.0f}), 0.75f, 1.5f},
      {"last sample at x = 1", samples({0.0f, 0.3f, 0.6f}), 1.0f, 0.6f},
      {"bezier at 1", Bezier{{0.0f, 0.0f}, {1.0f, 1.0f}}, 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(mapper::evaluate_curve(c.def, c.x), c.y) << c.what;
  }
}

TEST(CurveEvaluate, BezierStopsAfterTwentyHalvings) {
  // All control points lie on y = x, so the exact answer is 0.5, and t = 0.5 hits it at once. The
  // result must still differ slightly, so the search may not stop early on a hit.
  const CurveDef diagonal = Bezier{{0.25f, 0.25f}, {0.75f, 0.75f}};
  const float y = mapper::evaluate_curve(diagonal, 0.5f);
  EXPECT_NEAR(y, 0.5f, 1e-6f);
  EXPECT_NE(y, 0.5f);
  const float at_zero = mapper::evaluate_curve(Bezier{{0.0f, 0.0f}, {1.0f, 1.0f}}, 0.0f);
  EXPECT_GT(at_zero, 0.0f);
  EXPECT_LT(at_zero, 1e-5f);
}

TEST(CurveEvaluate, NotANumberPassesThrough) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(mapper::evaluate_curve(text("linear"), nan)));
  EXPECT_TRUE(std::isnan(mapper::evaluate_curve(samples({0.0f, 1.0f}), nan)));
}

TEST(CurveTable, ClampsEntriesAndSkipsLinear) {
  EXPECT_FALSE(mapper::curve_table_for(text("linear")).has_value());
  // Any other text still makes a (stepped) identity table.
  const auto identity = mapper::curve_table_for(text("Linear"));
  ASSERT_TRUE(identity.has_value());
  EXPECT_FLOAT_EQ((*identity)[511], 511.0f / 1023.0f);
  // 0.5004 * 1023 is about 511.9; the lookup cuts this down to 511 instead of rounding or blending
  // entries.
  EXPECT_FLOAT_EQ(mapper::curve_lookup(*identity, 0.5004f), 511.0f / 1023.0f);

  const auto inverse = mapper::make_curve_table(power(-1.0f));
  EXPECT_EQ(inverse[0], 1.0f);  // +inf clamped
  const auto steep = mapper::make_curve_table(samples({0.0f, 2.0f}));
  EXPECT_EQ(steep[1023], 1.0f);
  EXPECT_EQ(mapper::make_curve_table(power(7.3f))[1023], 1.0f);
}

TEST(CurveTable, LookupIndexBounds) {
  // Each entry holds its own index, so the value returned shows which one was read: 0.5 gives
  // 511.5, cut to 511. Here NaN reads entry 0.
  mapper::CurveTable t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(i);
  EXPECT_EQ(mapper::curve_lookup(t, std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(mapper::curve_lookup(t, -0.5f), 0.0f);
  EXPECT_EQ(mapper::curve_lookup(t, 1.0f), 1023.0f);
  EXPECT_EQ(mapper::curve_lookup(t, 7.0f), 1023.0f);
  EXPECT_EQ(mapper::curve_lookup(t, 0.5f), 511.0f);
}

}  // namespace
