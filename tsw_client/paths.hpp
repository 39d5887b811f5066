// Endpoint paths in the form the game expects, the text of a value written into a query,
// and the reading of 32-bit ids from JSON values.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tsw_client {

// Percent-decodes (when the result is valid UTF-8) and turns the slash before the endpoint
// into the dot the game expects: "CurrentDrivableActor/Throttle/InputValue" becomes
// "CurrentDrivableActor/Throttle.InputValue". Never fails.
std::string normalize_endpoint_path(std::string_view text);

// An endpoint path in normal form; copies share one immutable text.
class EndpointPath {
 public:
  EndpointPath();
  explicit EndpointPath(std::string_view text);
  explicit EndpointPath(const char* text) : EndpointPath(std::string_view(text)) {}
  // A text that was percent-decoded once already (a normal form, or a path the engine spells
  // itself) in normal form without decoding it again: an escape left by that one decoding stays,
  // so that the path a caller checked is the path the request carries.
  static EndpointPath decoded(std::string_view text);

  const std::string& text() const { return *text_; }
  operator std::string_view() const { return *text_; }

  friend bool operator==(const EndpointPath& a, const EndpointPath& b) {
    return a.text() == b.text();
  }
  friend std::strong_ordering operator<=>(const EndpointPath& a, const EndpointPath& b) {
    return a.text().compare(b.text()) <=> 0;
  }

 private:
  std::shared_ptr<const std::string> text_;
};

// The value's text in a write's query: strings bare, numbers in the JSON writer's form,
// arrays and objects as compact JSON with members sorted by name.
std::string value_to_query_text(const nlohmann::json& value);

// Room for the query text of any number.
using ScalarText = std::array<char, 64>;
// The query text of a number, a boolean or null, as value_to_query_text gives it, written into
// `room` (no allocation); nothing for strings, arrays and objects.
std::optional<std::string_view> scalar_query_text(const nlohmann::json& value, ScalarText& room);

// A non-negative integer below 2^32, or a text of an optional "+" and digits (white space at
// both ends ignored); nothing for everything else.
std::optional<std::uint32_t> json_value_as_u32(const nlohmann::json& value);

// Request targets are formed by substitution, so a path or value text could otherwise end
// the path early or add query pairs: "?", "#" and "&" are percent-encoded, and so are "+" and
// "%", which the game's form decoding would read as a space and an escape.
std::string escape_target_text(std::string_view text);
void append_escaped_target_text(std::string& out, std::string_view text);
// True when the text has a ".." segment (also as "%2e", and with "\" as a separator), which
// URL parsing would resolve to another resource.
bool has_dot_dot_segment(std::string_view text);

}  // namespace tsw_client

template <>
struct std::hash<tsw_client::EndpointPath> {
  std::size_t operator()(const tsw_client::EndpointPath& p) const noexcept {
    return std::hash<std::string>{}(p.text());
  }
};
