// Documents nested far past the codec's depth bound, for the tests of every road that reads or
// writes nested data.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// Deep enough to end any reader that recurses per level on a default thread stack.
inline constexpr std::size_t kDeepLevels = 100'000;

// `levels` arrays, one inside the other: "[[[]]]" for 3.
inline std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

}  // namespace testing_support
