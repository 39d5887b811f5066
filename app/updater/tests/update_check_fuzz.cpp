// What an update source sends, of any shape: the manifest reader, the key reader and the
// signature check must fail cleanly, and an accepted manifest must write back out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/updater/manifest.hpp"
#include "app/updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto release = app::updater::read_manifest(text, app::updater::platform_keys()))
    (void)release->raw.dump();
  (void)app::updater::parse_semver(text);
  (void)app::updater::parse_public_key(text);
  // A fixed, well-formed key: the signature text is what varies.
  static const app::updater::PublicKey key{};
  (void)app::updater::verify(key, text, {data, size});
  (void)app::updater::read_release_comment(text);
  return 0;
}
