// The window icon, drawn here pixel by pixel as the page's favicon is drawn by the interface's
// build: a railway track running from the bottom edge towards a horizon, light rails and
// sleepers on a dark blue-grey square. The window test holds the two to the same pixels.
#include "app/icon.hpp"

#include <algorithm>
#include <cmath>

namespace app::config {

namespace {

using Pixels = std::array<std::uint8_t, kIconSide * kIconSide * 4>;
using Rgb = std::array<double, 3>;

constexpr Rgb kGround{14, 19, 26};
constexpr Rgb kRail{203, 213, 225};
constexpr Rgb kSleeper{122, 138, 158};
constexpr int kSide = static_cast<int>(kIconSide);
constexpr int kHorizonY = 7;

// Rounds as the page's drawing does: halves upwards.
std::uint8_t round_half_up(double v) { return static_cast<std::uint8_t>(std::floor(v + 0.5)); }

void blend(Pixels& px, int x, int y, const Rgb& colour, double coverage) {
  const double a = std::clamp(coverage, 0.0, 1.0);
  std::uint8_t* p = &px[static_cast<std::size_t>(y * kSide + x) * 4];
  for (int c = 0; c < 3; ++c) p[c] = round_half_up(p[c] * (1 - a) + colour[c] * a);
  p[3] = 255;
}

Pixels draw() {
  Pixels px{};
  for (std::size_t i = 0; i < kIconSide * kIconSide; ++i) {
    for (int c = 0; c < 3; ++c) px[i * 4 + c] = static_cast<std::uint8_t>(kGround[c]);
    px[i * 4 + 3] = 255;
  }
  const double centre = kSide / 2.0;
  // Half the gauge at a row: zero at the horizon, widest at the bottom edge.
  auto half_gauge = [](double y) {
    return (y - kHorizonY) / static_cast<double>(kSide - kHorizonY) * 13;
  };
  // Sleepers: spaced closer together towards the horizon.
  for (int k = 0; k < 7; ++k) {
    const double t = 1 - std::pow(0.72, k + 1);
    const int y = static_cast<int>(std::floor(kSide - 2 - t * (kSide - kHorizonY - 4) + 0.5));
    const double hg = half_gauge(y) * 1.35;
    const int thick = y > 22 ? 2 : 1;
    for (int yy = y; yy < y + thick && yy < kSide; ++yy) {
      for (int x = static_cast<int>(std::floor(centre - hg));
           x <= static_cast<int>(std::ceil(centre + hg)); ++x) {
        if (x < 0 || x >= kSide) continue;
        const double edge = std::min({x + 1 - (centre - hg), centre + hg - x, 1.0});
        blend(px, x, yy, kSleeper, edge);
      }
    }
  }
  // Rails: two lines meeting at the horizon, with simple coverage anti-aliasing.
  for (int y = kHorizonY + 1; y < kSide; ++y) {
    const double hg = half_gauge(y);
    const double width = 0.6 + (y - kHorizonY) / 22.0;
    for (const int side : {-1, 1}) {
      const double cx = centre + side * hg;
      for (int x = static_cast<int>(std::floor(cx - width - 1));
           x <= static_cast<int>(std::ceil(cx + width)); ++x) {
        if (x < 0 || x >= kSide) continue;
        const double d = std::abs(x + 0.5 - cx);
        blend(px, x, y, kRail, width + 0.5 - d);
      }
    }
  }
  return px;
}

}  // namespace

const Pixels& window_icon() {
  static const Pixels icon = draw();
  return icon;
}

}  // namespace app::config
