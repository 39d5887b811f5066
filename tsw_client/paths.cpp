/*
 * Brings endpoint paths into the spelling the game expects, turns JSON values into query text and
 * reads 32-bit ids out of JSON. A path is percent-decoded once and then goes through the
 * slash-to-dot rules; EndpointPath keeps the outcome as shared immutable text, and its decoded()
 * factory enters after the decoding step. Query text comes from scalar_query_text where that has
 * an answer, and otherwise from the bare string or dump(). Escaping and the ".." check work on
 * text that is about to go into a request target.
 */
#include "tsw_client/paths.hpp"

#include <charconv>
#include <cmath>

#include "common/percent.hpp"
#include "common/unicode.hpp"
#include "http/url.hpp"
#include "tsw_client/text.hpp"

namespace tsw_client {

namespace text {

// Decoding is all or nothing: "A%2FB" gives "A/B", while "%FF", whose byte is not valid UTF-8,
// comes back with its escape intact.
std::string percent_decode_if_utf8(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  std::string decoded = common::percent_decode(s);
  if (common::is_valid_utf8(decoded)) return decoded;
  return std::string(s);
}

}  // namespace text

namespace {

constexpr std::string_view kActorPrefix = "CurrentDrivableActor/";
constexpr std::string_view kActorFunctionPrefix = "CurrentDrivableActor/Function.";
constexpr std::string_view kFormationPrefix = "CurrentFormation/";
constexpr std::string_view kVirtualRailDriverPrefix = "VirtualRailDriver.";

// "CurrentDrivableActor/{A}.{B}" from the text split at its last "/".
std::string under_actor_at_last_slash(std::string_view rest) {
  // "A/B/C" gives "CurrentDrivableActor/A/B.C". Callers check for a "/" first: without one, `slash
  // + 1` would wrap to 0 and the whole text would be written twice.
  std::size_t slash = rest.rfind('/');
  return std::string(kActorPrefix) + std::string(rest.substr(0, slash)) + "." +
         std::string(rest.substr(slash + 1));
}

// The rules after the decoding step; `decoded` is handed back when no rule changes it.
std::string normal_form_of_decoded(std::string decoded) {
  std::string_view t = decoded;
  // This test must come before the one for the plain actor prefix, which matches these paths too
  // and would return them unchanged because of their dot.
  if (t.starts_with(kActorFunctionPrefix)) {
    return "CurrentDrivableActor.Function." + std::string(t.substr(kActorFunctionPrefix.size()));
  }
  if (t.starts_with(kFormationPrefix)) {
    std::string_view rest = t.substr(kFormationPrefix.size());
    // "CurrentFormation/0/Function.X" becomes "CurrentFormation/0.Function.X"; the 10 below is the
    // length of "/Function.". Other formation paths stay as they are, slashes included.
    std::size_t at = rest.find("/Function.");
    if (at == std::string_view::npos) return decoded;
    return "CurrentFormation/" + std::string(rest.substr(0, at)) + ".Function." +
           std::string(rest.substr(at + 10));
  }
  if (t.starts_with(kVirtualRailDriverPrefix)) return decoded;
  if (t.starts_with(kActorPrefix)) {
    // A dot anywhere counts as the endpoint's dot, so "CurrentDrivableActor/Throttle.InputValue"
    // gets no second one.
    if (t.find('.') != std::string_view::npos) return decoded;
    std::string_view rest = t.substr(kActorPrefix.size());
    if (rest.find('/') == std::string_view::npos) return decoded;
    return under_actor_at_last_slash(rest);
  }
  // A path without a known root is taken as lying below the actor: "Throttle/InputValue" becomes
  // "CurrentDrivableActor/Throttle.InputValue". Dotted paths such as "WeatherManager.Temperature"
  // and single names are left alone.
  if (t.find('.') != std::string_view::npos) return decoded;
  if (t.find('/') == std::string_view::npos) return decoded;
  return under_actor_at_last_slash(t);
}

}  // namespace

std::string normalize_endpoint_path(std::string_view input) {
  return normal_form_of_decoded(text::percent_decode_if_utf8(input));
}

namespace {
const std::shared_ptr<const std::string>& empty_text() {
  // Default-built paths share this one string, so text() can dereference their pointer without a
  // null check.
  static const auto empty = std::make_shared<const std::string>();
  return empty;
}
}  // namespace

EndpointPath::EndpointPath() : text_(empty_text()) {}

EndpointPath::EndpointPath(std::string_view text)
    : text_(std::make_shared<const std::string>(normalize_endpoint_path(text))) {}

EndpointPath EndpointPath::decoded(std::string_view text) {
  EndpointPath path;
  // Going through the constructor would decode again: "%2541" decoded once is "%41", which must
  // stay "%41" here and not become "A".
  path.text_ = std::make_shared<const std::string>(normal_form_of_decoded(std::string(text)));
  return path;
}

// For numbers the returned view points into `room`, so `room` must outlive it and must not be
// reused while the view is in use.
std::optional<std::string_view> scalar_query_text(const nlohmann::json& value, ScalarText& room) {
  using T = nlohmann::json::value_t;
  char* const begin = room.data();
  char* const end = begin + room.size();
  switch (value.type()) {
    case T::boolean:
      return value.get<bool>() ? std::string_view("true") : std::string_view("false");
    case T::null:
      return std::string_view("null");
    case T::number_integer:
      // A 64-bit integer takes at most 20 characters, sign included, so the conversion cannot run
      // out of room and its error code is not looked at.
      return std::string_view(begin, std::to_chars(begin, end, value.get<std::int64_t>()).ptr);
    case T::number_unsigned:
      return std::string_view(begin, std::to_chars(begin, end, value.get<std::uint64_t>()).ptr);
    case T::number_float: {
      // The JSON writer's own conversion, so that the text is the one dump() gives.
      const double d = value.get<double>();
      // JSON has no infinity or NaN, and dump() writes null for them; the conversion below also
      // requires a finite number.
      if (!std::isfinite(d)) return std::string_view("null");
      return std::string_view(begin, nlohmann::detail::to_chars(begin, end, d));
    }
    default:
      return std::nullopt;
  }
}

std::string value_to_query_text(const nlohmann::json& value) {
  ScalarText room;
  if (auto text = scalar_query_text(value, room)) return std::string(*text);
  // A string goes out without the quotes dump() would add. For arrays and objects the replace
  // handler puts U+FFFD in place of invalid UTF-8, where the default handler would throw.
  if (value.is_string()) return value.get_ref<const std::string&>();
  // Arrays and objects compact, keys sorted.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::uint32_t> json_value_as_u32(const nlohmann::json& value) {
  // Unsigned comes first because is_number_integer() is true for unsigned values too, and a large
  // one read as a signed 64-bit number would turn negative.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0 && v <= 0xFFFFFFFFll) return static_cast<std::uint32_t>(v);
    return std::nullopt;
  }
  // Floats end here as well, so 7.0 is no id although its value is whole.
  if (!value.is_string()) return std::nullopt;
  std::string_view t = common::trim_white_space(value.get_ref<const std::string&>());
  // Only one "+" is dropped: "+7" gives 7, while "+", "++7" and "-7" give nothing.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `v` is below 2^32 before the next multiplication and cannot
    // overflow, however long the text is.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::string escape_target_text(std::string_view text) {
  std::string out;
  append_escaped_target_text(out, text);
  return out;
}

