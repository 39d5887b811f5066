// Any bytes through the game file readers: no crash, and every record that reads is written
// back to a text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profiles/game/exchange.hpp"
#include "profiles/game/game_files.hpp"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto record = codec::from_json_text<T>(text);
  if (!record) return;
  auto again = codec::from_json_text<T>(profiles::game::game_file_text(*record));
  if (!again || !(*again == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<profiles::game::GameDefinition>(text);
  round_trip<profiles::game::GameFileProfile>(text);
  round_trip<profiles::game::MappingProfile>(text);
  (void)codec::from_json_text<profiles::game::ReadyGameProfileExport>(text);
  (void)codec::from_json_text<profiles::game::GameBlueprintExport>(text);
  return 0;
}
