#include "engine/settings/checks.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include "common/unicode.hpp"
#include "engine/core/error.hpp"
#include "http/url.hpp"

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

constexpr const char* kNotAHost = "TSW6 host must be a host name or an IP address";

bool is_ipv6_address(const std::string& text) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// A host name: labels of letters, digits, hyphens and underscores between dots (a last dot
// allowed), each of 1 to 63 characters, 253 in all.
Refusal check_host_name(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.size() > 253) return "TSW6 host must be at most 253 characters long";
  std::size_t label = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      if (label == 0) return kNotAHost;
      label = 0;
      continue;
    }
    const char c = host[i];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return kNotAHost;
    if (++label > 63) return "TSW6 host must not have a part longer than 63 characters";
  }
  return std::nullopt;
}

// Why the client could not reach a host by this text: what it takes is a host name, an IPv4
// address, or an IPv6 address with or without its brackets.
Refusal host_refusal(const std::string& host) {
  if (host.empty()) return "TSW6 host must not be empty";
  // The client would put it into its address as it stands, and every request would fail.
  if (holds_white_space(host)) return "TSW6 host must not contain white space";
  if (std::any_of(host.begin(), host.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return "TSW6 host must not contain control characters";
  if (host.find(':') != std::string::npos) {
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (is_ipv6_address(bracketed ? host.substr(1, host.size() - 2) : host)) return std::nullopt;
    return kNotAHost;
  }
  if (auto refused = check_host_name(host)) return refused;
  // A name that ends in a number is read as an IPv4 address, which it must then be.
  if (!http::parse_url("http://" + host + "/")) return kNotAHost;
  return std::nullopt;
}

Refusal check_host(Settings& s) {
  s.tsw6.host = std::string(common::trim_white_space(s.tsw6.host));
  return host_refusal(s.tsw6.host);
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
