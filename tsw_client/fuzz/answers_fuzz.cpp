// Answer bodies of any shape: the plain reader of everyday answers and the codec's reader must
// agree. A member that both records skip ("Extra") sends the same object through the codec's
// reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tsw_client/answers.hpp"

namespace {

void compare(std::string_view body) {
  const std::size_t open = body.find_first_not_of(" \t\n\r");
  if (open == std::string_view::npos || body[open] != '{') return;
  std::string through_codec(body);
  through_codec.insert(open + 1, R"("Extra":[0],)");

  auto plain = tsw_client::decode_get_response(body);
  auto codec = tsw_client::decode_get_response(through_codec);
  if (static_cast<bool>(plain) != static_cast<bool>(codec)) __builtin_trap();
  if (plain) {
    if (plain->result != codec->result || plain->message != codec->message) __builtin_trap();
    if (plain->value != codec->value || plain->values != codec->values) __builtin_trap();
    if (plain->value && plain->value->type() != codec->value->type()) __builtin_trap();
    if (plain->values) {
      for (const auto& [key, v] : *plain->values)
        if (v.type() != codec->values->at(key).type()) __builtin_trap();
    }
  }

  auto envelope = tsw_client::decode_result_envelope(body);
  auto envelope_codec = tsw_client::decode_result_envelope(through_codec);
  if (static_cast<bool>(envelope) != static_cast<bool>(envelope_codec)) __builtin_trap();
  if (envelope &&
      (envelope->result != envelope_codec->result || envelope->message != envelope_codec->message))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  compare(input);
  // Most inputs are no answer at all; these start as one.
  compare(R"({"Result":"Success",)" + input);
  compare(R"({"Result":"Success","Values":{)" + input);
  return 0;
}
