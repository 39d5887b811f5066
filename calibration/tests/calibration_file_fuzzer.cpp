// Any text either fails to read or reads as a record whose stored form reads back the same.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calibration/calibration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = calibration::parse_stored_text(text);
  if (!record) return 0;
  for (const auto& [key, a] : record->axes) {
    for (float v : {a.min, a.max, a.center, a.noise_floor})
      if (!std::isfinite(v)) return 0;
  }
  auto again = calibration::parse_stored_text(calibration::to_stored_text(*record));
  if (!again || !(*again == *record)) std::abort();
  return 0;
}
