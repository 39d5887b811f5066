// Text helpers shared by the client's readers; not part of its interface.
#pragma once

#include <string>
#include <string_view>

namespace tsw_client::text {

// The decoded text when it is valid UTF-8, otherwise the text unchanged.
std::string percent_decode_if_utf8(std::string_view text);

}  // namespace tsw_client::text
