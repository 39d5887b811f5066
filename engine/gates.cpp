/*
 * Turns environment variables into the on/off values of a CapabilityGates. The text of each
 * variable must first be valid UTF-8 and then equal one of a few accepted words; an unset variable
 * or any other text counts as off.
 */
#include "engine/gates.hpp"

#include <cstdlib>

namespace engine {

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text fails here, before the loop below could read
    // past it.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not valid.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

bool env_flag_enabled(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return false;
  std::string_view v(raw);
  if (!is_valid_utf8(v)) return false;
  // The match is exact, so "True", "ON" and "1 " all leave the flag off.
  return v == "1" || v == "on" || v == "yes" || v == "true" || v == "TRUE";
}

CapabilityGates read_capability_gates() {
  CapabilityGates g;
  g.explicit_sessions = env_flag_enabled(kExplicitSessionsVar);
  g.slim_dashboard_snapshots = env_flag_enabled(kSlimDashboardSnapshotsVar);
  g.controller_designer_rules = env_flag_enabled(kControllerDesignerRulesVar);
  return g;
}

}  // namespace engine
