// The desktop's icons are drawn from the picture's shapes at each size: the larger ones have
// edges of their own rather than the window icon's pixels enlarged into square blocks.
#include "app/icon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using app::config::kIconSide;
using app::config::track_icon;

// A picture enlarged pixel by pixel is made of uniform scale-by-scale blocks.
bool made_of_blocks(const std::vector<std::uint8_t>& px, std::size_t scale) {
  const std::size_t side = kIconSide * scale;
  for (std::size_t y = 0; y < side; ++y)
    for (std::size_t x = 0; x < side; ++x) {
      const std::size_t block = ((y / scale * scale) * side + x / scale * scale) * 4;
      if (std::memcmp(&px[(y * side + x) * 4], &px[block], 4) != 0) return false;
    }
  return true;
}

TEST(TrackIcon, LargerSizesAreDrawnNotEnlarged) {
  for (const std::size_t scale : {2u, 4u, 8u}) {
    const auto px = track_icon(scale);
    ASSERT_EQ(px.size(), kIconSide * scale * kIconSide * scale * 4) << scale;
    EXPECT_FALSE(made_of_blocks(px, scale)) << scale;
    // The same picture: the ground in the corner, a rail at the bottom edge where the small one
    // has it.
    const std::size_t side = kIconSide * scale;
    EXPECT_EQ(px[0], 14) << scale;
    const auto& small = app::config::window_icon();
    const std::size_t small_rail = ((kIconSide - 1) * kIconSide + 3) * 4;
    const std::size_t big_rail = ((side - 1) * side + 3 * scale + scale / 2) * 4;
    EXPECT_GT(small[small_rail], 100);
    EXPECT_GT(px[big_rail], 100) << scale;
  }
}

}  // namespace
