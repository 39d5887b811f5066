// Key hints and catalog documents come from game files and imports: neither reader may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input_keyboard/control_catalog.hpp"
#include "input_keyboard/key_hint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)input_keyboard::parse_key_hint(text);
  (void)input_keyboard::action_map::parse_control_catalog(text);
  return 0;
}
