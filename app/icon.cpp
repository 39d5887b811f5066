// The window icon, drawn here: a kestrel's pointed wing in signal amber on a dark rounded tile.
#include <cmath>

#include "app/config.hpp"

namespace app::config {

namespace {

std::array<std::uint8_t, kIconSide * kIconSide * 4> draw() {
  std::array<std::uint8_t, kIconSide * kIconSide * 4> px{};
  const double n = kIconSide;
  for (std::size_t y = 0; y < kIconSide; ++y) {
    for (std::size_t x = 0; x < kIconSide; ++x) {
      const double fx = x + 0.5;
      const double fy = y + 0.5;
      // Rounded tile: distance outside a square inset by the corner radius.
      const double r = 7.0;
      const double dx = std::max(std::abs(fx - n / 2) - (n / 2 - r), 0.0);
      const double dy = std::max(std::abs(fy - n / 2) - (n / 2 - r), 0.0);
      const double outside = std::sqrt(dx * dx + dy * dy) - r;
      const double tile = std::clamp(0.5 - outside, 0.0, 1.0);
      // Wing: the region between two arcs sweeping from lower left to upper right.
      const double a = std::hypot(fx - 4.0, fy - 30.0);
      const double b = std::hypot(fx - 0.0, fy - 40.0);
      const bool wing = a < 27.0 && b > 28.0 && fy > 5.0;
      // Eye of the kestrel.
      const bool eye = std::hypot(fx - 21.5, fy - 21.0) < 2.2;
      std::uint8_t* p = &px[(y * kIconSide + x) * 4];
      if (wing && !eye) {
        p[0] = 0xF2, p[1] = 0xA1, p[2] = 0x2C;
      } else {
        p[0] = 0x10, p[1] = 0x1C, p[2] = 0x2B;
      }
      p[3] = static_cast<std::uint8_t>(std::lround(255 * tile));
    }
  }
  return px;
}

}  // namespace

const std::array<std::uint8_t, kIconSide * kIconSide * 4>& window_icon() {
  static const auto icon = draw();
  return icon;
}

}  // namespace app::config
