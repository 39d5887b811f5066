// YAML text of any shape: the reader must fail cleanly or give a value that the writer turns
// into YAML that reads back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = codec::parse_yaml_document(text);
  if (!doc) return 0;
  // Both direct and held decoding of the whole tree.
  (void)codec::decode_value<nlohmann::json>(doc->root, codec::Options{codec::Road::Yaml, {}});
  (void)codec::decode_value<std::vector<std::string>>(doc->root,
                                                      codec::Options{codec::Road::Yaml, {}});
  (void)codec::decode_value<std::map<std::string, std::optional<float>>>(
      doc->root, codec::Options{codec::Road::Yaml, {}});
  codec::YamlWriter w;
  codec::encode_value(w, doc->root);
  auto out = w.finish();
  if (!out) return 0;
  if (!codec::parse_yaml(*out)) __builtin_trap();
  return 0;
}
