// Any bytes through the settings.json reader: no crash, and every document that reads is
// written back in its file form to a text that reads as the same settings, every member read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/unicode.hpp"
#include "engine/settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // load_settings refuses a text that is not UTF-8 before reading it.
  if (!common::is_valid_utf8(text)) return 0;
  auto parsed = engine::settings::parse_settings_text(text);
  if (!parsed) return 0;
  // What was written reads back whole: a member that fell back holds a default that reads.
  auto again = engine::settings::parse_settings_text(
      engine::settings::settings_to_json_text(parsed->settings, codec::JsonLayout::Indented));
  if (!again || !(again->settings == parsed->settings) || !again->unread.empty()) std::abort();
  return 0;
}
