// Hexadecimal digits and percent-decoding, as URLs and UUID texts use them.
#pragma once

#include <string>
#include <string_view>

namespace common {

// 0 to 15 for "0"-"9", "a"-"f" and "A"-"F"; -1 for anything else.
int hex_digit_value(char c);

// Every "%" followed by two hexadecimal digits becomes the byte they name; any other "%" stays.
// With `plus_is_space` (form-encoded queries) a "+" becomes a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace common
