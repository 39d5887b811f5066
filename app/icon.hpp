#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace app::config {

// The window icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom.
inline constexpr std::size_t kIconSide = 32;
const std::array<std::uint8_t, kIconSide * kIconSide * 4>& window_icon();

}  // namespace app::config
