// Number texts: the shortest decimal digits that read back to the same value at the field's
// width, laid out as each stored form wants them.
#pragma once

#include <string>
#include <string_view>

namespace codec {

// YAML: positional for decimal exponents -6..12 (f32) / -5..15 (f64), else "1e-7", "1.5e20";
// whole values end in ".0"; ".nan", ".inf", "-.inf" for the non-finite.
std::string format_f32_yaml(float v);
std::string format_f64_yaml(double v);
// JSON text: the same digits and ranges, exponents always signed ("1e-7", "1.5e+13");
// non-finite values are "null".
std::string format_f32_json(float v);
std::string format_f64_json(double v);
// How readers quote a float inside messages: YAML in the way of "floating point `500.0`"
// (never an exponent), JSON like the JSON library ("1e-7", "1e16").
std::string format_f64_message_yaml(double v);
std::string format_f64_message_json(double v);

// For a decimal float text ([+-] digits [. digits] [e [+-] digits]) that no double can hold:
// true when its magnitude is below every double (it reads as zero), false when above. Decided
// by the value, so "1000e-2" and "0.0001e3" count their digits as well as their exponent.
bool decimal_underflows(std::string_view text);

}  // namespace codec
