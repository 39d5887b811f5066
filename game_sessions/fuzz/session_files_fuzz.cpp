// Session files, profile files and export documents come from disk and from imports: the
// readers must fail cleanly, and what they read must write a text that reads back to the
// same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "game_sessions/files.hpp"

namespace {

template <class Parse, class Write>
void round_trip(std::string_view text, Parse parse, Write write) {
  auto record = parse(text);
  if (!record) return;
  auto first = write(*record);
  if (!first) return;
  auto again = parse(*first);
  if (!again) __builtin_trap();
  auto second = write(*again);
  if (!second || *second != *first) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, game_sessions::parse_session_yaml, game_sessions::session_yaml_text);
  round_trip(text, game_sessions::parse_profile_yaml, game_sessions::profile_yaml_text);
  round_trip(text, game_sessions::deserialize_export_yaml, game_sessions::serialize_export_yaml);
  return 0;
}
