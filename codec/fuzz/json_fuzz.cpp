// JSON text of any shape: the reader must fail cleanly or give a value that writes back to the
// same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = codec::parse_json_text(text);
  if (!v) return 0;
  (void)codec::decode_value<nlohmann::json>(*v, codec::Options{codec::Road::JsonText, {}});
  (void)codec::decode_value<std::map<std::string, std::uint16_t>>(
      *v, codec::Options{codec::Road::JsonText, {}});
  codec::JsonTextWriter w;
  codec::encode_value(w, *v);
  auto back = codec::parse_json_text(w.str());
  if (!back || !(*back == *v)) __builtin_trap();
  return 0;
}
