/*
 * Assembles the start-up configuration from compiled-in defaults, build macros and embedded
 * tables, and stops with a panic if the version text is malformed.
 */
#include "app/config.hpp"

#include <charconv>

#include "app/crash_report.hpp"

namespace app::config {

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto end = i < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    const auto piece = text.substr(0, end);
    // Refuses leading zeros but admits a lone 0: 0.2.3 parses, 01.2.3 does not.
    if (piece.size() > 1 && piece.front() == '0') return std::nullopt;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *parts[i]);
    if (ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
    text.remove_prefix(i < 2 ? end + 1 : end);
  }
  return v;
}

bool development_build() {
#ifdef KESTRELINK_DEVELOPMENT
  return true;
#else
  return false;
#endif
}

AppConfig build_config() {
  AppConfig c;
  const auto version = parse_version(c.version_text);
  if (!version) panic("the application version does not parse");
  c.version = *version;
  c.policy.development = development_build();
  c.updater.endpoint = KESTRELINK_UPDATE_ENDPOINT;
  c.updater.pubkey = KESTRELINK_UPDATE_PUBKEY;
  c.permissions = &permissions::permission_table();
  c.assets = assets::embedded_assets();
  c.script_digests = assets::script_digests();
  return c;
}

}  // namespace app::config
