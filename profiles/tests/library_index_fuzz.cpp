// Any bytes through the library.json reader: no crash, and every index that reads is written
// back to a text that reads as the same index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profiles/library_index_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = profiles::library::parse_library_index(text);
  if (!index) return 0;
  // A file_path with no JSON text is refused by the writer with its own error.
  auto written = profiles::library::library_index_json_text(*index);
  if (!written) return 0;
  auto again = profiles::library::parse_library_index(*written);
  if (!again || !(*again == *index)) std::abort();
  return 0;
}
