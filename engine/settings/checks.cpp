#include "engine/settings/checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include "common/unicode.hpp"
#include "engine/core/error.hpp"

namespace engine::settings {
namespace {

using Refusal = std::optional<std::string>;

// White space anywhere in the text, at any character boundary.
bool holds_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto rest = text.substr(i);
    if (common::trim_white_space(rest).data() != rest.data()) return true;
  }
  return false;
}

Refusal check_host(Settings& s) {
  s.tsw6.host = std::string(common::trim_white_space(s.tsw6.host));
  if (s.tsw6.host.empty()) return "TSW6 host must not be empty";
  // The client would put it into its address as it stands, and every request would fail.
  if (holds_white_space(s.tsw6.host)) return "TSW6 host must not contain white space";
  return std::nullopt;
}

Refusal check_port(std::uint16_t port, std::string_view what) {
  if (port == 0) return fmt::format("{} port must be between 1 and 65535", what);
  return std::nullopt;
}

Refusal check_api_key_path_override(Settings& s) {
  auto& path = s.tsw6.api_key_path_override;
  if (path && common::trim_white_space(*path).empty()) path.reset();
  return std::nullopt;
}

Refusal check_request_timeout(Settings& s) {
  auto& ms = s.tsw6.request_timeout_ms;
  // The client counts its time-out in 32 bits: a larger one waits as long as it can.
  ms = std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max());
  // A shorter one gives up on every request, and the link never connects.
  if (ms < kLeastRequestTimeoutMs)
    return fmt::format("TSW6 request time-out must be at least {} ms", kLeastRequestTimeoutMs);
  return std::nullopt;
}

Refusal check_window_opacity(Settings& s) {
  s.ui.window_opacity_percent = std::min<std::uint8_t>(s.ui.window_opacity_percent, 100);
  return std::nullopt;
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <auto Section, auto Member>
logging::Field reset(Settings& s, std::string_view key) {
  auto& value = s.*Section.*Member;
  value = Settings::defaults().*Section.*Member;
  if constexpr (IsOptional<std::remove_cvref_t<decltype(value)>>::value)
    return value ? logging::Field(key, *value) : logging::Field(key, logging::Debug{"None"});
  else
    return logging::Field(key, value);
}

constexpr const char* kPortWarning = "port 0 in settings; falling back to the default port";
constexpr const char* kWarning = "invalid value in settings; falling back to the default";

constexpr FieldCheck kFieldChecks[] = {
    {"tsw6.host", "invalid TSW6 host in settings; falling back to loopback host", check_host,
     reset<&Settings::tsw6, &Tsw6Config::host>},
    {"tsw6.port", kPortWarning, [](Settings& s) { return check_port(s.tsw6.port, "TSW6"); },
     reset<&Settings::tsw6, &Tsw6Config::port>},
    {"tsw6.api_key_path_override", kWarning, check_api_key_path_override,
     reset<&Settings::tsw6, &Tsw6Config::api_key_path_override>},
    {"tsw6.request_timeout_ms", kWarning, check_request_timeout,
     reset<&Settings::tsw6, &Tsw6Config::request_timeout_ms>},
    {"companion_display.port", kPortWarning,
     [](Settings& s) { return check_port(s.companion_display.port, "Companion display"); },
     reset<&Settings::companion_display, &CompanionDisplayConfig::port>},
    {"ui.window_opacity_percent", kWarning, check_window_opacity,
     reset<&Settings::ui, &UiConfig::window_opacity_percent>},
};

// The warning of a field whose default is in force instead of the file's value; `fallback`
// gives that default as a log field under the key it is given.
template <class Fallback>
void warn_default_in_force(std::string_view field, std::string_view warning,
                           const std::string& refusal, Fallback fallback) {
  const std::string_view key = field.substr(field.rfind('.') + 1);
  LOG_WARN(
      "settings", std::string(warning),
      {{"field", field}, {"error", core::Error::invalid_settings(refusal).text()}, fallback(key)});
}

logging::Field json_field(std::string_view key, const nlohmann::json& value) {
  if (value.is_boolean()) return {key, value.get<bool>()};
  if (value.is_number_unsigned()) return {key, value.get<std::uint64_t>()};
  if (value.is_number_integer()) return {key, value.get<std::int64_t>()};
  if (value.is_number_float()) return {key, value.get<double>()};
  if (value.is_string()) return {key, value.get<std::string>()};
  if (value.is_null()) return {key, logging::Debug{"None"}};
  return {key, logging::Debug{value.dump()}};
}

}  // namespace

std::span<const FieldCheck> field_checks() { return kFieldChecks; }

void default_refused_fields(Settings& settings) {
  for (const FieldCheck& row : kFieldChecks) {
    const Refusal refused = row.check(settings);
    if (!refused) continue;
    warn_default_in_force(row.name, row.warning, *refused,
                          [&](std::string_view key) { return row.reset(settings, key); });
  }
}

void warn_unread(const codec::UnreadMember& member) {
  warn_default_in_force(member.path, kWarning, member.error.to_string(),
                        [&](std::string_view key) { return json_field(key, member.fallback); });
}

}  // namespace engine::settings
