#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace app::config {

// The window icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom.
inline constexpr std::size_t kIconSide = 32;
const std::array<std::uint8_t, kIconSide * kIconSide * 4>& window_icon();

// The same picture drawn from its shapes at `scale` times the window icon's side (1 gives the
// window icon's pixels), 8-bit RGBA, rows top to bottom.
std::vector<std::uint8_t> track_icon(std::size_t scale);

}  // namespace app::config