// Expects raw text: a second pass would turn "%3F" into "%253F".
void append_escaped_target_text(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (char c : text) {
    switch (c) {
      case '?':
        out += "%3F";
        break;
      case '#':
        out += "%23";
        break;
      case '&':
        out += "%26";
        break;
      // The game decodes targets as form data: "+" would read as a space, "%" as an escape.
      case '+':
        out += "%2B";
        break;
      case '%':
        out += "%25";
        break;
      default:
        out.push_back(c);
    }
  }
}

bool has_dot_dot_segment(std::string_view text) {
  // A segment as URL parsing sees it, without tabs and line breaks; longer than six bytes it
  // cannot be "..", so only the first seven are kept.
  char segment[7];
  std::size_t size = 0;
  for (char c : text) {
    if (c == '/' || c == '\\') {
      if (http::is_double_dot_segment(std::string_view(segment, size))) return true;
      size = 0;
    } else if (c != '\t' && c != '\n' && c != '\r') {  // URL parsing drops these
      // Further bytes are dropped, but the seven kept already make the segment too long to match.
      if (size < sizeof segment) segment[size++] = c;
    }
  }
  // The last segment has no separator behind it, so "A/.." is only caught here.
  return http::is_double_dot_segment(std::string_view(segment, size));
}

}  // namespace tsw_client
