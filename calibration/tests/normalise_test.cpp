#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "calibration/calibration.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace calibration;

AxisCalibration axis(float min, float center, float max, bool inverted = false) {
  return AxisCalibration{min, max, center, true, 0.0f, true, inverted};
}

TEST(Normalise, HalvesScaleOnTheirOwnAroundCenter) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    AxisCalibration cal;
    float raw;
    float expected;
  };
  const Case cases[] = {
      {axis(-1, 0, 1), 0.5f, 0.5f},
      {axis(-1, 0, 1), 2.0f, 1.0f},
      {axis(-1, 0, 1), -3.0f, -1.0f},
      {axis(-1, 0, 1, true), 0.5f, -0.5f},
      {axis(0, 0.25f, 1), 0.625f, 0.5f},
      {axis(0, 0.25f, 1), 0.125f, -0.5f},
      {axis(-1, 1, 1), 1.0f, 1.0f},  // upper span 0: the limit
      {axis(-1, 1, 1), 0.0f, -0.5f},
      {axis(0, 0, 1), -0.4f, -1.0f},  // lower span 0: the limit
      {axis(0, 0, 1, true), -0.4f, 1.0f},
      {axis(1, 0, -1), 0.5f, -0.5f},  // reversed record: min above max
      {axis(1, 0, -1), -0.5f, 0.5f},
      {axis(0, 0, 1), nan, -1.0f},  // not a number takes the lower half
      {axis(0, 0, 1, true), nan, 1.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalise_axis(c.cal, c.raw), c.expected)
        << "min " << c.cal.min << " center " << c.cal.center << " max " << c.cal.max << " raw "
        << c.raw;
  }
  float neg_zero = normalise_axis(axis(-1, 0, 1, true), 0.0f);
  EXPECT_EQ(neg_zero, 0.0f);
  EXPECT_TRUE(std::signbit(neg_zero));
  EXPECT_TRUE(std::isnan(normalise_axis(axis(-1, 0, 1), nan)));
  // A degenerate record (every point equal) gives the limits, never a division by zero.
  EXPECT_EQ(normalise_axis(axis(0.3f, 0.3f, 0.3f), 0.1f), -1.0f);
  EXPECT_EQ(normalise_axis(axis(0.3f, 0.3f, 0.3f), 0.3f), 1.0f);
}

TEST(Normalise, StoreLooksUpDeviceAndDecimalAxisKey) {
  testing_support::TempDir dir;
  CalibrationStore store(dir.path());
  DeviceCalibration d;
  d.guid = "sdl:abc";
  d.axes["1"] = axis(-1, 0, 1, true);
  d.axes["02"] = axis(-1, 0, 1, true);
  d.axes["65535"] = axis(0, 0.5f, 1);
  store.replace_all({d});

  EXPECT_EQ(store.normalise("sdl:abc", 1, 0.25f), -0.25f);
  EXPECT_EQ(store.normalise("sdl:abc", 65535, 0.75f), 0.5f);
  // No record, no axis, or a key with a leading zero: the raw value, even out of range.
  EXPECT_EQ(store.normalise("sdl:other", 1, 3.5f), 3.5f);
  EXPECT_EQ(store.normalise("sdl:abc", 0, -7.0f), -7.0f);
  EXPECT_EQ(store.normalise("sdl:abc", 2, 0.25f), 0.25f);
  EXPECT_EQ(store.normalise("SDL:ABC", 1, 0.25f), 0.25f);

  // A save is seen by the next call; an emptied store hands back raw values.
  auto changed = d;
  changed.axes["1"].inverted = false;
  ASSERT_TRUE(save_calibration(store, changed));
  EXPECT_EQ(store.normalise("sdl:abc", 1, 0.25f), 0.25f);
  store.replace_all({});
  EXPECT_EQ(store.normalise("sdl:abc", 65535, 0.75f), 0.75f);
}

}  // namespace
