// Unicode helpers on UTF-8 text: the strict validity check, and through ICU full case mapping
// (one character may become several, as "ß" upper-cases to "SS") and the White_Space property.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates (U+D800 to U+DFFF),
// nothing above U+10FFFF and no sequence cut short.
bool is_valid_utf8(std::string_view bytes);

// Where well-formed UTF-8 stops: the offset of the first bad sequence and how many of its bytes
// are bad (1 to 3), or a length of 0 when the text ends inside a character.
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  std::size_t length = 0;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);
bool is_white_space(char32_t code_point);
// Removes leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view utf8);

// The longest beginning of the text with at most `max_bytes` bytes that splits no UTF-8
// sequence.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);
// The text when it has at most `max_bytes` bytes (at least 3); otherwise its beginning cut as
// above and "…", together at most `max_bytes`.
std::string shorten_utf8(std::string_view text, std::size_t max_bytes);
// The number of characters of UTF-8 text: every byte but continuation bytes counts.
std::size_t count_characters(std::string_view utf8);

// Bytes that may not be UTF-8 as UTF-8 text: each ill-formed sequence (its maximal part that
// could have begun a character) becomes one U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// The ASCII letters and digits of a text, letters lower-cased; everything else dropped. The key
// under which names of controls and endpoints are compared ("Train Brake" -> "trainbrake").
std::string normalize_key(std::string_view text);

// A text in the debug form of a string: quoted, with quotes, backslashes and control characters
// escaped (\n, \r, \t, else \u{1b}); every other byte, UTF-8 included, as it is.
std::string debug_quoted(std::string_view text);

}  // namespace common
