// The window icon, drawn here as the page's favicon is drawn by the interface's build: a railway
// track running from the bottom edge towards a horizon, light rails and sleepers on a dark
// blue-grey square. The window test holds the two to the same pixels.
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

// The picture's shapes are laid out on the window icon's 32-unit square and drawn `s` pixels to
// the unit, with coverage anti-aliasing one pixel wide, so that each size is sharp.
std::vector<std::uint8_t> draw(int s) {
  const int side = kSide * s;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(side) * side * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) px[i + c] = static_cast<std::uint8_t>(kGround[c]);
    px[i + 3] = 255;
  }
  auto blend = [&](int x, int y, const Rgb& colour, double coverage) {
    const double a = std::clamp(coverage, 0.0, 1.0);
    std::uint8_t* p = &px[static_cast<std::size_t>(y * side + x) * 4];
    for (int c = 0; c < 3; ++c) p[c] = round_half_up(p[c] * (1 - a) + colour[c] * a);
    p[3] = 255;
  };
  const double centre = side / 2.0;
  // Half the gauge at a row, in units: zero at the horizon, widest at the bottom edge.
  auto half_gauge = [](double y) {
    return (y - kHorizonY) / static_cast<double>(kSide - kHorizonY) * 13;
  };
  // Sleepers: spaced closer together towards the horizon.
  for (int k = 0; k < 7; ++k) {
    const double t = 1 - std::pow(0.72, k + 1);
    const int y = static_cast<int>(std::floor(kSide - 2 - t * (kSide - kHorizonY - 4) + 0.5));
    const double hg = half_gauge(y) * 1.35 * s;
    const int thick = y > 22 ? 2 : 1;
    for (int yy = y * s; yy < (y + thick) * s && yy < side; ++yy) {
      for (int x = static_cast<int>(std::floor(centre - hg));
           x <= static_cast<int>(std::ceil(centre + hg)); ++x) {
        if (x < 0 || x >= side) continue;
        const double edge = std::min({x + 1 - (centre - hg), centre + hg - x, 1.0});
        blend(x, yy, kSleeper, edge);
      }
    }
  }
  // Rails: two lines meeting at the horizon, measured at each pixel row's centre.
  for (int row = 0; row < side; ++row) {
    const double y = (row + 0.5) / s - 0.5;
    if (y <= kHorizonY) continue;
    const double hg = half_gauge(y) * s;
    const double width = (0.6 + (y - kHorizonY) / 22.0) * s;
    for (const int dir : {-1, 1}) {
      const double cx = centre + dir * hg;
      for (int x = static_cast<int>(std::floor(cx - width - 1));
           x <= static_cast<int>(std::ceil(cx + width)); ++x) {
        if (x < 0 || x >= side) continue;
        const double d = std::abs(x + 0.5 - cx);
        blend(x, row, kRail, width + 0.5 - d);
      }
    }
  }
  return px;
}

}  // namespace

const Pixels& window_icon() {
  static const Pixels icon = [] {
    Pixels p{};
    const auto drawn = draw(1);
    std::copy(drawn.begin(), drawn.end(), p.begin());
    return p;
  }();
  return icon;
}

std::vector<std::uint8_t> track_icon(std::size_t scale) { return draw(static_cast<int>(scale)); }

}  // namespace app::config
